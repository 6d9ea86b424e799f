#pragma once

#include "ServerProcess.h"

#include <QList>
#include <QStringList>

// nginx serving a folder as most sites are served: ETag and Last-Modified
// with 304 on If-None-Match and If-Modified-Since, gzip for GIF, HTML and
// plain text when the client accepts it (sent chunked, without a length),
// redirects of its own and, when asked, TLS with a given certificate.
// Every file is also served below /chunked/, chunked even without gzip.
class NginxServer : public ServerProcess {
public:
    struct Redirect {
        QString path; // matched exactly, "/old"
        int status;   // 301, 302, 303, 307 or 308
        QString target; // a path of this server or a whole URL
    };

    explicit NginxServer(const QString& documentRoot);

    // Set before start().
    void addRedirect(const Redirect& redirect) { m_redirects.append(redirect); }
    void useTls(const QString& certificateFile, const QString& keyFile);

    // "GET /path 200" for every request answered so far. nginx writes a line
    // just after it answers: wait for it (QTRY_COMPARE).
    QStringList requestLog() const;

protected:
    bool prepare(quint16 port, QStringList& arguments) override;
    QString scheme() const override;

private:
    QString m_documentRoot;
    QList<Redirect> m_redirects;
    QString m_certificateFile;
    QString m_keyFile;
};
