/*
 * Serves a list of awkward HTTP answers from a local server and tabulates what each one costs a
 * WebBrowser view in time and memory. runHostileTable is the parent's side: it builds the answers,
 * gives each a route, starts the program once per case and turns the child's output into a table
 * row. measureHostileCase is the child's side: it loads a harmless page first, takes its
 * baselines, loads the case, watches the process afterwards and closes the view. The two sides
 * meet in one line of eight tab-separated fields on standard output, whose order and units must
 * change on both sides together.
 */
#include "HostileBenchmark.h"

#include "HttpTestServer.h"
#include "TestImages.h"
#include "WebBrowser.h"

#include <QBuffer>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QFile>
#include <QImage>
#include <QImageWriter>
#include <QProcess>
#include <QRandomGenerator>
#include <QTimer>
#include <QUrl>

#include <cstdio>
#include <ctime>
#include <functional>
#include <memory>

namespace {

// Used on both sides: the parent gives a child this long to end, and the child gives the case's
// page this long to be shown.
constexpr int ChildLimitMs = 120000;

// Reads a number from a line such as "VmRSS:   1234 kB", giving 1234, so memory fields are in KiB.
// The colon is part of the match, so a name that is only the start of a longer one is not taken.
// The result is -1 if the file or the field is missing.
qint64 statusField(const QByteArray& name)
{
    QFile status(QStringLiteral("/proc/self/status"));
    if (!status.open(QIODevice::ReadOnly))
        return -1;
    for (const QByteArray& line : status.readAll().split('\n')) {
        if (line.startsWith(name + ':'))
            return line.mid(name.size() + 1).trimmed().split(' ').constFirst().toLongLong();
    }
    return -1;
}

// CPU time of the calling thread: unlike the wall clock, not stretched when
// other processes take the cores.
qint64 cpuNs(clockid_t clock)
{
    // The clock id decides whose time is read: the thread's for the load, the whole process's for
    // the quiet period after it. Seconds and nanoseconds are joined, so 2 s and 5 ns give
    // 2000000005.
    timespec now{};
    clock_gettime(clock, &now);
    return qint64(now.tv_sec) * 1000000000 + now.tv_nsec;
}

qint64 threadCpuNs()
{
    return cpuNs(CLOCK_THREAD_CPUTIME_ID);
}

// How long the process is watched once the page is up: it should be quiet.
constexpr int QuietWatchMs = 5000;

// Lets the event loop run until done() or the limit.
void runUntil(const std::function<bool()>& done, int limitMs)
{
    // The condition is tested every millisecond from inside a nested loop, so events go on being
    // handled meanwhile. Callers are not told whether the condition or the limit ended the wait
    // and must check for themselves. A condition that is never true makes this a plain wait.
    QElapsedTimer clock;
    clock.start();
    QEventLoop loop;
    QTimer poll;
    QObject::connect(&poll, &QTimer::timeout, &loop, [&] {
        if (done() || clock.elapsed() > limitMs)
            loop.quit();
    });
    poll.start(1);
    loop.exec();
}

QByteArray png(const QImage& image)
{
    QByteArray data;
    QBuffer buffer(&data);
    buffer.open(QIODevice::WriteOnly);
    QImageWriter(&buffer, "png").write(image);
    return data;
}

QByteArray gifDeclaring(quint16 width, quint16 height)
{
    // GIF stores sizes with the low byte first: 60000 is 0xEA60 and becomes 60 EA. The size is
    // written twice, for the canvas and for the frame, in a file of 26 bytes in all. The pieces
    // with zero bytes need their explicit lengths, or they would end at the first zero.
    const QByteArray w = QByteArray(1, char(width & 0xff)) + char(width >> 8);
    const QByteArray h = QByteArray(1, char(height & 0xff)) + char(height >> 8);
    return "GIF89a" + w + h + QByteArray("\0\0\0", 3) + QByteArray("\x2c\0\0\0\0", 5) + w + h
        + QByteArray("\0\x02\0\x3b", 4);
}

// The name is both the first column of the table and what the filter is matched against. The
// deadline is handed to the child, which sets it on its view.
struct Case {
    QString name;
    HttpTestResponse response;
    int deadlineMs = 30000;
};

// The position in this list becomes the case's route. All answers are built before the first child
// starts and stay in memory while the table runs.
QList<Case> hostileCases(const QByteArray& picture)
{
    const auto html = [](const QByteArray& body) { return HttpTestResponse::ok("text/html", body); };
    const auto text = [](const QByteArray& body) { return HttpTestResponse::ok("text/plain", body); };
    const auto tables = [](int depth) {
        return QByteArray("<table><tr><td>").repeated(depth) + "Tief" + QByteArray("</td></tr></table>").repeated(depth);
    };
    const qsizetype MiB = 1024 * 1024;
    QList<Case> cases;
    cases.append({QStringLiteral("progress picture (GIF, 200)"), HttpTestResponse::ok("image/gif", picture)});
    cases.append({QStringLiteral("HTML, 20 nested tables"), html(tables(20))});
    cases.append({QStringLiteral("HTML, 30 nested tables"), html(tables(30))});
    cases.append({QStringLiteral("HTML, 3000 nested tables"), html(tables(3000))});
    cases.append({QStringLiteral("HTML, 20000 nested divs"), html(QByteArray("<div>").repeated(20000) + "Tief")});
    // Three million tags of 5 bytes are 15 MB. The tags are never closed, so the depth grows to
    // the end of the document.
    cases.append({QStringLiteral("HTML, 15 MB of nested divs"), html("Anfang" + QByteArray("<div>").repeated(3000000))});
    cases.append({QStringLiteral("text, one line of 256 KiB"), text(QByteArray(256 * 1024, 'a'))});
    cases.append({QStringLiteral("text, one line of 1 MiB"), text(QByteArray(MiB, 'a'))});
    cases.append({QStringLiteral("text, one line of 15 MB"), text(QByteArray(15000000, 'a'))});
    cases.append({QStringLiteral("text, 15 MB in short lines"), text(QByteArray("Zeile\n").repeated(2500000))});

    // Mostly one letter with a random byte now and then: compresses about
    // sixteenfold, so it passes any check on the ratio alone.
    QByteArray lowEntropy(MiB, 'a');
    // One byte in 32 is replaced, which makes 32768 random bytes in the block of 1 MiB.
    for (qsizetype i = 0; i < lowEntropy.size(); i += 32)
        lowEntropy[i] = char(QRandomGenerator::global()->bounded(256));
    const HttpTestResponse modest = HttpTestResponse::gzipped("text/plain", lowEntropy, 200);
    cases.append({QStringLiteral("gzip, %1 MB -> 200 MiB").arg(modest.body.size() / 1e6, 0, 'f', 1), modest});
    cases.append({QStringLiteral("gzip, zeros -> 200 MiB"), HttpTestResponse::gzipped("text/plain", QByteArray(MiB, '\0'), 200)});
    cases.append({QStringLiteral("gzip, zeros -> 1 GiB"), HttpTestResponse::gzipped("text/plain", QByteArray(MiB, '\0'), 1024)});

    HttpTestResponse noLength = text(QByteArray(64 * MiB, 'x'));
    noLength.sendContentLength = false;
    cases.append({QStringLiteral("64 MiB, no length"), noLength});
    HttpTestResponse chunked = text(QByteArray(64 * MiB, 'x'));
    chunked.chunked = true;
    cases.append({QStringLiteral("64 MiB, chunked"), chunked});

    HttpTestResponse trickle = text("Dieser Text kommt sehr langsam an.");
    // The text has 34 bytes, so at one byte a second it would need about 34 s, far beyond the
    // deadline of 3 s given with the case.
    trickle.trickleMs = 1000;
    cases.append({QStringLiteral("trickle, 1 byte/s (deadline 3 s)"), trickle, 3000});
    HttpTestResponse cut = HttpTestResponse::ok("image/gif", picture);
    cut.cutBodyAfter = picture.size() / 2;
    cases.append({QStringLiteral("cut before its Content-Length"), cut});
    cases.append({QStringLiteral("GIF header 60000 x 60000"), HttpTestResponse::ok("image/gif", gifDeclaring(60000, 60000))});
    cases.append({QStringLiteral("GIF cut after 300 bytes"), HttpTestResponse::ok("image/gif", picture.left(300))});

    // One colour at one bit per pixel: 16.8 million pixels, yet a very small file, so it is the
    // dimensions that stand out and not the download.
    QImage flat(4096, 4096, QImage::Format_Mono);
    flat.fill(0);
    cases.append({QStringLiteral("PNG 4096 x 4096 (refused)"), HttpTestResponse::ok("image/png", png(flat))});
    QImage noise(2048, 2048, QImage::Format_RGB32);
    for (int y = 0; y < noise.height(); ++y) {
        // RGB32 has four bytes per pixel, which is what allows a row to be written as quint32
        // values. Random pixels hardly compress, so this PNG comes to about 12 MiB (2048 * 2048 *
        // 3 bytes) and the 1024 x 1024 cut-out below to about 3 MiB.
        auto* line = reinterpret_cast<quint32*>(noise.scanLine(y));
        for (int x = 0; x < noise.width(); ++x)
            line[x] = QRandomGenerator::global()->generate();
    }
    cases.append({QStringLiteral("PNG 2048 x 2048 noise (refused)"), HttpTestResponse::ok("image/png", png(noise))});
    cases.append({QStringLiteral("PNG 1024 x 1024 noise (largest)"), HttpTestResponse::ok("image/png", png(noise.copy(0, 0, 1024, 1024)))});

    HttpTestResponse continues;
    continues.flood = HttpTestResponse::Flood::Continue;
    cases.append({QStringLiteral("endless 100 Continue"), continues});
    HttpTestResponse headerFlood;
    headerFlood.flood = HttpTestResponse::Flood::Headers;
    cases.append({QStringLiteral("endless header lines"), headerFlood});
    HttpTestResponse silent;
    silent.neverAnswer = true;
    cases.append({QStringLiteral("never answers (deadline 3 s)"), silent, 3000});
    cases.append({QStringLiteral("empty 200, text/html"), html(QByteArray())});
    HttpTestResponse badChunk;
    // "zz" is no hexadecimal number, so the first chunk has no readable size although picture
    // bytes follow it.
    badChunk.raw = "HTTP/1.1 200 OK\r\nContent-Type: image/gif\r\nTransfer-Encoding: chunked\r\n\r\nzz\r\n" + picture;
    cases.append({QStringLiteral("bad chunk size"), badChunk});

    // Pictures that are costly to decode, or that Qt's plugins would take.
    cases.append({QStringLiteral("MNG looping 10^9 times, as GIF"), HttpTestResponse::ok("image/gif", TestImages::loopingMng(1000000000))});
    cases.append({QStringLiteral("SVG of 20000 rectangles, as GIF"), HttpTestResponse::ok("image/gif", TestImages::svgRectangles(20000))});
    cases.append({QStringLiteral("SVG of 200000 rectangles, as GIF"), HttpTestResponse::ok("image/gif", TestImages::svgRectangles(200000))});
    cases.append({QStringLiteral("PNG, 4 zTXt chunks of 8 MiB"), HttpTestResponse::ok("image/png", TestImages::pngWithHugeText(4, 8 * MiB))});
    // Unpacked, the text chunks would come to 998 * 8 MiB = 7984 MiB, against 32 MiB in the case
    // before.
    cases.append({QStringLiteral("PNG, 998 zTXt chunks of 8 MiB"), HttpTestResponse::ok("image/png", TestImages::pngWithHugeText(998, 8 * MiB))});
    // Small and flat, so that even 100000 scans stay under the size cap and reach the decoder.
    const QImage scanned = TestImages::halves({120, 80}, Qt::black, QColor(255, 140, 0));
    cases.append({QStringLiteral("JPEG, 10000 progressive scans"), HttpTestResponse::ok("image/jpeg", TestImages::progressiveJpeg(scanned, 10000))});
    cases.append({QStringLiteral("JPEG, 100000 progressive scans"), HttpTestResponse::ok("image/jpeg", TestImages::progressiveJpeg(scanned, 100000))});
    cases.append({QStringLiteral("GIF, 2 frames 1024 x 1024 / 20 ms"), HttpTestResponse::ok("image/gif", TestImages::flashingGif({1024, 1024}, 2, 2))});
    cases.append({QStringLiteral("BMP cut in half"), HttpTestResponse::ok("image/bmp", TestImages::cutBmp({200, 200}))});
    cases.append({QStringLiteral("JPEG and a newline"), HttpTestResponse::ok("image/jpeg", TestImages::jpegWithTrailingNewline({200, 200}))});
    return cases;
}

} // namespace

