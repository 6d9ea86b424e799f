// Hostile pictures on the picture page, one row each: decode time on the
// worker, the longest event-loop stall while the page decoded and showed
// it, process CPU in the seconds after, and peak resident memory above what
// the process held before the row. `bench_picture FILTER` runs the rows
// whose name contains FILTER.

#include "PictureDecoder.h"
#include "PicturePage.h"
#include "ProcessMemory.h"
#include "TestImages.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QFile>
#include <QTimer>

#include <cstdio>
#include <ctime>
#include <functional>

namespace {

// How long a shown picture is watched for CPU; an animation must stay cheap
// for as long as it is shown.
constexpr int QuietWatchMs = 5000;

struct Row {
    const char* name;
    std::function<QByteArray()> make;
};

double processCpuMs()
{
    timespec now{};
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &now);
    return now.tv_sec * 1000.0 + now.tv_nsec / 1e6;
}

// The peak mark starts again from what is resident now.
void resetPeakMemory()
{
    QFile clearRefs(QStringLiteral("/proc/self/clear_refs"));
    if (clearRefs.open(QIODevice::WriteOnly))
        clearRefs.write("5");
}

void runRow(const Row& row)
{
    const QByteArray data = row.make();

    resetPeakMemory();
    const qint64 residentBefore = ProcessMemory::now().residentKiB;
    QElapsedTimer decodeClock;
    decodeClock.start();
    const PictureDecoder::Picture direct = PictureDecoder::decode(data);
    const double decodeMs = decodeClock.nsecsElapsed() / 1e6;
    const qint64 decodePeakKiB = ProcessMemory::now().peakKiB - residentBefore;
    const QString result = direct.failure == PictureDecoder::Failure::None
        ? QStringLiteral("%1 frame(s) %2x%3").arg(direct.frames.size()).arg(direct.frames.constFirst().image.width()).arg(direct.frames.constFirst().image.height())
        : PicturePage::failureText(direct.failure);

    PicturePage page;
    page.resize(110, 286);
    page.show();
    QEventLoop loop;
    QObject::connect(&page, &PicturePage::shown, &loop, &QEventLoop::quit);
    QObject::connect(&page, &PicturePage::failed, &loop, &QEventLoop::quit);

    qint64 longestGap = 0;
    QElapsedTimer gapClock;
    QTimer probe;
    QObject::connect(&probe, &QTimer::timeout, [&] { longestGap = qMax(longestGap, gapClock.restart()); });
    gapClock.start();
    probe.start(0);
    page.showPicture(data);
    loop.exec();
    probe.stop();
    longestGap = qMax(longestGap, gapClock.elapsed());

    const double cpuBefore = processCpuMs();
    QTimer::singleShot(QuietWatchMs, &loop, &QEventLoop::quit);
    loop.exec();
    const double cpuPercent = (processCpuMs() - cpuBefore) * 100.0 / QuietWatchMs;

    std::printf("%-36s %9zu %9.1f %8lld %7.1f %9.1f  %s\n", row.name, size_t(data.size()), decodeMs, longestGap, cpuPercent,
                decodePeakKiB / 1024.0, qPrintable(result));
    std::fflush(stdout);
}

} // namespace

int main(int argc, char** argv)
{
    QApplication app(argc, argv);
    const QString filter = argc > 1 ? QString::fromLocal8Bit(argv[1]) : QString();
    const QList<Row> rows{
        {"mng of 194 bytes looping 10^9 times", [] { return TestImages::loopingMng(1000000000); }},
        {"progressive jpeg, 10000 scans", [] { return TestImages::progressiveJpeg(TestImages::halves({64, 64}, Qt::darkGreen, QColor(255, 140, 0)), 10000); }},
        {"busy progressive jpeg 1024x1024, 32", [] { return TestImages::progressiveJpeg(TestImages::busyPicture({1024, 1024}), PictureDecoder::MaximumJpegScans); }},
        {"png with 4 zTXt of 7.9 MB", [] { return TestImages::pngWithHugeText(4, 7900000); }},
        {"png with 30 zTXt of 7.9 MB", [] { return TestImages::pngWithHugeText(30, 7900000); }},
        {"svg of 20000 rectangles", [] { return TestImages::svgRectangles(20000); }},
        {"gif 2 frames 1024x1024 every 20 ms", [] { return TestImages::flashingGif({1024, 1024}, 2, 2); }},
        {"gif 2 frames 1024x1024 every 10 ms", [] { return TestImages::flashingGif({1024, 1024}, 2, 1); }},
        {"gif 4 frames 1024x1024 (largest)", [] { return TestImages::flashingGif({1024, 1024}, 4, 10); }},
        {"bmp cut in half", [] { return TestImages::cutBmp({200, 200}); }},
        {"jpeg with a newline after its end", [] { return TestImages::jpegWithTrailingNewline({110, 286}); }},
    };
    std::printf("picture page, per hostile picture (CPU over %d s after the page shows it)\n", QuietWatchMs / 1000);
    std::printf("%-36s %9s %9s %8s %7s %9s  %s\n", "", "bytes", "decode ms", "stall ms", "CPU %", "peak MiB", "result");
    for (const Row& row : rows) {
        if (filter.isEmpty() || QString::fromLatin1(row.name).contains(filter))
            runRow(row);
    }
    return 0;
}
