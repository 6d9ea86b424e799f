#include "PythonHttpServer.h"

PythonHttpServer::PythonHttpServer(const QString& documentRoot)
    : ServerProcess(QStringLiteral("/usr/bin/python3"), QStringLiteral("python3"))
    , m_documentRoot(documentRoot)
{
    // Debian's own Python, whatever else PATH offers. Given port 0 it binds
    // a free one and says which: "Serving HTTP on 127.0.0.1 port 40123 (http://127.0.0.1:40123/) ..."
    setPortAnnouncement(QRegularExpression(QStringLiteral("Serving HTTP on 127\\.0\\.0\\.1 port (\\d+) ")));
}

bool PythonHttpServer::prepare(quint16 port, QStringList& arguments)
{
    // Isolated (no user site, no folder on the module path) and unbuffered,
    // so the announcement arrives as soon as it is printed.
    arguments = {QStringLiteral("-I"), QStringLiteral("-u"), QStringLiteral("-m"), QStringLiteral("http.server"),
                 QStringLiteral("--bind"), QStringLiteral("127.0.0.1"), QStringLiteral("--protocol"),
                 QStringLiteral("HTTP/1.0"), QStringLiteral("--directory"), m_documentRoot, QString::number(port)};
    return true;
}
