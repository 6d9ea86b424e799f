// Name lookups through a resolver of the test's own (dnsmasq) in a private
// network: a name that does not exist, a resolver that drops AAAA questions,
// one that never answers, a proxy whose name does not exist and a proxy
// address that drops packets. Each page says what failed, a dropped AAAA
// question still gives the picture well within the limit for connection and
// headers, a lookup that never ends holds neither Offline nor the end, and
// lookups that never end pile up only to a bound.
// Needs root; CI runs as root, so there a missing network fails.

#include "Dnsmasq.h"
#include "LoaderSupport.h"
#include "NameLookup.h"
#include "NginxServer.h"
#include "PrivateNetworkTest.h"
#include "PrivateXdgHome.h"
#include "WebBrowser.h"

#include <QElapsedTimer>
#include <QFile>
#include <QTemporaryDir>

#include <future>

Q_DECLARE_METATYPE(Dnsmasq::Dropped)

namespace {

PageRequest request(const QUrl& url, int limitMs)
{
    PageRequest request;
    request.url = url;
    request.limits = {limitMs, limitMs, limitMs};
    return request;
}

} // namespace

class ResolverTest : public QObject {
    Q_OBJECT
public:
    ResolverTest(bool entered, const QString& why)
        : m_entered(entered)
        , m_why(why)
    {
    }

private slots:
    void initTestCase();
    void lookups_data();
    void lookups();
    void lookupThatNeverEnds();
    void cancelWakesAHungLookup();
    void hungLookupsAreBounded();

private:
    bool m_entered;
    QString m_why;
    QTemporaryDir m_site;
    std::unique_ptr<NginxServer> m_nginx;
    std::unique_ptr<Dnsmasq> m_dnsmasq;
};

void ResolverTest::initTestCase()
{
    REQUIRE_PRIVATE_NETWORK(m_entered, m_why);
    qRegisterMetaType<PageResult>();
    for (const char* name : {"http_proxy", "https_proxy", "HTTPS_PROXY", "all_proxy", "ALL_PROXY", "no_proxy", "NO_PROXY"})
        qunsetenv(name);
    QVERIFY(QFile::copy(QStringLiteral(DEMO_PICTURE), m_site.filePath(QStringLiteral("anzeige.gif"))));
    m_nginx = std::make_unique<NginxServer>(m_site.path());
    m_dnsmasq = std::make_unique<Dnsmasq>(QStringList{QStringLiteral("campaign.test,127.0.0.1")});
    if (!m_nginx->isInstalled() || !m_dnsmasq->isInstalled())
        QSKIP(qPrintable(m_nginx->isInstalled() ? m_dnsmasq->error() : m_nginx->error()));
    QVERIFY2(m_nginx->start(), qPrintable(m_nginx->error()));
    QVERIFY2(m_dnsmasq->start(), qPrintable(m_dnsmasq->error()));
    QString why;
    QVERIFY2(m_dnsmasq->becomeResolver(&why), qPrintable(why));
    QVERIFY2(PrivateNetwork::dropIpv6Loopback(m_nginx->port(), &why), qPrintable(why));
}

void ResolverTest::lookups_data()
{
    QTest::addColumn<QString>("host");
    QTest::addColumn<Dnsmasq::Dropped>("dropped");
    QTest::addColumn<QString>("proxy"); // %1: the server's port
    QTest::addColumn<QString>("shown"); // empty: the picture; %1: the server's port
    QTest::newRow("found") << "campaign.test" << Dnsmasq::Dropped::Nothing << QString() << QString();
    QTest::newRow("AAAA questions dropped") << "campaign.test" << Dnsmasq::Dropped::AaaaQuestionsFor << QString() << QString();
    QTest::newRow("no such name") << "missing.test" << Dnsmasq::Dropped::Nothing << QString()
                                  << QStringLiteral("Der Server missing.test:%1 wurde nicht gefunden.");
    QTest::newRow("resolver silent") << "campaign.test" << Dnsmasq::Dropped::Everything << QString()
                                     << QStringLiteral("Die Adresse des Servers campaign.test:%1 konnte nicht ermittelt werden.");
    QTest::newRow("proxy name unknown") << "campaign.test" << Dnsmasq::Dropped::Nothing << QStringLiteral("http://proxy.missing.test:3128")
                                        << QStringLiteral("Der Proxy proxy.missing.test:3128 wurde nicht gefunden.");
    QTest::newRow("proxy drops packets") << "campaign.test" << Dnsmasq::Dropped::Nothing << QStringLiteral("http://[::1]:%1")
                                         << QStringLiteral("Der Proxy [::1]:%1 antwortet nicht.");
}

