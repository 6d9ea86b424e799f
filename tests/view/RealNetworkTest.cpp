// The view's loader against servers, proxies and certificates of the real
// world, started on 127.0.0.1 from Debian's packages: the same picture from
// each, revalidated; through a company's proxy that tunnels only to port
// 443; and every way a secure connection fails, named.

#include "LoaderSupport.h"
#include "LighttpdServer.h"
#include "NginxServer.h"
#include "PrivateXdgHome.h"
#include "PythonHttpServer.h"
#include "SquidProxy.h"
#include "TestCertificates.h"
#include "WebBrowser.h"

#include <QCoreApplication>
#include <QFile>
#include <QTemporaryDir>

#include <memory>

// Loads one demo picture with WebBrowserLoader from real server processes and compares the result,
// the failure text and, where nginx serves, its request log. initTestCase() writes the picture and
// makes the certificates once; each test then starts its own servers on that shared folder, with a
// private home and a new loader. Redirects and TLS have to be set before a server starts. Only the
// tests of secure connections depend on the certificates and skip without them.
Q_DECLARE_METATYPE(TestCertificates::Kind)

class RealNetworkTest : public QObject {
    Q_OBJECT

private slots:
    void initTestCase();
    void samePictureFromEveryServer_data();
    void samePictureFromEveryServer();
    void throughACompanyProxy();
    void secureConnections_data();
    void secureConnections();
    void secureLoadStaysSecure();

private:
    QTemporaryDir m_site;
    TestCertificates m_certificates;
    bool m_certificatesMade = false;
};

void RealNetworkTest::initTestCase()
{
    qRegisterMetaType<PageResult>();
    // Checked first, because with an empty picture the later comparisons would prove nothing.
    QVERIFY(!demoPicture().isEmpty());
    QFile picture(m_site.filePath(QStringLiteral("anzeige.gif")));
    QVERIFY(picture.open(QIODevice::WriteOnly));
    picture.write(demoPicture());
    picture.close();
    // make() runs only if the tool is installed. A failure is not asserted here, so the tests over
    // plain HTTP still run.
    m_certificatesMade = m_certificates.isInstalled() && m_certificates.make();
}

// Each server frames the answer its own way: a length, gzip in chunks,
// chunks alone, HTTP/1.0 ended by closing. The picture arrives the same,
// and a second load is answered from the copy the first one kept.
void RealNetworkTest::samePictureFromEveryServer_data()
{
    QTest::addColumn<QString>("server");
    QTest::addColumn<QString>("path");
    // Whether the second load is expected to end in a 304. It is looked at for the nginx rows,
    // whose log the test reads.
    QTest::addColumn<bool>("revalidates");
    QTest::newRow("nginx, gzip") << QStringLiteral("nginx") << QStringLiteral("/anzeige.gif") << true;
    QTest::newRow("nginx, chunked") << QStringLiteral("nginx") << QStringLiteral("/chunked/anzeige.gif") << false;
    // The log is checked for the redirect's target: /alt leads to /anzeige.gif, and that request
    // has to be the one answered with 304.
    QTest::newRow("nginx, behind a redirect") << QStringLiteral("nginx") << QStringLiteral("/alt") << true;
    QTest::newRow("lighttpd") << QStringLiteral("lighttpd") << QStringLiteral("/anzeige.gif") << true;
    QTest::newRow("python, HTTP/1.0") << QStringLiteral("python") << QStringLiteral("/anzeige.gif") << true;
}

void RealNetworkTest::samePictureFromEveryServer()
{
    QFETCH(QString, server);
    QFETCH(QString, path);
    QFETCH(bool, revalidates);
    std::unique_ptr<ServerProcess> process;
    // Does not own the server; process does. It stays null for the other servers and so also tells
    // whether there is a log to check.
    NginxServer* nginx = nullptr;
    if (server == QLatin1String("nginx")) {
        auto owned = std::make_unique<NginxServer>(m_site.path());
        // Taken before the move below, which leaves owned empty.
        nginx = owned.get();
        nginx->addRedirect({QStringLiteral("/alt"), 301, QStringLiteral("/anzeige.gif")});
        process = std::move(owned);
    } else if (server == QLatin1String("lighttpd")) {
        process = std::make_unique<LighttpdServer>(m_site.path());
    } else {
        process = std::make_unique<PythonHttpServer>(m_site.path());
    }
    if (!process->isInstalled())
        QSKIP(qPrintable(process->error()));
    QVERIFY2(process->start(), qPrintable(process->error()));

    PrivateXdgHome home;
    WebBrowserLoader loader;
    const PageResult first = loadOnce(loader, serverRequest(process->url(path)));
    QVERIFY2(!first.failed(), qPrintable(WebBrowser::failureText(first)));
    QCOMPARE(first.kind, PageResult::Kind::Picture);
    QVERIFY(showsPicture(first, demoPicture()));

    // Uses the same loader and home as the first load, so the copy kept by that one is there to be
    // revalidated.
    const PageResult second = loadOnce(loader, serverRequest(process->url(path)));
    QVERIFY2(!second.failed(), qPrintable(WebBrowser::failureText(second)));
    // A 304 has no body, so after one the picture can only have come from the kept copy.
    QVERIFY(showsPicture(second, demoPicture()));
    if (nginx) {
        const QString last = revalidates ? QStringLiteral("GET /anzeige.gif 304") : QStringLiteral("GET /chunked/anzeige.gif 200");
        // nginx logs a request once it is done with it, which can be after the client has its
        // answer, so this waits. On failure the whole log is printed.
        QTRY_VERIFY2(nginx->requestLog().contains(last), qPrintable(nginx->requestLog().join(u'\n')));
    }
}