// Returns 1 only if the picture cannot be read or the server cannot listen. A child that fails
// costs its own row and the table goes on. The filter ignores case and matches anywhere in a name:
// "GZIP" picks the three gzip cases.
int runHostileTable(const QString& program, const QString& demoPicture, const QString& filter)
{
    QFile pictureFile(demoPicture);
    if (!pictureFile.open(QIODevice::ReadOnly)) {
        std::fprintf(stderr, "cannot read %s\n", qPrintable(demoPicture));
        return 1;
    }
    const QByteArray picture = pictureFile.readAll();
    HttpTestServer server;
    if (!server.listen()) {
        std::fprintf(stderr, "cannot listen on 127.0.0.1\n");
        return 1;
    }
    server.setRoute("/warm-up.gif", HttpTestResponse::ok("image/gif", picture));
    const QList<Case> cases = hostileCases(picture);

    std::printf("hostile answers, a child process each: longest event-loop stall (wall clock, and the\n"
                "GUI thread's own CPU time in its busiest stall, which other processes cannot stretch),\n"
                "the GUI thread's CPU for the whole load (less what the stall probe costs), peak resident memory above idle while the\n"
                "case loads, the process's CPU in the 5 s after the page is shown (share of one core)\n"
                "and the time to close the view\n");
    std::printf("%-36s %8s %8s %8s %10s %9s %8s %8s  %s\n", "", "stall ms", "cpu ms", "gui ms", "peak+ MiB",
                "idle MiB", "after %", "close ms", "what the view shows");
    for (qsizetype i = 0; i < cases.size(); ++i) {
        if (!cases.at(i).name.contains(filter, Qt::CaseInsensitive))
            continue;
        const QByteArray path = "/case/" + QByteArray::number(i);
        server.setRoute(path, cases.at(i).response);
        QProcess child;
        // Warnings the child writes to its error output would otherwise appear between the rows.
        child.setStandardErrorFile(QProcess::nullDevice());
        child.start(program, {QStringLiteral("--hostile-case"), server.url(QStringLiteral("/warm-up.gif")).toString(),
                              server.url(QString::fromLatin1(path)).toString(), QString::number(cases.at(i).deadlineMs)});
        // QProcess learns of the child's end through the event loop, so the loop has to run during
        // the wait. A program that cannot be started counts as not running at once and ends in the
        // failure row below, as it wrote no fields.
        runUntil([&child] { return child.state() == QProcess::NotRunning; }, ChildLimitMs);
        if (child.state() != QProcess::NotRunning) {
            child.kill();
            child.waitForFinished();
        }
        const QList<QByteArray> fields = child.readAllStandardOutput().trimmed().split('\t');
        if (child.exitStatus() != QProcess::NormalExit || child.exitCode() != 0 || fields.size() < 8) {
            std::printf("%-36s   (the child crashed or hung: exit %d)\n", qPrintable(cases.at(i).name), child.exitCode());
            continue;
        }
        // Fields 3 and 4 arrive in KiB and are shown in MiB, so 20480 becomes 20.0. The others are
        // printed just as the child wrote them.
        std::printf("%-36s %8s %8s %8s %10.1f %9.1f %8s %8s  %s\n", qPrintable(cases.at(i).name),
                    fields.at(0).constData(), fields.at(1).constData(), fields.at(2).constData(),
                    fields.at(3).toDouble() / 1024, fields.at(4).toDouble() / 1024, fields.at(5).constData(),
                    fields.at(6).constData(), fields.at(7).constData());
        // Shows each row as soon as it is done, even when the output goes to a file or pipe.
        std::fflush(stdout);
        server.removeRoute(path);
        server.clearRequests();
    }
    return 0;
}

