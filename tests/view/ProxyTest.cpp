// The view's loader through a real squid set in the environment: logins of
// each method, right, wrong and missing, a login asked only for https
// tunnels, a tunnel the proxy refuses, and a proxy that is not running. Each
// failure names the proxy, not the campaign's server.

#include "LoaderSupport.h"
#include "NginxServer.h"
#include "PrivateXdgHome.h"
#include "SquidProxy.h"
#include "TestCertificates.h"
#include "WebBrowser.h"

#include <QFile>
#include <QTemporaryDir>

// Runs WebBrowserLoader against a picture served by nginx, with squid in between, and checks each
// load by its picture or by the German sentence that WebBrowser::failureText() makes of the
// result. initTestCase() clears the proxy variables and prepares the picture and certificates that
// all tests share; servers, cache home and loader are new for each row. Within a test the order
// matters: servers are configured before they start, and the proxy variable is set before the
// loader exists.
Q_DECLARE_METATYPE(SquidProxy::Login)

namespace {

// A proxy variable for the length of a test.
class ProxyVariable {
public:
    ProxyVariable(const char* name, const QString& value)
        : m_name(name)
    {
        qputenv(name, value.toUtf8());
    }
    // Unsets rather than restores, which is enough because initTestCase() has cleared these names.
    // A failing QVERIFY returns from the test, and the destructor still keeps this row's proxy
    // from the next one.
    ~ProxyVariable() { qunsetenv(m_name); }

private:
    // Only the pointer is kept, so the name must outlive the object; the callers pass string
    // literals.
    const char* m_name;
};

} // namespace

class ProxyTest : public QObject {
    Q_OBJECT

private slots:
    void initTestCase();
    void logins_data();
    void logins();
    void loginForTunnelsOnly_data();
    void loginForTunnelsOnly();
    void proxyStopped();

private:
    QTemporaryDir m_site;
    TestCertificates m_certificates;
    // False leads to a skip of loginForTunnelsOnly() alone; the other tests use plain addresses.
    bool m_certificatesMade = false;
};

void ProxyTest::initTestCase()
{
    qRegisterMetaType<PageResult>();
    // An inherited no_proxy could lead a load past squid, and the others could send it to a
    // foreign proxy. HTTP_PROXY in capitals is not listed, as libcurl ignores that spelling.
    for (const char* name : {"http_proxy", "https_proxy", "HTTPS_PROXY", "all_proxy", "ALL_PROXY", "no_proxy", "NO_PROXY"})
        qunsetenv(name);
    QFile picture(m_site.filePath(QStringLiteral("anzeige.gif")));
    QVERIFY(picture.open(QIODevice::WriteOnly));
    // An empty picture writes 0 bytes, so this also stops the run when there is nothing to compare
    // with.
    QVERIFY(picture.write(demoPicture()) > 0);
    picture.close();
    m_certificatesMade = m_certificates.isInstalled() && m_certificates.make();
}

void ProxyTest::logins_data()
{
    QTest::addColumn<SquidProxy::Login>("method");
    QTest::addColumn<QString>("user");
    QTest::addColumn<QString>("password");
    QTest::addColumn<QString>("shown"); // empty: the picture
    QTest::addColumn<bool>("withScheme");
    // The %1 stays until logins() fills in squid's port, which differs from the server's.
    const QString wanted = QStringLiteral("Der Proxy 127.0.0.1:%1 verlangt eine Anmeldung.");
    const QString refused = QStringLiteral("Der Proxy 127.0.0.1:%1 hat die Anmeldung abgelehnt.");
    // The password has characters that only percent-encoding carries.
    const QString right = QStringLiteral("g:h@i/j%k");
    QTest::newRow("basic, right") << SquidProxy::Login::Basic << "anna" << right << QString() << true;
    QTest::newRow("basic, wrong") << SquidProxy::Login::Basic << "anna" << "falsch" << refused << true;
    QTest::newRow("basic, missing") << SquidProxy::Login::Basic << QString() << QString() << wanted << true;
    QTest::newRow("digest, right") << SquidProxy::Login::Digest << "anna" << right << QString() << true;
    QTest::newRow("digest, wrong") << SquidProxy::Login::Digest << "anna" << "falsch" << refused << true;
    QTest::newRow("digest, missing") << SquidProxy::Login::Digest << QString() << QString() << wanted << true;
    // As often written: host and port alone, which libcurl takes as HTTP.
    QTest::newRow("no scheme, missing") << SquidProxy::Login::Basic << QString() << QString() << wanted << false;
}

// A plain address goes as a GET to the proxy, which answers the login's 407 itself.
void ProxyTest::logins()
{
    QFETCH(SquidProxy::Login, method);
    QFETCH(QString, user);
    QFETCH(QString, password);
    QFETCH(QString, shown);
    QFETCH(bool, withScheme);
    NginxServer nginx(m_site.path());
    SquidProxy proxy;
    if (!nginx.isInstalled() || !proxy.isInstalled())
        QSKIP(qPrintable(nginx.isInstalled() ? proxy.error() : nginx.error()));
    // Must match the user and password of the "right" rows. It has to come before start(), as do
    // the other settings.
    proxy.requireLogin(method, QStringLiteral("anna"), QStringLiteral("g:h@i/j%k"));
    QVERIFY2(nginx.start(), qPrintable(nginx.error()));
    QVERIFY2(proxy.start(), qPrintable(proxy.error()));

    PrivateXdgHome home;
    const QString address = proxy.proxyUrl(user, password);
    ProxyVariable variable("http_proxy", withScheme ? address : address.mid(int(qstrlen("http://"))));
    WebBrowserLoader loader;
    // Names under .test are not in the public DNS, so a load that went past the proxy would not
    // find the server.
    const PageResult result = loadOnce(loader, serverRequest(nginx.url(QStringLiteral("/anzeige.gif"), QStringLiteral("campaign.test"))));
    if (shown.isEmpty()) {
        QVERIFY2(!result.failed(), qPrintable(WebBrowser::failureText(result)));
        QVERIFY(showsPicture(result, demoPicture()));
    } else {
        QCOMPARE(WebBrowser::failureText(result), shown.arg(proxy.port()));
        // A login that fails must stop at squid; the server must not have handed out the picture.
        QVERIFY(!nginx.requestLog().contains(QStringLiteral("GET /anzeige.gif 200")));
    }
}

