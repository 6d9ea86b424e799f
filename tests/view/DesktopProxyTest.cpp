// The proxy set only in the desktop's settings, as GNOME keeps them: by hand,
// with a login too, and as a PAC script served on 127.0.0.1, each reaching a
// campaign name that only the proxy can resolve; and a PAC script that never returns,
// which neither Offline, a newer press nor the end of the program waits for.
// libproxy reads the settings once per process, so CTest runs each test
// function in a process of its own.

#include "DesktopProxySettings.h"
#include "LoaderSupport.h"
#include "NginxServer.h"
#include "PrivateXdgHome.h"
#include "SquidProxy.h"
#include "WebBrowser.h"

#include <QFile>
#include <QTemporaryDir>

namespace {

PageRequest request(const QUrl& url, int headersMs = 10000)
{
    PageRequest request;
    request.url = url;
    request.limits = {headersMs, headersMs, 2 * headersMs};
    return request;
}

bool writeFile(const QString& path, const QByteArray& contents)
{
    QFile file(path);
    return file.open(QIODevice::WriteOnly) && file.write(contents) == contents.size();
}

} // namespace

class DesktopProxyTest : public QObject {
    Q_OBJECT

private slots:
    void initTestCase();
    void manualProxy();
    void manualProxyWithLogin();
    void pacScript();
    void hangingPacScript();

private:
    bool startServers();

    QTemporaryDir m_site;
    PrivateXdgHome m_home;
    std::unique_ptr<NginxServer> m_nginx;
    std::unique_ptr<SquidProxy> m_proxy;
};

void DesktopProxyTest::initTestCase()
{
    qRegisterMetaType<PageResult>();
    for (const char* name : {"http_proxy", "https_proxy", "HTTPS_PROXY", "all_proxy", "ALL_PROXY", "no_proxy", "NO_PROXY"})
        qunsetenv(name);
    QVERIFY(writeFile(m_site.filePath(QStringLiteral("anzeige.gif")), demoPicture()));
    m_nginx = std::make_unique<NginxServer>(m_site.path());
    m_proxy = std::make_unique<SquidProxy>();
    if (!m_nginx->isInstalled() || !m_proxy->isInstalled())
        QSKIP(qPrintable(m_nginx->isInstalled() ? m_proxy->error() : m_nginx->error()));
    QVERIFY2(m_nginx->start(), qPrintable(m_nginx->error()));
    QVERIFY2(m_proxy->start(), qPrintable(m_proxy->error()));
}

void DesktopProxyTest::manualProxy()
{
    QVERIFY(DesktopProxySettings::setManual(QStringLiteral("127.0.0.1"), m_proxy->port()));
    WebBrowserLoader loader;
    const PageResult result = loadOnce(loader, request(m_nginx->url(QStringLiteral("/anzeige.gif"), QStringLiteral("campaign.test"))));
    QVERIFY2(!result.failed(), qPrintable(WebBrowser::failureText(result)));
    QVERIFY(showsPicture(result, demoPicture()));
}

// GNOME keeps the login beside the proxy; it reaches the proxy percent-encoded.
void DesktopProxyTest::manualProxyWithLogin()
{
    SquidProxy proxy;
    proxy.requireLogin(SquidProxy::Login::Digest, QStringLiteral("anna"), QStringLiteral("g:h@i/j%k"));
    QVERIFY2(proxy.start(), qPrintable(proxy.error()));
    QVERIFY(DesktopProxySettings::setManual(QStringLiteral("127.0.0.1"), proxy.port(), QStringLiteral("anna"), QStringLiteral("g:h@i/j%k")));
    WebBrowserLoader loader;
    const PageResult result = loadOnce(loader, request(m_nginx->url(QStringLiteral("/anzeige.gif"), QStringLiteral("campaign.test"))));
    QVERIFY2(!result.failed(), qPrintable(WebBrowser::failureText(result)));
    QVERIFY(showsPicture(result, demoPicture()));
}

// The script sends the campaign through the proxy and its own server directly.
void DesktopProxyTest::pacScript()
{
    const QByteArray script = "function FindProxyForURL(url, host) {\n"
                              "    if (host == \"campaign.test\") return \"PROXY 127.0.0.1:" + QByteArray::number(m_proxy->port()) + "\";\n"
                              "    return \"DIRECT\";\n}\n";
    QVERIFY(writeFile(m_site.filePath(QStringLiteral("proxy.pac")), script));
    QVERIFY(DesktopProxySettings::setAutomatic(m_nginx->url(QStringLiteral("/proxy.pac"))));
    WebBrowserLoader loader;
    const PageResult result = loadOnce(loader, request(m_nginx->url(QStringLiteral("/anzeige.gif"), QStringLiteral("campaign.test"))));
    QVERIFY2(!result.failed(), qPrintable(WebBrowser::failureText(result)));
    QVERIFY(showsPicture(result, demoPicture()));
    QTRY_VERIFY(m_nginx->requestLog().contains(QStringLiteral("GET /proxy.pac 200")));
}

void DesktopProxyTest::hangingPacScript()
{
    QVERIFY(writeFile(m_site.filePath(QStringLiteral("hang.pac")), "function FindProxyForURL(url, host) { for (;;) {} }\n"));
    QVERIFY(DesktopProxySettings::setAutomatic(m_nginx->url(QStringLiteral("/hang.pac"))));
    const QUrl picture = m_nginx->url(QStringLiteral("/anzeige.gif"), QStringLiteral("campaign.test"));

    // Within the load's limit the page says what hangs; the hung script
    // holds one thread, however many loads ask after it.
    {
        WebBrowserLoader loader;
        const PageResult result = loadOnce(loader, request(picture, 1000));
        QCOMPARE(WebBrowser::failureText(result), QStringLiteral("Die Proxy-Einstellungen des Systems konnten nicht gelesen werden."));
        const int threads = threadCount();
        for (int load = 0; load < 6; ++load)
            QCOMPARE(loadOnce(loader, request(picture, 100)).failure, PageResult::Failure::ProxySettingsNotAnswering);
        QCOMPARE(threadCount(), threads);
    }
    // With a limit far beyond the test's own time-out, Offline and a newer
    // press are answered at once, and the loader closes without waiting.
    auto loader = std::make_unique<WebBrowserLoader>();
    QSignalSpy finished(loader.get(), &WebBrowserLoader::finished);
    for (int press = 0; press < 3 * 4; ++press)
        loader->load(request(picture, 3600 * 1000));
    PageRequest offline = request(picture);
    offline.offline = true;
    loader->load(offline);
    QVERIFY(finished.wait());
    QCOMPARE(finished.size(), 1);
    QCOMPARE(finished.constFirst().constFirst().value<PageResult>().failure, PageResult::Failure::NotAvailableOffline);
    loader->load(request(picture, 3600 * 1000));
    loader.reset();
}

int main(int argc, char** argv)
{
    QCoreApplication application(argc, argv);
    DesktopProxyTest test;
    return QTest::qExec(&test, argc, argv);
}

#include "DesktopProxyTest.moc"
