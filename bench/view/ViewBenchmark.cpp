// Time from navigate() to the picture painted, online against a loopback
// server and offline from the disk cache, as medians, followed by the
// longest stall and peak memory for hostile answers beside the picture's
// own; with --soak, the process's memory over a thousand navigations in each
// mode. Prints figures and asserts nothing.
//
//   bench_view [--runs N] [--no-hostile]
//   bench_view --soak [--navigations N] [--seconds S]

#include "HostileBenchmark.h"
#include "HttpTestServer.h"
#include "ProcessMemory.h"
#include "WebBrowser.h"

#include <QApplication>
#include <QCommandLineParser>
#include <QElapsedTimer>
#include <QEvent>
#include <QEventLoop>
#include <QFile>
#include <QTemporaryDir>
#include <QTimer>

#include <algorithm>
#include <cstdio>
#include <functional>
#include <iterator>

namespace {

// Stops the clock once the view has put up a document and a paint of it has
// been carried out, whichever widget inside the view that paint went to.
class PaintClock : public QObject {
public:
    explicit PaintClock(WebBrowser* view)
        : m_view(view)
    {
        connect(view, &WebBrowser::documentShown, this, [this] { m_shown = true; });
        qApp->installEventFilter(this);
    }

    // Milliseconds from start() to the first paint after documentShown(), or
    // -1 when nothing showed within ten seconds.
    double measure(const std::function<void()>& start)
    {
        m_shown = false;
        m_painted = false;
        QEventLoop loop;
        m_loop = &loop;
        QTimer::singleShot(10000, &loop, &QEventLoop::quit);
        m_clock.start();
        start();
        if (!m_painted)
            loop.exec();
        m_loop = nullptr;
        return m_painted ? m_elapsedNs / 1e6 : -1;
    }

protected:
    bool eventFilter(QObject* watched, QEvent* event) override
    {
        if (event->type() == QEvent::Paint && m_shown && !m_painted && watched->isWidgetType()
            && (watched == m_view || m_view->isAncestorOf(static_cast<QWidget*>(watched)))) {
            // Read the clock once this paint has been handled.
            QMetaObject::invokeMethod(this, [this] {
                if (m_painted)
                    return;
                m_elapsedNs = m_clock.nsecsElapsed();
                m_painted = true;
                if (m_loop)
                    m_loop->quit();
            }, Qt::QueuedConnection);
        }
        return false;
    }

private:
    WebBrowser* m_view;
    QEventLoop* m_loop = nullptr;
    QElapsedTimer m_clock;
    qint64 m_elapsedNs = 0;
    bool m_shown = false;
    bool m_painted = false;
};

struct Figures {
    double median = 0, low = 0, high = 0;
    int failures = 0;
};

Figures summarise(QList<double> samples)
{
    Figures figures;
    figures.failures = int(std::count(samples.cbegin(), samples.cend(), -1.0));
    samples.removeAll(-1.0);
    if (samples.isEmpty())
        return figures;
    std::sort(samples.begin(), samples.end());
    const auto at = [&samples](double share) { return samples.at(qMin(samples.size() - 1, qsizetype(share * samples.size()))); };
    figures.median = samples.size() % 2 ? samples.at(samples.size() / 2)
                                        : (samples.at(samples.size() / 2 - 1) + samples.at(samples.size() / 2)) / 2;
    figures.low = at(0.1);
    figures.high = at(0.9);
    return figures;
}

void printRow(const char* name, int runs, const Figures& figures)
{
    std::printf("%-34s %5d %9.2f %9.2f %9.2f", name, runs, figures.median, figures.low, figures.high);
    if (figures.failures)
        std::printf("   (%d not shown)", figures.failures);
    std::printf("\n");
}

void runTimings(WebBrowser& view, const HttpTestServer& server, int runs)
{
    PaintClock clock(&view);
    const QString picture = server.url(QStringLiteral("/Bilder/anzeige.gif")).toString();

    std::printf("navigate() to picture painted, milliseconds\n");
    std::printf("%-34s %5s %9s %9s %9s\n", "", "runs", "median", "p10", "p90");
    const double cold = clock.measure([&] { view.navigate(picture); });
    printRow("online, first load of the process", 1, summarise({cold}));

    QList<double> samples;
    for (int i = 0; i < runs; ++i)
        samples.append(clock.measure([&] { view.navigate(picture + QStringLiteral("?run=%1").arg(i)); }));
    printRow("online, new picture (200)", runs, summarise(samples));

    samples.clear();
    for (int i = 0; i < runs; ++i)
        samples.append(clock.measure([&] { view.navigate(picture); }));
    printRow("online, unchanged (304)", runs, summarise(samples));

    view.setOffline(true);
    samples.clear();
    for (int i = 0; i < runs; ++i)
        samples.append(clock.measure([&] { view.navigate(picture); }));
    printRow("offline, from the cache", runs, summarise(samples));
    view.setOffline(false);
}

// Navigates from the main event loop, as the program does: each navigation
// either waits for its page or is abandoned by the next one right away.
class Soak : public QObject {
public:
    Soak(WebBrowser* view, HttpTestServer* server, int navigations, int seconds)
        : m_view(view)
        , m_server(server)
        , m_url(server->url(QStringLiteral("/Bilder/anzeige.gif")).toString())
        , m_navigations(navigations)
        , m_limitMs(qint64(seconds) * 1000)
    {
        connect(view, &WebBrowser::documentShown, this, &Soak::shown);
    }