void ProxyTest::loginForTunnelsOnly_data()
{
    QTest::addColumn<bool>("secure");
    QTest::addColumn<bool>("tunnelAllowed");
    QTest::addColumn<bool>("login");
    QTest::addColumn<QString>("shown");
    // Succeeds without a login although squid is set to ask for one, which shows that plain
    // requests are exempt.
    QTest::newRow("plain, no login") << false << true << false << QString();
    QTest::newRow("tunnel, no login") << true << true << false << QStringLiteral("Der Proxy 127.0.0.1:%1 verlangt eine Anmeldung.");
    QTest::newRow("tunnel, login") << true << true << true << QString();
    // Sends the right login, so the 403 can only come from the port and not from a missing login.
    QTest::newRow("tunnel to a port not allowed") << true << false << true << QStringLiteral("Der Proxy 127.0.0.1:%1 meldet den Fehler 403.");
}

// The 407 of a tunnel comes before any answer of the server's, and a tunnel
// the proxy refuses is the proxy's doing too.
void ProxyTest::loginForTunnelsOnly()
{
    QFETCH(bool, secure);
    QFETCH(bool, tunnelAllowed);
    QFETCH(bool, login);
    QFETCH(QString, shown);
    // The plain row skips as well, since every row reads the CA file below.
    if (!m_certificatesMade)
        QSKIP(qPrintable(m_certificates.error()));
    NginxServer nginx(m_site.path());
    SquidProxy proxy;
    if (!nginx.isInstalled() || !proxy.isInstalled())
        QSKIP(qPrintable(nginx.isInstalled() ? proxy.error() : nginx.error()));
    if (secure)
        nginx.useTls(m_certificates.certificateFile(TestCertificates::Kind::Valid),
                     m_certificates.keyFile(TestCertificates::Kind::Valid));
    QVERIFY2(nginx.start(), qPrintable(nginx.error()));
    proxy.requireLogin(SquidProxy::Login::Digest, QStringLiteral("anna"), QStringLiteral("geheim"), true);
    // nginx is already running here, so its port is settled before squid is told which one to
    // allow.
    if (tunnelAllowed)
        proxy.allowTunnelsTo(nginx.port());
    QVERIFY2(proxy.start(), qPrintable(proxy.error()));
    QFile ca(m_certificates.caFile());
    QVERIFY(ca.open(QIODevice::ReadOnly));

    PrivateXdgHome home;
    const QString proxyUrl = login ? proxy.proxyUrl(QStringLiteral("anna"), QStringLiteral("geheim")) : proxy.proxyUrl();
    // libcurl chooses the variable by the scheme of the address asked for, not by that of the
    // proxy.
    ProxyVariable variable(secure ? "https_proxy" : "http_proxy", proxyUrl);
    WebBrowserLoader loader;
    // The request carries the test's own CA, so a certificate problem cannot hide what the proxy
    // does.
    const PageResult result = loadOnce(loader, serverRequest(nginx.url(QStringLiteral("/anzeige.gif")), ca.readAll()));
    if (shown.isEmpty()) {
        QVERIFY2(!result.failed(), qPrintable(WebBrowser::failureText(result)));
        QVERIFY(showsPicture(result, demoPicture()));
    } else {
        QCOMPARE(WebBrowser::failureText(result), shown.arg(proxy.port()));
    }
}

// The office proxy still set at home: nothing listens where it was.
void ProxyTest::proxyStopped()
{
    NginxServer nginx(m_site.path());
    SquidProxy proxy;
    if (!nginx.isInstalled() || !proxy.isInstalled())
        QSKIP(qPrintable(nginx.isInstalled() ? proxy.error() : nginx.error()));
    // The server does run: a loader that went around the dead proxy would show the picture and
    // fail the comparison.
    QVERIFY2(nginx.start(), qPrintable(nginx.error()));
    QVERIFY2(proxy.start(), qPrintable(proxy.error()));
    const QString proxyUrl = proxy.proxyUrl();
    // Starting squid and stopping it again gives a port that was really in use a moment ago, with
    // the address read beforehand.
    proxy.stop();

    PrivateXdgHome home;
    ProxyVariable variable("http_proxy", proxyUrl);
    WebBrowserLoader loader;
    const PageResult result = loadOnce(loader, serverRequest(nginx.url(QStringLiteral("/anzeige.gif"))));
    QCOMPARE(WebBrowser::failureText(result), QStringLiteral("Der Proxy 127.0.0.1:%1 ist nicht erreichbar.").arg(proxy.port()));
}

QTEST_GUILESS_MAIN(ProxyTest)
#include "ProxyTest.moc"
