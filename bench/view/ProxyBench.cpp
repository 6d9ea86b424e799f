// Press to picture shown, directly and through a squid proxy set three ways:
// in http_proxy, in the desktop's settings by hand, and as a PAC script
// there. The desktop's settings are read once per process, so each way runs
// in a child process of its own. Prints figures and asserts nothing.
//
//   bench_proxy [--runs N]

#include "DesktopProxySettings.h"
#include "NginxServer.h"
#include "PrivateXdgHome.h"
#include "SquidProxy.h"
#include "WebBrowser.h"

#include <QApplication>
#include <QCommandLineParser>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>
#include <QTimer>

#include <algorithm>
#include <cstdio>

namespace {

// Milliseconds from navigate() to documentShown(), -1 when nothing showed
// within ten seconds.
double pressToPicture(WebBrowser& view, const QString& url)
{
    QEventLoop loop;
    bool shown = false;
    const QMetaObject::Connection connection = QObject::connect(&view, &WebBrowser::documentShown, &loop, [&] {
        shown = true;
        loop.quit();
    });
    // The loop is the timer's context, so a timer left over from a picture that showed early dies
    // with the loop at return.
    QTimer::singleShot(10000, &loop, &QEventLoop::quit);
    QElapsedTimer clock;
    clock.start();
    view.navigate(url);
    // The signal may arrive while navigate() is still running. A quit() before exec() has no
    // effect, so entering the loop then would wait out the full ten seconds.
    if (!shown)
        loop.exec();
    QObject::disconnect(connection);
    return shown ? clock.nsecsElapsed() / 1e6 : -1;
}

int child(const QString& way, const QString& picture, quint16 proxyPort, const QString& pac, int runs)
{
    // The proxy must be in place before the view makes its first request. "direct" matches no
    // branch and changes nothing; settings that cannot be applied end the child before it prints a
    // row.
    if (way == QLatin1String("variable"))
        qputenv("http_proxy", QStringLiteral("http://127.0.0.1:%1").arg(proxyPort).toLatin1());
    else if (way == QLatin1String("desktop") && !DesktopProxySettings::setManual(QStringLiteral("127.0.0.1"), proxyPort))
        return 1;
    else if (way == QLatin1String("pac") && !DesktopProxySettings::setAutomatic(QUrl(pac)))
        return 1;
    WebBrowser view;
    view.resize(286, 86);
    view.show();
    // Timed apart from the samples, because the first load also bears the process's one-time
    // costs. Its query, like the run number below, makes a URL this process has not loaded yet.
    const double first = pressToPicture(view, picture + QStringLiteral("?first"));
    QList<double> samples;
    for (int run = 0; run < runs; ++run)
        samples.append(pressToPicture(view, picture + QStringLiteral("?run=%1").arg(run)));
    // Failures go before sorting, or the -1 values would pull the low figures down. The exact
    // comparison holds because pressToPicture() returns that very constant.
    const qsizetype failures = samples.removeAll(-1.0);
    std::sort(samples.begin(), samples.end());
    // Picks a sample by rank without interpolating: of 40 samples, 0.1, 0.5 and 0.9 give indexes
    // 4, 20 and 36. With no samples left it gives -1.
    const auto at = [&samples](double share) {
        return samples.isEmpty() ? -1.0 : samples.at(qMin(samples.size() - 1, qsizetype(share * samples.size())));
    };
    // The order and widths here must match the heading that the parent prints in main().
    std::printf("%-34s %5d %9.2f %9.2f %9.2f %9.2f", qPrintable(way), runs, first, at(0.5), at(0.1), at(0.9));
    if (failures)
        std::printf("   (%lld not shown)", static_cast<long long>(failures));
    std::printf("\n");
    return 0;
}

} // namespace

