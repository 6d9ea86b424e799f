#pragma once

#include "ServerProcess.h"

// lighttpd serving a folder with its defaults (ETag, Last-Modified, 304).
class LighttpdServer : public ServerProcess {
public:
    explicit LighttpdServer(const QString& documentRoot);

protected:
    bool prepare(quint16 port, QStringList& arguments) override;

private:
    QString m_documentRoot;
};
