// Which proxy a load goes through, as rows: the environment read as libcurl
// reads it, no_proxy's names and networks, the desktop's answers, and the
// proxy's name as the page shows it.

#include "ProxyChoice.h"

#include <QMap>
#include <QTest>

using Variables = QMap<QByteArray, QByteArray>;

class ProxyChoiceTest : public QObject {
    Q_OBJECT

private slots:
    void environment_data();
    void environment();
    void exemptHosts_data();
    void exemptHosts();
    void desktopAnswers_data();
    void desktopAnswers();
    void displayName_data();
    void displayName();
};

void ProxyChoiceTest::environment_data()
{
    QTest::addColumn<QString>("url");
    QTest::addColumn<Variables>("variables");
    QTest::addColumn<bool>("decides");
    QTest::addColumn<QByteArray>("proxy");
    const QByteArray p = "http://p:3128";
    QTest::newRow("nothing set: the desktop decides") << "http://a.test/" << Variables{} << false << QByteArray();
    QTest::newRow("http_proxy") << "http://a.test/" << Variables{{"http_proxy", p}} << true << p;
    QTest::newRow("HTTP_PROXY is not read") << "http://a.test/" << Variables{{"HTTP_PROXY", p}} << false << QByteArray();
    QTest::newRow("HTTPS_PROXY is") << "https://a.test/" << Variables{{"HTTPS_PROXY", p}} << true << p;
    QTest::newRow("https_proxy before HTTPS_PROXY") << "https://a.test/"
                                                     << Variables{{"https_proxy", p}, {"HTTPS_PROXY", "http://q"}} << true << p;
    QTest::newRow("http_proxy is not for https") << "https://a.test/" << Variables{{"http_proxy", p}} << false << QByteArray();
    QTest::newRow("all_proxy for either") << "https://a.test/" << Variables{{"all_proxy", p}} << true << p;
    QTest::newRow("scheme's own before all_proxy") << "http://a.test/" << Variables{{"all_proxy", "http://q"}, {"http_proxy", p}}
                                                   << true << p;
    QTest::newRow("ALL_PROXY") << "http://a.test/" << Variables{{"ALL_PROXY", p}} << true << p;
    QTest::newRow("empty is unset") << "http://a.test/" << Variables{{"http_proxy", ""}} << false << QByteArray();
    QTest::newRow("no_proxy: directly") << "http://www.a.test/" << Variables{{"http_proxy", p}, {"no_proxy", "a.test"}} << true
                                        << QByteArray();
    QTest::newRow("NO_PROXY") << "http://a.test/" << Variables{{"http_proxy", p}, {"NO_PROXY", "*"}} << true << QByteArray();
    QTest::newRow("no_proxy of another name") << "http://a.test/" << Variables{{"http_proxy", p}, {"no_proxy", "b.test"}} << true << p;
}

void ProxyChoiceTest::environment()
{
    QFETCH(QString, url);
    QFETCH(Variables, variables);
    QFETCH(bool, decides);
    QFETCH(QByteArray, proxy);
    const std::optional<QByteArray> chosen
        = ProxyChoice::fromEnvironment(QUrl(url), [&](const char* name) { return variables.value(name); });
    QCOMPARE(chosen.has_value(), decides);
    if (decides)
        QCOMPARE(*chosen, proxy);
}