int main(int argc, char** argv)
{
    // Children pass through here too, so "variable" sets http_proxy only afterwards, in child().
    for (const char* name : {"http_proxy", "https_proxy", "HTTPS_PROXY", "all_proxy", "ALL_PROXY", "no_proxy", "NO_PROXY"})
        qunsetenv(name);
    PrivateXdgHome home;
    // Must precede QApplication, which chooses its platform plugin when constructed.
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication application(argc, argv);
    QCommandLineParser parser;
    const QCommandLineOption runsOption(QStringLiteral("runs"), QStringLiteral("loads per way"), QStringLiteral("N"), QStringLiteral("40"));
    const QCommandLineOption childOption(QStringLiteral("child"), QStringLiteral("internal"), QStringLiteral("way"));
    const QCommandLineOption pictureOption(QStringLiteral("picture"), QStringLiteral("internal"), QStringLiteral("url"));
    const QCommandLineOption proxyOption(QStringLiteral("proxy-port"), QStringLiteral("internal"), QStringLiteral("port"));
    const QCommandLineOption pacOption(QStringLiteral("pac"), QStringLiteral("internal"), QStringLiteral("url"));
    parser.addOptions({runsOption, childOption, pictureOption, proxyOption, pacOption});
    parser.process(application);
    // Text that is not a number converts to 0 and so becomes one run, as do zero and negative
    // counts.
    const int runs = qMax(1, parser.value(runsOption).toInt());
    // A child leaves before any server is started; it uses the parent's, through the URLs and port
    // passed to it.
    if (parser.isSet(childOption))
        return child(parser.value(childOption), parser.value(pictureOption), parser.value(proxyOption).toUShort(),
                     parser.value(pacOption), runs);

    // Declared before the servers, so it is destroyed after them.
    QTemporaryDir site;
    QFile::copy(QStringLiteral(DEMO_PICTURE), site.filePath(QStringLiteral("anzeige.gif")));
    NginxServer nginx(site.path());
    SquidProxy proxy;
    if (!nginx.start() || !proxy.start()) {
        std::fprintf(stderr, "bench_proxy: %s\n", qPrintable(nginx.error() + proxy.error()));
        return 0;
    }
    // Written only now because the proxy's port is needed in its text.
    QFile script(site.filePath(QStringLiteral("proxy.pac")));
    if (script.open(QIODevice::WriteOnly))
        script.write("function FindProxyForURL(url, host) { return \"PROXY 127.0.0.1:" + QByteArray::number(proxy.port()) + "\"; }\n");
    // Closing flushes the script to disk before a child can ask for it.
    script.close();

    std::printf("press to picture shown through a proxy (squid on 127.0.0.1), milliseconds\n");
    std::printf("%-34s %5s %9s %9s %9s %9s\n", "", "runs", "first", "median", "p10", "p90");
    // Children write to the same output, so a heading still buffered here could land below their
    // rows.
    std::fflush(stdout);
    for (const char* way : {"direct", "variable", "desktop", "pac"}) {
        // Directly, the name must resolve here; through the proxy, only there.
        const QString host = QLatin1String(way) == QLatin1String("direct") ? QStringLiteral("127.0.0.1") : QStringLiteral("campaign.test");
        QProcess run;
        run.setProcessChannelMode(QProcess::ForwardedChannels);
        run.start(QCoreApplication::applicationFilePath(),
                  {QStringLiteral("--child"), QLatin1String(way), QStringLiteral("--runs"), QString::number(runs),
                   QStringLiteral("--picture"), nginx.url(QStringLiteral("/anzeige.gif"), host).toString(),
                   QStringLiteral("--proxy-port"), QString::number(proxy.port()), QStringLiteral("--pac"),
                   nginx.url(QStringLiteral("/proxy.pac")).toString()});
        // One child at a time keeps rows in order and loads from competing. The wait is unlimited
        // because 41 loads of up to ten seconds can take 410 seconds, far beyond the default of
        // 30.
        run.waitForFinished(-1);
    }
    return 0;
}