    void start()
    {
        std::printf("memory over %d navigations per phase (KiB; at most %lld s in all)\n", m_navigations, m_limitMs / 1000);
        std::printf("%-34s %10s %10s %10s %10s\n", "", "done", "RSS@10%", "RSS@end", "growth");
        m_budget.start();
        startPhase();
    }

private:
    struct Phase {
        const char* name;
        bool offline;
        bool abandon;
    };
    static constexpr Phase Phases[] = {
        {"online (304 each)", false, false},
        {"offline (cache each)", true, false},
        {"online, each abandoning the last", false, true},
    };

    const Phase& phase() const { return Phases[m_phase]; }

    void startPhase()
    {
        m_done = 0;
        m_early = 0;
        m_view->setOffline(phase().offline);
        QTimer::singleShot(0, this, &Soak::navigate);
    }

    void navigate()
    {
        const bool last = m_done + 1 >= m_navigations || m_budget.elapsed() >= m_limitMs;
        m_waiting = !phase().abandon || last;
        // The server's log of requests would grow with the run and blur the figure.
        m_server->clearRequests();
        m_view->navigate(m_url);
        ++m_done;
        if (m_done == qMax(1, m_navigations / 10))
            m_early = ProcessMemory::now().residentKiB;
        if (!m_waiting)
            QTimer::singleShot(0, this, &Soak::navigate);
    }

    void shown()
    {
        if (!m_waiting)
            return;
        m_waiting = false;
        // From a fresh pass of the event loop, so that whatever the last load
        // left for deletion is gone before the next one starts.
        const bool phaseOver = m_done >= m_navigations || m_budget.elapsed() >= m_limitMs;
        QTimer::singleShot(0, this, phaseOver ? &Soak::endPhase : &Soak::navigate);
    }

    void endPhase()
    {
        const qint64 late = ProcessMemory::now().residentKiB;
        std::printf("%-34s %10d %10lld %10lld %+10lld\n", phase().name, m_done, m_early, late, late - m_early);
        if (++m_phase < int(std::size(Phases))) {
            startPhase();
            return;
        }
        const auto [rss, peak] = ProcessMemory::now();
        std::printf("VmRSS %lld KiB, VmHWM %lld KiB after %.1f s\n", rss, peak, m_budget.elapsed() / 1000.0);
        QCoreApplication::quit();
    }

    WebBrowser* m_view;
    HttpTestServer* m_server;
    QString m_url;
    int m_navigations;
    qint64 m_limitMs;
    QElapsedTimer m_budget;
    int m_phase = 0;
    int m_done = 0;
    qint64 m_early = 0;
    bool m_waiting = false;
};

} // namespace

int main(int argc, char** argv)
{
    // Nothing here needs a screen.
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    // One hostile case, in a child process of the table below.
    if (argc > 1 && QByteArray(argv[1]) == "--hostile-case") {
        QTemporaryDir cacheHome;
        qputenv("XDG_CACHE_HOME", QFile::encodeName(cacheHome.path()));
        return measureHostileCase(app.arguments().mid(2));
    }

    QCommandLineParser parser;
    parser.addHelpOption();
    const QCommandLineOption runsOption(QStringLiteral("runs"), QStringLiteral("Timed runs per case."), QStringLiteral("N"), QStringLiteral("50"));
    const QCommandLineOption soakOption(QStringLiteral("soak"), QStringLiteral("Measure memory over many navigations instead."));
    const QCommandLineOption navigationsOption(QStringLiteral("navigations"), QStringLiteral("Navigations per soak phase."), QStringLiteral("N"), QStringLiteral("1000"));
    const QCommandLineOption secondsOption(QStringLiteral("seconds"), QStringLiteral("Time limit of the soak."), QStringLiteral("S"), QStringLiteral("120"));
    const QCommandLineOption noHostileOption(QStringLiteral("no-hostile"), QStringLiteral("Leave out the hostile answers."));
    const QCommandLineOption casesOption(QStringLiteral("cases"), QStringLiteral("Only the hostile answers whose name contains this."), QStringLiteral("TEXT"));
    const QCommandLineOption hostileOnlyOption(QStringLiteral("hostile-only"), QStringLiteral("Only the hostile answers."));
    parser.addOptions({runsOption, soakOption, navigationsOption, secondsOption, noHostileOption, casesOption, hostileOnlyOption});
    parser.process(app);

    // A cache of its own, so runs neither see nor leave anything in the user's.
    QTemporaryDir cacheHome;
    qputenv("XDG_CACHE_HOME", QFile::encodeName(cacheHome.path()));

    QFile pictureFile(QStringLiteral(DEMO_PICTURE));
    if (!pictureFile.open(QIODevice::ReadOnly)) {
        std::fprintf(stderr, "cannot read %s\n", DEMO_PICTURE);
        return 1;
    }
    HttpTestServer server;
    if (!server.listen()) {
        std::fprintf(stderr, "cannot listen on 127.0.0.1\n");
        return 1;
    }
    server.setRoute("/Bilder/anzeige.gif", HttpTestResponse::ok("image/gif", pictureFile.readAll())
                                               .withHeader("ETag", "\"1\"")
                                               .withHeader("Last-Modified", HttpTestServer::httpDate(QDateTime::currentDateTimeUtc().addDays(-1))));

    WebBrowser view;
    view.resize(110, 286);
    view.show();

    if (parser.isSet(soakOption)) {
        Soak soak(&view, &server, qMax(1, parser.value(navigationsOption).toInt()), qMax(1, parser.value(secondsOption).toInt()));
        QTimer::singleShot(0, &soak, &Soak::start);
        return app.exec();
    }
    if (!parser.isSet(hostileOnlyOption)) {
        runTimings(view, server, qMax(1, parser.value(runsOption).toInt()));
        if (parser.isSet(noHostileOption))
            return 0;
        std::printf("\n");
        std::fflush(stdout);
    }
    return runHostileTable(QCoreApplication::applicationFilePath(), QStringLiteral(DEMO_PICTURE), parser.value(casesOption));
}
