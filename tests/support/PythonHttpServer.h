#pragma once

#include "ServerProcess.h"

// Python's http.server serving a folder over HTTP/1.0: one request per
// connection, the body ending where the connection does.
class PythonHttpServer : public ServerProcess {
public:
    explicit PythonHttpServer(const QString& documentRoot);

protected:
    bool prepare(quint16 port, QStringList& arguments) override;

private:
    QString m_documentRoot;
};