void ProxyChoiceTest::exemptHosts_data()
{
    QTest::addColumn<QString>("host");
    QTest::addColumn<QByteArray>("noProxy");
    QTest::addColumn<bool>("exempt");
    QTest::newRow("same name") << "a.test" << QByteArray("a.test") << true;
    QTest::newRow("case") << "A.Test" << QByteArray("a.TEST") << true;
    QTest::newRow("subdomain") << "www.a.test" << QByteArray("a.test") << true;
    QTest::newRow("leading dot") << "www.a.test" << QByteArray(".a.test") << true;
    QTest::newRow("only a suffix of the word") << "ba.test" << QByteArray("a.test") << false;
    QTest::newRow("trailing dot of host") << "a.test." << QByteArray("a.test") << true;
    QTest::newRow("list with spaces") << "c.test" << QByteArray("a.test, b.test  c.test") << true;
    QTest::newRow("star alone") << "x.test" << QByteArray(" * ") << true;
    QTest::newRow("star in a list is a name") << "x.test" << QByteArray("a.test,*") << false;
    QTest::newRow("empty") << "x.test" << QByteArray() << false;
    QTest::newRow("ipv4") << "10.1.2.3" << QByteArray("10.1.2.3") << true;
    QTest::newRow("ipv4 other") << "10.1.2.4" << QByteArray("10.1.2.3") << false;
    QTest::newRow("ipv4 network") << "10.1.2.3" << QByteArray("10.0.0.0/8") << true;
    QTest::newRow("ipv4 outside network") << "11.1.2.3" << QByteArray("10.0.0.0/8") << false;
    QTest::newRow("ipv4 /20") << "192.168.15.1" << QByteArray("192.168.0.0/20") << true;
    QTest::newRow("ipv4 past /20") << "192.168.16.1" << QByteArray("192.168.0.0/20") << false;
    QTest::newRow("ipv4 past /32 is no network") << "10.1.2.3" << QByteArray("10.1.2.3/33") << false;
    QTest::newRow("ipv6") << "::1" << QByteArray("[::1]") << true;
    QTest::newRow("ipv6 network") << "fd00::5" << QByteArray("fd00::/8") << true;
    QTest::newRow("ipv6 outside network") << "fe80::5" << QByteArray("fd00::/8") << false;
    QTest::newRow("name is no address") << "10.1.2.3" << QByteArray("a.test") << false;
}

void ProxyChoiceTest::exemptHosts()
{
    QFETCH(QString, host);
    QFETCH(QByteArray, noProxy);
    QFETCH(bool, exempt);
    QCOMPARE(ProxyChoice::isExempt(host, noProxy), exempt);
}

void ProxyChoiceTest::desktopAnswers_data()
{
    QTest::addColumn<QByteArrayList>("answers");
    QTest::addColumn<QByteArray>("proxy");
    QTest::newRow("direct") << QByteArrayList{"direct://"} << QByteArray();
    QTest::newRow("none") << QByteArrayList{} << QByteArray();
    QTest::newRow("http") << QByteArrayList{"http://p:8080", "direct://"} << QByteArray("http://p:8080");
    QTest::newRow("login kept") << QByteArrayList{"http://u%40x:p%3Aw@p:8080"} << QByteArray("http://u%40x:p%3Aw@p:8080");
    QTest::newRow("socks is version 5") << QByteArrayList{"socks://s:1080"} << QByteArray("socks5://s:1080");
    QTest::newRow("socks4a") << QByteArrayList{"socks4a://s:1080"} << QByteArray("socks4a://s:1080");
    QTest::newRow("unusable skipped") << QByteArrayList{"ftp://f:21", "junk", "https://p"} << QByteArray("https://p");
    QTest::newRow("direct first wins") << QByteArrayList{"direct://", "http://p:8080"} << QByteArray();
}

void ProxyChoiceTest::desktopAnswers()
{
    QFETCH(QByteArrayList, answers);
    QFETCH(QByteArray, proxy);
    QCOMPARE(ProxyChoice::firstUsable(answers), proxy);
}

void ProxyChoiceTest::displayName_data()
{
    QTest::addColumn<QByteArray>("proxy");
    QTest::addColumn<QByteArray>("shown");
    QTest::newRow("port") << QByteArray("http://proxy.firma.test:3128") << QByteArray("proxy.firma.test:3128");
    QTest::newRow("login left out") << QByteArray("http://user:geheim@proxy.firma.test:3128/") << QByteArray("proxy.firma.test:3128");
    QTest::newRow("no scheme") << QByteArray("proxy.firma.test:8080") << QByteArray("proxy.firma.test:8080");
    QTest::newRow("no port") << QByteArray("socks5://s.test") << QByteArray("s.test");
    QTest::newRow("ipv6") << QByteArray("http://[fd00::1]:3128") << QByteArray("[fd00::1]:3128");
}

void ProxyChoiceTest::displayName()
{
    QFETCH(QByteArray, proxy);
    QFETCH(QByteArray, shown);
    QCOMPARE(ProxyChoice::displayName(proxy), shown);
}

QTEST_GUILESS_MAIN(ProxyChoiceTest)
#include "ProxyChoiceTest.moc"
