/*
 * Starts nginx, lighttpd, Python's http.server and Squid on the loopback address and checks what
 * they send down to the raw header lines. Requests are built as plain bytes by get() and hostOf(),
 * and exchange() turns the reply into an Answer without decoding it. The document root and the
 * certificates are made once in initTestCase() and shared, while each test starts servers of its
 * own. Redirects and TLS are set before start(). A program that is not installed skips the test,
 * but an installed one that does not start fails it.
 */
#include "LighttpdServer.h"
#include "NginxServer.h"
#include "PythonHttpServer.h"
#include "SquidProxy.h"
#include "TestCertificates.h"
#include "TestImages.h"

#include <QDeadlineTimer>
#include <QFile>
#include <QHostInfo>
#include <QSslSocket>
#include <QTcpSocket>
#include <QTemporaryDir>
#include <QTest>

#include <functional>
#include <memory>

namespace {

// An answer as it came over the wire.
struct Answer {
    QByteArray statusLine;
    QList<QByteArray> headerLines;
    // Still in its transfer and content encoding: a chunked body keeps its chunk sizes, a gzipped
    // one stays compressed.
    QByteArray body;

    // "HTTP/1.1 304 Not Modified" gives 304. An empty status line gives 0, so a failed exchange
    // shows up as a wrong status.
    int status() const { return statusLine.split(' ').value(1).toInt(); }
    QByteArray header(const QByteArray& name) const
    {
        for (const QByteArray& line : headerLines) {
            const qsizetype colon = line.indexOf(':');
            if (colon > 0 && line.left(colon).trimmed().compare(name, Qt::CaseInsensitive) == 0)
                return line.mid(colon + 1).trimmed();
        }
        return {};
    }
};

// Sends a request as given and reads the answer until the server closes
// the connection (every request here asks it to), at most 1 MiB.
Answer exchange(quint16 port, const QByteArray& request)
{
    QTcpSocket socket;
    socket.connectToHost(QHostAddress::LocalHost, port);
    // The socket is still connecting here. Qt buffers the bytes and sends them while
    // waitForReadyRead() below runs, as there is no event loop.
    socket.write(request);
    QByteArray received;
    // A guard against a server that hangs, not a verdict on its speed.
    const QDeadlineTimer deadline(30000);
    while (received.size() < (1 << 20) && !deadline.hasExpired()) {
        // False can also mean that the time ran out, so only an unconnected socket, closed or
        // refused, ends the loop here. The deadline ends it otherwise.
        if (socket.waitForReadyRead(int(qMax<qint64>(1, deadline.remainingTime()))))
            received += socket.readAll();
        else if (socket.state() == QAbstractSocket::UnconnectedState)
            break;
    }
    received += socket.readAll();
    Answer answer;
    // Without a blank line this is -1, left() then gives nothing, and split() still returns one
    // empty line. So first() is valid and the status becomes 0.
    const qsizetype headEnd = received.indexOf("\r\n\r\n");
    const QList<QByteArray> lines = received.left(headEnd).split('\n');
    answer.statusLine = lines.first().trimmed();
    // Splitting at the line feed leaves a carriage return on each line, which trimmed() removes.
    for (qsizetype i = 1; i < lines.size(); ++i)
        answer.headerLines.append(lines[i].trimmed());
    answer.body = headEnd < 0 ? QByteArray() : received.mid(headEnd + 4);
    return answer;
}

// Each line in extraHeaders must end with its own CRLF, because the Connection header follows
// directly. "Connection: close" is what lets exchange() see the end of the answer without reading
// Content-Length or chunk sizes.
QByteArray get(const QByteArray& target, const QByteArray& host, const QByteArray& extraHeaders = {})
{
    return "GET " + target + " HTTP/1.1\r\nHost: " + host + "\r\n" + extraHeaders + "Connection: close\r\n\r\n";
}

QByteArray hostOf(const ServerProcess& server)
{
    return "127.0.0.1:" + QByteArray::number(server.port());
}

using ServerMaker = std::function<std::unique_ptr<ServerProcess>(const QString& documentRoot)>;

// Turns a server type into a value that a test table can hold, so one test body can construct a
// different class for each row.
template <typename Server>
ServerMaker maker()
{
    return [](const QString& documentRoot) { return std::make_unique<Server>(documentRoot); };
}

} // namespace