// Expects the address of the warm-up page, the address of the case and the deadline in
// milliseconds, in that order, and returns 2 if one is missing. The parent parses all of standard
// output, so nothing but the final line may be printed there.
int measureHostileCase(const QStringList& arguments)
{
    if (arguments.size() < 3)
        return 2;
    // Held by pointer so that the destruction can be timed at a chosen moment near the end.
    auto owned = std::make_unique<WebBrowser>();
    WebBrowser& view = *owned;
    view.resize(110, 286);
    view.show();
    view.setLoadDeadline(arguments.at(2).toInt());
    int shown = 0;
    QObject::connect(&view, &WebBrowser::documentShown, [&shown] { ++shown; });

    // The first load pays the one-time costs of loading and showing a page, which would otherwise
    // be charged to the case. The short wait after it leaves time for painting before the idle
    // memory is read.
    view.navigate(arguments.at(0));
    runUntil([&shown] { return shown == 1; }, 10000);
    runUntil([] { return false; }, 100);

    // From here on VmHWM counts this case alone.
    QFile clearRefs(QStringLiteral("/proc/self/clear_refs"));
    if (clearRefs.open(QIODevice::WriteOnly))
        clearRefs.write("5");
    // QFile buffers what is written, so closing makes sure the reset has reached the kernel before
    // the next figures are read.
    clearRefs.close();
    const qint64 idle = statusField("VmRSS");

    QElapsedTimer gap;
    qint64 longest = 0;
    qint64 busiestNs = 0;
    qint64 ticks = 0;
    qint64 cpuAtTick = threadCpuNs();
    QTimer tick;
    tick.setTimerType(Qt::PreciseTimer);
    QObject::connect(&tick, &QTimer::timeout, [&] {
        ++ticks;
        longest = qMax(longest, gap.restart());
        const qint64 cpu = threadCpuNs();
        // The CPU time used between two ticks: if the thread's clock stood at 10 ms at the last
        // tick and stands at 45 ms now, this stretch cost 35 ms. The largest one is kept.
        busiestNs = qMax(busiestNs, cpu - cpuAtTick);
        cpuAtTick = cpu;
    });
    // What the probe itself costs per tick, so that the GUI thread's CPU
    // for the load counts the view's work alone.
    tick.start(1);
    // With nothing loading, the thread's CPU time is taken to be the probe's own. If 300 ticks use
    // 6 ms, a tick costs 20000 ns. Without a single tick the cost is set to 0, which avoids a
    // division by zero.
    const qint64 calibrationStart = threadCpuNs();
    runUntil([] { return false; }, 300);
    const double probeNsPerTick = ticks > 0 ? double(threadCpuNs() - calibrationStart) / double(ticks) : 0;
    // The ticks of the calibration must not be counted again, since the tick count is multiplied
    // by the cost per tick once the load is over.
    ticks = 0;
    busiestNs = 0;
    cpuAtTick = threadCpuNs();
    gap.start();
    const qint64 loadCpuStart = threadCpuNs();
    view.navigate(arguments.at(1));
    runUntil([&shown] { return shown == 2; }, ChildLimitMs);
    // The page's first paint counts too.
    runUntil([] { return false; }, 100);
    tick.stop();
    // If the thread used 400 ms during 1000 ticks of 20000 ns each, 20 ms are taken off and 380 ms
    // remain. The cost per tick is an average, so this is an estimate.
    const qint64 loadCpuNs = threadCpuNs() - loadCpuStart - qint64(probeNsPerTick * double(ticks));
    // Read before the quiet period and the closing, so that neither can raise the case's peak.
    const qint64 peak = statusField("VmHWM");

    QElapsedTimer quiet;
    quiet.start();
    const qint64 processCpuStart = cpuNs(CLOCK_PROCESS_CPUTIME_ID);
    {
        // Without a polling timer of our own, which would cost CPU itself.
        QEventLoop loop;
        QTimer::singleShot(QuietWatchMs, &loop, &QEventLoop::quit);
        loop.exec();
    }
    // Divided by the time that really passed, not by the nominal 5 s. 250 ms of CPU in 5 s give
    // 5.0, and as all threads count, several busy ones can exceed 100.
    const double afterPercent = 100.0 * double(cpuNs(CLOCK_PROCESS_CPUTIME_ID) - processCpuStart)
        / double(quiet.nsecsElapsed());

    // The reason on an error page, the start of a text.
    const QString text = view.displayedText();
    // An error page loses its first line, which leaves the reason. simplified() turns tabs and
    // line breaks into single spaces, so the text cannot add fields to the output line.
    QString seen = (text.startsWith(QStringLiteral("Die Seite kann nicht")) ? text.section(u'\n', 1) : text).simplified().left(44);
    if (shown < 2)
        seen = QStringLiteral("(nothing shown)");
    else if (seen.isEmpty())
        seen = QStringLiteral("(picture)");
    QElapsedTimer closing;
    closing.start();
    // From here on the reference view must not be used, which is why the text was fetched before.
    owned.reset();
    const qint64 closeMs = closing.elapsed();
    // The text comes last and is never empty, as a placeholder stands in for a picture or for
    // nothing. An empty one would be trimmed away by the parent, leaving seven fields and a
    // failure row.
    std::printf("%lld\t%.1f\t%.1f\t%lld\t%lld\t%.1f\t%lld\t%s\n", longest, busiestNs / 1e6, loadCpuNs / 1e6,
                peak - idle, idle, afterPercent, closeMs, seen.toUtf8().constData());
    return 0;
}