void ResolverTest::lookups()
{
    QFETCH(QString, host);
    QFETCH(Dnsmasq::Dropped, dropped);
    QFETCH(QString, proxy);
    QFETCH(QString, shown);
    QString why;
    QVERIFY2(m_dnsmasq->dropQuestions(dropped, host.toLatin1(), &why), qPrintable(why));
    const QString port = QString::number(m_nginx->port());
    if (!proxy.isEmpty())
        qputenv("http_proxy", QString(proxy).replace(QLatin1String("%1"), port).toLatin1());
    PrivateXdgHome home;
    WebBrowserLoader loader;
    QElapsedTimer clock;
    clock.start();
    // The whole load, lookup included, within this: far below the system
    // resolver's own time-outs (5 s a question, and again), well above what
    // a lookup through dnsmasq takes.
    const PageResult result = loadOnce(loader, request(m_nginx->url(QStringLiteral("/anzeige.gif"), host), 3000));
    qInfo("%s: %lld ms", QTest::currentDataTag(), clock.elapsed());
    qunsetenv("http_proxy");
    QVERIFY(m_dnsmasq->dropQuestions(Dnsmasq::Dropped::Nothing, {}, &why));
    if (shown.isEmpty()) {
        QVERIFY2(!result.failed(), qPrintable(WebBrowser::failureText(result)));
        QCOMPARE(result.kind, PageResult::Kind::Picture);
    } else {
        QCOMPARE(WebBrowser::failureText(result), shown.replace(QLatin1String("%1"), port));
    }
}

// With limits far beyond the test's own time-out, Offline and a newer press
// are answered at once, and the loader closes without waiting.
void ResolverTest::lookupThatNeverEnds()
{
    QString why;
    QVERIFY2(m_dnsmasq->dropQuestions(Dnsmasq::Dropped::Everything, {}, &why), qPrintable(why));
    PrivateXdgHome home;
    const QUrl picture = m_nginx->url(QStringLiteral("/anzeige.gif"), QStringLiteral("campaign.test"));
    auto loader = std::make_unique<WebBrowserLoader>();
    QSignalSpy finished(loader.get(), &WebBrowserLoader::finished);
    for (int press = 0; press < 3; ++press)
        loader->load(request(picture, 3600 * 1000));
    PageRequest offline = request(picture, 3600 * 1000);
    offline.offline = true;
    loader->load(offline);
    QVERIFY(finished.wait());
    QCOMPARE(finished.constFirst().constFirst().value<PageResult>().failure, PageResult::Failure::NotAvailableOffline);
    loader->load(request(picture, 3600 * 1000));
    loader.reset();
    QCOMPARE(finished.size(), 1);
    QVERIFY(m_dnsmasq->dropQuestions(Dnsmasq::Dropped::Nothing, {}, &why));
}

// A newer press, Offline and closing cancel a lookup that the resolver
// never answers, and the lookup gives up at once, not at the resolver's own
// time-out (5 s for each of its two tries).
void ResolverTest::cancelWakesAHungLookup()
{
    QString why;
    QVERIFY2(m_dnsmasq->dropQuestions(Dnsmasq::Dropped::Everything, {}, &why), qPrintable(why));
    const auto wakeup = std::make_shared<Wakeup>();
    std::atomic_bool cancelled = false;
    auto lookup = std::async(std::launch::async, [&] {
        return NameLookup::run("campaign.test", std::chrono::steady_clock::now() + std::chrono::hours(1), cancelled, wakeup);
    });
    QVERIFY(lookup.wait_for(std::chrono::milliseconds(200)) == std::future_status::timeout);
    cancelled = true;
    wakeup->notify();
    QVERIFY(lookup.wait_for(std::chrono::seconds(5)) == std::future_status::ready);
    QCOMPARE(lookup.get().result, NameLookup::Result::Cancelled);
    QVERIFY(m_dnsmasq->dropQuestions(Dnsmasq::Dropped::Nothing, {}, &why));
}

// Lookups that never end pile up to a bound, however many presses ask,
// and lookups that did end make no room beyond it.
void ResolverTest::hungLookupsAreBounded()
{
    PrivateXdgHome home;
    WebBrowserLoader loader;
    for (int load = 0; load < 4; ++load)
        QCOMPARE(loadOnce(loader, request(m_nginx->url(QStringLiteral("/anzeige.gif"), QStringLiteral("missing.test")), 3000)).failure,
                 PageResult::Failure::NameNotFound);
    // The loader's own thread and the one that asks the desktop are up now.
    const int before = threadCount();
    QString why;
    QVERIFY2(m_dnsmasq->dropQuestions(Dnsmasq::Dropped::Everything, {}, &why), qPrintable(why));
    const QUrl picture = m_nginx->url(QStringLiteral("/anzeige.gif"), QStringLiteral("campaign.test"));
    for (int load = 0; load < NameLookup::MaximumThreads; ++load)
        QCOMPARE(loadOnce(loader, request(picture, 100)).failure, PageResult::Failure::NameNotAnswering);
    QVERIFY2(threadCount() - before <= NameLookup::MaximumThreads, qPrintable(QString::number(threadCount() - before)));
    // Once the resolver answers again and the hung lookups end (at the
    // system resolver's own time-out), names resolve again.
    QVERIFY(m_dnsmasq->dropQuestions(Dnsmasq::Dropped::Nothing, {}, &why));
    QTRY_VERIFY_WITH_TIMEOUT(!loadOnce(loader, request(picture, 3000)).failed(), 60000);
}

int main(int argc, char** argv)
{
    return PrivateNetwork::runTest<ResolverTest>(argc, argv);
}

#include "ResolverTest.moc"