// QTest columns and QFETCH need these types known to Qt's meta-type system. The macro specializes
// a Qt template, so it stands outside the anonymous namespace.
Q_DECLARE_METATYPE(ServerMaker)
Q_DECLARE_METATYPE(TestCertificates::Kind)
Q_DECLARE_METATYPE(QSslError::SslError)

class RealServersTest : public QObject {
    Q_OBJECT

private slots:
    void initTestCase()
    {
        QVERIFY(m_site.isValid());
        QImage image(12, 8, QImage::Format_RGB32);
        image.fill(Qt::darkGreen);
        // The bytes are kept as well as written, so that the bodies received can be compared with
        // them.
        m_picture = TestImages::gif({image});
        writeSiteFile(QStringLiteral("picture.gif"), m_picture);
        writeSiteFile(QStringLiteral("note.txt"), QByteArray("Stand: heute\n").repeated(20));
        // Only noted here, since a failure in initTestCase() would stop the tests that need no
        // certificates. The certificate test decides between skipping and failing.
        m_certificatesMade = m_certificates.isInstalled() && m_certificates.make();
    }

    void eachServerAnswersAndRevalidates_data()
    {
        QTest::addColumn<ServerMaker>("makeServer");
        QTest::addColumn<QByteArray>("protocol");
        QTest::newRow("nginx") << maker<NginxServer>() << QByteArray("HTTP/1.1");
        QTest::newRow("lighttpd") << maker<LighttpdServer>() << QByteArray("HTTP/1.1");
        // Python's server answers with HTTP/1.0 by default, even to a request that says HTTP/1.1.
        QTest::newRow("python http.server") << maker<PythonHttpServer>() << QByteArray("HTTP/1.0");
    }

    void eachServerAnswersAndRevalidates()
    {
        QFETCH(ServerMaker, makeServer);
        QFETCH(QByteArray, protocol);
        const std::unique_ptr<ServerProcess> server = makeServer(m_site.path());
        if (!server->isInstalled())
            QSKIP(qPrintable(server->error()));
        QVERIFY2(server->start(), qPrintable(server->error()));

        const Answer answer = exchange(server->port(), get("/picture.gif", hostOf(*server)));
        QCOMPARE(answer.statusLine.left(protocol.size()), protocol);
        QCOMPARE(answer.status(), 200);
        QCOMPARE(answer.header("Content-Type"), QByteArray("image/gif"));
        QCOMPARE(answer.body, m_picture);

        // The server's own date goes back unchanged, so the file cannot count as newer and the
        // answer must be a 304 without a body.
        const QByteArray since = answer.header("Last-Modified");
        QVERIFY(!since.isEmpty());
        const Answer revalidated
            = exchange(server->port(), get("/picture.gif", hostOf(*server), "If-Modified-Since: " + since + "\r\n"));
        QCOMPARE(revalidated.status(), 304);
        QVERIFY(revalidated.body.isEmpty());

        // Read before stop(), so that the check below does not depend on what port() says of a
        // stopped server.
        const quint16 port = server->port();
        server->stop();
        QVERIFY(!server->isRunning());
        QTcpSocket after;
        after.connectToHost(QHostAddress::LocalHost, port);
        QVERIFY(!after.waitForConnected(30000));
    }

