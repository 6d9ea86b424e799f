/*
 * Builds an nginx configuration from the document root, the redirects and the optional
 * certificate, and reads back the access log that this configuration asks for. Redirects and TLS
 * files are only stored until prepare() turns them into text, so later changes do not reach a
 * configuration already written.
 */
#include "NginxServer.h"

#include <QFile>

namespace {

QByteArray quoted(const QString& text)
{
    return '"' + text.toUtf8() + '"';
}

} // namespace

NginxServer::NginxServer(const QString& documentRoot)
    : ServerProcess(QStringLiteral("nginx"), QStringLiteral("nginx"))
    , m_documentRoot(documentRoot)
{
}

void NginxServer::useTls(const QString& certificateFile, const QString& keyFile)
{
    m_certificateFile = certificateFile;
    m_keyFile = keyFile;
}

QString NginxServer::scheme() const
{
    // The certificate path alone decides about TLS, here as in prepare(), so the scheme agrees
    // with what the server speaks.
    return m_certificateFile.isEmpty() ? QStringLiteral("http") : QStringLiteral("https");
}

bool NginxServer::prepare(quint16 port, QStringList& arguments)
{
    // Absolute paths inside the server's own folder.
    const auto path = [this](const char* name) { return quoted(filePath(QLatin1String(name))); };
    // One process that stays in the foreground as whoever started it, with
    // every file it writes in its own folder.
    QByteArray config = "daemon off;\n"
                        "master_process off;\n"
                        "error_log stderr notice;\n"
                        "pid " + path("nginx.pid") + ";\n"
                        "lock_file " + path("nginx.lock") + ";\n"
                        "events { worker_connections 64; }\n"
                        "http {\n"
                        "    types { text/html html; text/plain txt; image/gif gif; image/png png; image/jpeg jpg; }\n"
                        "    default_type application/octet-stream;\n"
                        "    log_format requests '$request_method $request_uri $status';\n"
                        "    access_log " + path("access.log") + " requests;\n"
                        "    client_body_temp_path " + path("body") + ";\n"
                        "    proxy_temp_path " + path("proxy") + ";\n"
                        "    fastcgi_temp_path " + path("fastcgi") + ";\n"
                        "    uwsgi_temp_path " + path("uwsgi") + ";\n"
                        "    scgi_temp_path " + path("scgi") + ";\n"
                        "    gzip on;\n"
                        "    gzip_min_length 1;\n"
                        "    gzip_types image/gif text/plain;\n" // text/html is always among them
                        "    server {\n"
                        "        listen 127.0.0.1:" + QByteArray::number(port);
    // The listen line is still open here. With TLS, " ssl;" completes it and the key line is left
    // open in its place; without, nothing is added. Either way the semicolon that follows closes
    // the open line.
    if (!m_certificateFile.isEmpty()) {
        config += " ssl;\n"
                  "        ssl_certificate " + quoted(m_certificateFile) + ";\n"
                  "        ssl_certificate_key " + quoted(m_keyFile);
    }
    config += ";\n"
              "        root " + quoted(m_documentRoot) + ";\n"
              // A filter that changes nothing but drops the length, as any
              // filter of a body must.
              "        location /chunked/ {\n"
              "            alias " + quoted(m_documentRoot + QLatin1Char('/')) + ";\n"
              "            sub_filter_types *;\n"
              "            sub_filter \"tallovex-nothing\" \"tallovex-nothing\";\n"
              "        }\n";
    // A redirect from /old to /new with status 301 becomes: location = "/old" { return 301 "/new";
    // }. The equals sign makes nginx match that path only, not those below it.
    for (const Redirect& redirect : m_redirects) {
        config += "        location = " + quoted(redirect.path) + " { return " + QByteArray::number(redirect.status)
                  + ' ' + quoted(redirect.target) + "; }\n";
    }
    config += "    }\n"
              "}\n";
    // -p makes the folder nginx's prefix, against which it resolves relative paths, in place of
    // the one it was built with.
    arguments = {QStringLiteral("-p"), folder() + QLatin1Char('/'), QStringLiteral("-c"), filePath(QStringLiteral("nginx.conf"))};
    return writeFile(QStringLiteral("nginx.conf"), config);
}

QStringList NginxServer::requestLog() const
{
    // The log does not exist before nginx has opened it; that gives an empty list, just like a log
    // without requests.
    QFile file(filePath(QStringLiteral("access.log")));
    if (!file.open(QIODevice::ReadOnly))
        return {};
    // Reads at most the first 1048576 bytes, so lines beyond that are left out.
    return QString::fromUtf8(file.read(1 << 20)).split(QLatin1Char('\n'), Qt::SkipEmptyParts);
}
