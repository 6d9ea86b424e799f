/*
 * Writes a configuration for lighttpd that serves one folder on the loopback address, and hands
 * the matching command line to the base class.
 */
#include "LighttpdServer.h"

namespace {

QByteArray quoted(const QString& text)
{
    return '"' + text.toUtf8() + '"';
}

} // namespace

LighttpdServer::LighttpdServer(const QString& documentRoot)
    : ServerProcess(QStringLiteral("lighttpd"), QStringLiteral("lighttpd"))
    , m_documentRoot(documentRoot)
{
}

bool LighttpdServer::prepare(quint16 port, QStringList& arguments)
{
    // Its error log goes to the standard error, which is ours.
    const QByteArray config =
        "server.document-root = " + quoted(m_documentRoot) + "\n"
        "server.bind = \"127.0.0.1\"\n"
        "server.port = " + QByteArray::number(port) + "\n"
        "server.upload-dirs = ( " + quoted(folder()) + " )\n"
        "mimetype.assign = ( \".gif\" => \"image/gif\", \".png\" => \"image/png\", \".jpg\" => \"image/jpeg\",\n"
        "                    \".html\" => \"text/html\", \".txt\" => \"text/plain\" )\n";
    // -D keeps lighttpd in the foreground instead of detaching, and -f names the file written
    // next. The result tells whether that file could be written.
    arguments = {QStringLiteral("-D"), QStringLiteral("-f"), filePath(QStringLiteral("lighttpd.conf"))};
    return writeFile(QStringLiteral("lighttpd.conf"), config);
}