    void nginxCompressesChunksAndKnowsItsEtags()
    {
        NginxServer nginx(m_site.path());
        if (!nginx.isInstalled())
            QSKIP(qPrintable(nginx.error()));
        QVERIFY2(nginx.start(), qPrintable(nginx.error()));

        // Compressing on the fly means the final length is unknown when the headers go out, hence
        // chunks and no Content-Length. The body is not compared with the picture because it is
        // still encoded.
        const Answer gzipped = exchange(nginx.port(), get("/picture.gif", hostOf(nginx), "Accept-Encoding: gzip\r\n"));
        QCOMPARE(gzipped.status(), 200);
        QCOMPARE(gzipped.header("Content-Encoding"), QByteArray("gzip"));
        QCOMPARE(gzipped.header("Transfer-Encoding"), QByteArray("chunked"));
        QVERIFY(gzipped.header("Content-Length").isEmpty());

        const QByteArray etag = gzipped.header("ETag");
        QVERIFY(!etag.isEmpty());
        // Asks for gzip again, so that the tag is checked against the same form of the file it
        // came with.
        const Answer revalidated = exchange(
            nginx.port(), get("/picture.gif", hostOf(nginx), "Accept-Encoding: gzip\r\nIf-None-Match: " + etag + "\r\n"));
        QCOMPARE(revalidated.status(), 304);

        // Sent without Accept-Encoding, so the chunks here come from the path and not from
        // compression.
        const Answer chunked = exchange(nginx.port(), get("/chunked/note.txt", hostOf(nginx)));
        QCOMPARE(chunked.status(), 200);
        QCOMPARE(chunked.header("Transfer-Encoding"), QByteArray("chunked"));
        QVERIFY(chunked.header("Content-Encoding").isEmpty());

        // nginx logs a request when it has finished with it, which can be after the client has the
        // answer, so the log is polled. The whole list must match, in order.
        QTRY_COMPARE(nginx.requestLog(), QStringList({QStringLiteral("GET /picture.gif 200"),
                                                      QStringLiteral("GET /picture.gif 304"),
                                                      QStringLiteral("GET /chunked/note.txt 200")}));
    }

    void nginxRedirects_data()
    {
        QTest::addColumn<QString>("path");
        QTest::addColumn<int>("status");
        QTest::addColumn<QString>("target");
        // The rows are made before any server runs, so the port is filled in after start(): with
        // port 8080, PORT in the first row becomes 8080. A row without PORT stays as it is.
        QTest::addColumn<QString>("location"); // PORT: the server's port
        QTest::newRow("moved within the server")
            << "/old.gif" << 301 << "/picture.gif" << "http://127.0.0.1:PORT/picture.gif";
        QTest::newRow("found elsewhere")
            << "/elsewhere" << 302 << "https://other.example/picture.gif" << "https://other.example/picture.gif";
        QTest::newRow("temporary, keeping the method") << "/later" << 307 << "/note.txt" << "http://127.0.0.1:PORT/note.txt";
    }

    void nginxRedirects()
    {
        QFETCH(QString, path);
        QFETCH(int, status);
        QFETCH(QString, target);
        QFETCH(QString, location);
        NginxServer nginx(m_site.path());
        if (!nginx.isInstalled())
            QSKIP(qPrintable(nginx.error()));
        // A second rule, placed first, shows that the redirect is chosen by path and not by
        // position.
        nginx.addRedirect({QStringLiteral("/unrelated"), 302, QStringLiteral("/note.txt")});
        nginx.addRedirect({path, status, target});
        QVERIFY2(nginx.start(), qPrintable(nginx.error()));

        const Answer answer = exchange(nginx.port(), get(path.toUtf8(), hostOf(nginx)));
        QCOMPARE(answer.status(), status);
        QCOMPARE(QString::fromUtf8(answer.header("Location")), QString(location).replace(QStringLiteral("PORT"), QString::number(nginx.port())));
    }

    // A company proxy: a plain GET in absolute form is passed on, a tunnel to
    // anything but port 443 is refused, and the campaign's name is known to
    // the proxy only.
    void squidPassesGetsButTunnelsOnlyTo443()
    {
        SquidProxy squid;
        PythonHttpServer origin(m_site.path());
        if (!squid.isInstalled() || !origin.isInstalled())
            QSKIP(qPrintable(squid.isInstalled() ? origin.error() : squid.error()));
        QVERIFY2(origin.start(), qPrintable(origin.error()));
        QVERIFY2(squid.start(), qPrintable(squid.error()));
        QCOMPARE(squid.proxyUrl(), QStringLiteral("http://127.0.0.1:%1").arg(squid.port()));

        // The port is the origin's, so the proxy has to resolve the name to this machine for the
        // GET to succeed.
        const QByteArray host = "campaign.test:" + QByteArray::number(origin.port());
        const Answer proxied = exchange(squid.port(), get("http://" + host + "/picture.gif", host));
        QCOMPARE(proxied.status(), 200);
        QCOMPARE(proxied.body, m_picture);

        // CONNECT names a host and port instead of a URL, so get() cannot build it. The origin's
        // port is not 443, and the 403 comes from the proxy.
        const Answer tunnel = exchange(squid.port(), "CONNECT " + host + " HTTP/1.1\r\nHost: " + host
                                                         + "\r\nConnection: close\r\n\r\n");
        QCOMPARE(tunnel.status(), 403);

        // This machine's own lookup must find nothing, otherwise a client that bypasses the proxy
        // could reach the name too.
        QVERIFY(QHostInfo::fromName(QStringLiteral("campaign.test")).addresses().isEmpty());
    }