// Behind a company's proxy the campaign's name resolves only at the proxy,
// and the proxy tunnels only to port 443: a plain address has to go as a
// proxied GET, not through a tunnel.
void RealNetworkTest::throughACompanyProxy()
{
    NginxServer nginx(m_site.path());
    SquidProxy proxy;
    if (!nginx.isInstalled() || !proxy.isInstalled())
        QSKIP(qPrintable(nginx.isInstalled() ? proxy.error() : nginx.error()));
    // No allowTunnelsTo() follows in this test, so squid keeps its narrow rule for tunnels.
    QVERIFY2(nginx.start(), qPrintable(nginx.error()));
    QVERIFY2(proxy.start(), qPrintable(proxy.error()));

    PrivateXdgHome home;
    qputenv("http_proxy", proxy.proxyUrl().toLatin1());
    WebBrowserLoader loader;
    const PageResult result = loadOnce(loader, serverRequest(nginx.url(QStringLiteral("/anzeige.gif"), QStringLiteral("campaign.test"))));
    // Unset before the first check, because a failing check returns and would leave the proxy set
    // for the later tests.
    qunsetenv("http_proxy");
    QVERIFY2(!result.failed(), qPrintable(WebBrowser::failureText(result)));
    QVERIFY(showsPicture(result, demoPicture()));
    // Shows that the request reached the server through squid as a GET and was answered in full.
    QTRY_VERIFY(nginx.requestLog().contains(QStringLiteral("GET /anzeige.gif 200")));
}

void RealNetworkTest::secureConnections_data()
{
    QTest::addColumn<TestCertificates::Kind>("kind");
    QTest::addColumn<QString>("shown");
    // All rows hand the loader the same CA, so the server's certificate is the one thing that
    // differs between them.
    QTest::newRow("trusted") << TestCertificates::Kind::Valid << QString();
    QTest::newRow("expired") << TestCertificates::Kind::Expired << QStringLiteral("Das Zertifikat des Servers 127.0.0.1:%1 ist abgelaufen.");
    QTest::newRow("for another name") << TestCertificates::Kind::OtherName << QStringLiteral("Das Zertifikat gilt nicht für den Server 127.0.0.1:%1.");
    QTest::newRow("not trusted") << TestCertificates::Kind::Untrusted << QStringLiteral("Dem Zertifikat des Servers 127.0.0.1:%1 wird nicht vertraut.");
}

// Each failure of a secure connection says what the user can act on.
void RealNetworkTest::secureConnections()
{
    QFETCH(TestCertificates::Kind, kind);
    QFETCH(QString, shown);
    if (!m_certificatesMade)
        QSKIP(qPrintable(m_certificates.error()));
    NginxServer nginx(m_site.path());
    if (!nginx.isInstalled())
        QSKIP(qPrintable(nginx.error()));
    // Certificate and key have to be of the same kind, as nginx does not start with a pair that
    // does not match.
    nginx.useTls(m_certificates.certificateFile(kind), m_certificates.keyFile(kind));
    QVERIFY2(nginx.start(), qPrintable(nginx.error()));
    QFile ca(m_certificates.caFile());
    QVERIFY(ca.open(QIODevice::ReadOnly));

    PrivateXdgHome home;
    WebBrowserLoader loader;
    const PageResult result = loadOnce(loader, serverRequest(nginx.url(QStringLiteral("/anzeige.gif")), ca.readAll()));
    if (shown.isEmpty()) {
        QVERIFY2(!result.failed(), qPrintable(WebBrowser::failureText(result)));
        QVERIFY(showsPicture(result, demoPicture()));
    } else {
        // The three bad certificates share this failure value; only the text below tells them
        // apart.
        QCOMPARE(result.failure, PageResult::Failure::SecureConnection);
        QCOMPARE(WebBrowser::failureText(result), shown.arg(nginx.port()));
    }
}

// A secure address never leads on to a plain one.
void RealNetworkTest::secureLoadStaysSecure()
{
    if (!m_certificatesMade)
        QSKIP(qPrintable(m_certificates.error()));
    NginxServer plain(m_site.path());
    if (!plain.isInstalled())
        QSKIP(qPrintable(plain.error()));
    // Started before the secure server is set up, because the redirect needs this server's full
    // address with its port.
    QVERIFY2(plain.start(), qPrintable(plain.error()));
    NginxServer secure(m_site.path());
    // An absolute http address as the target, so following it would mean leaving TLS.
    secure.addRedirect({QStringLiteral("/down"), 302, plain.url(QStringLiteral("/anzeige.gif")).toString()});
    secure.useTls(m_certificates.certificateFile(TestCertificates::Kind::Valid),
                  m_certificates.keyFile(TestCertificates::Kind::Valid));
    QVERIFY2(secure.start(), qPrintable(secure.error()));
    QFile ca(m_certificates.caFile());
    QVERIFY(ca.open(QIODevice::ReadOnly));

    PrivateXdgHome home;
    WebBrowserLoader loader;
    // With the CA given, the secure connection itself succeeds, and the load gets as far as the
    // redirect.
    const PageResult result = loadOnce(loader, serverRequest(secure.url(QStringLiteral("/down")), ca.readAll()));
    QCOMPARE(result.failure, PageResult::Failure::InsecureRedirect);
    // Both servers serve the same folder, so a loader that followed the redirect would have got
    // the picture and left this line in the log.
    QVERIFY(!plain.requestLog().contains(QStringLiteral("GET /anzeige.gif 200")));
}

// Runs with a QCoreApplication, so no display is needed.
QTEST_GUILESS_MAIN(RealNetworkTest)
#include "RealNetworkTest.moc"