    void certificatesVerifyAsTheirKindSays_data()
    {
        QTest::addColumn<TestCertificates::Kind>("kind");
        QTest::addColumn<QSslError::SslError>("expected"); // NoError: verifies
        QTest::newRow("valid") << TestCertificates::Kind::Valid << QSslError::NoError;
        QTest::newRow("expired") << TestCertificates::Kind::Expired << QSslError::CertificateExpired;
        QTest::newRow("other name") << TestCertificates::Kind::OtherName << QSslError::HostNameMismatch;
        QTest::newRow("untrusted") << TestCertificates::Kind::Untrusted << QSslError::UnableToGetLocalIssuerCertificate;
    }

    void certificatesVerifyAsTheirKindSays()
    {
        QFETCH(TestCertificates::Kind, kind);
        QFETCH(QSslError::SslError, expected);
        if (!QSslSocket::supportsSsl())
            QSKIP("Qt has no TLS backend here");
        if (!m_certificates.isInstalled())
            QSKIP(qPrintable(m_certificates.error()));
        // The tool is there, so certificates that could not be made are a failure and not a reason
        // to skip.
        QVERIFY2(m_certificatesMade, qPrintable(m_certificates.error()));
        NginxServer nginx(m_site.path());
        if (!nginx.isInstalled())
            QSKIP(qPrintable(nginx.error()));
        nginx.useTls(m_certificates.certificateFile(kind), m_certificates.keyFile(kind));
        QVERIFY2(nginx.start(), qPrintable(nginx.error()));
        QCOMPARE(nginx.url(QStringLiteral("/note.txt")).scheme(), QStringLiteral("https"));

        QSslSocket socket;
        QSslConfiguration configuration = QSslConfiguration::defaultConfiguration();
        // Replaces the default authorities, so the outcome rests on the test's own CA and not on
        // the machine's store.
        configuration.setCaCertificates(QSslCertificate::fromPath(m_certificates.caFile()));
        socket.setSslConfiguration(configuration);
        for (const QString& host : TestCertificates::serverNames().first(2)) {
            socket.connectToHostEncrypted(host, nginx.port());
            const bool encrypted = socket.waitForEncrypted(30000);
            QList<QSslError::SslError> errors;
            for (const QSslError& error : socket.sslHandshakeErrors())
                errors.append(error.error());
            // The handshake must succeed exactly when no error is expected: for the expired row
            // both sides are false, which passes.
            QVERIFY2(encrypted == (expected == QSslError::NoError), qPrintable(socket.errorString()));
            // One bad certificate can raise several errors, so the expected one only has to be
            // among them.
            QVERIFY2(expected == QSslError::NoError ? errors.isEmpty() : errors.contains(expected),
                     qPrintable(host + QStringLiteral(": ") + socket.errorString()));
            // Drops the connection at once, so the same socket can connect to the next name.
            socket.abort();
        }
    }

private:
    void writeSiteFile(const QString& name, const QByteArray& contents)
    {
        QFile file(m_site.filePath(name));
        QVERIFY(file.open(QIODevice::WriteOnly));
        QCOMPARE(file.write(contents), contents.size());
    }

    QTemporaryDir m_site;
    QByteArray m_picture;
    TestCertificates m_certificates;
    bool m_certificatesMade = false;
};

// Runs with a QCoreApplication, so no display is needed.
QTEST_GUILESS_MAIN(RealServersTest)
#include "RealServersTest.moc"
