// A decode that must stop does: cancelled from another thread, or past its
// CPU budget, it uses at most StopLimit more CPU time, counted on the
// decoding thread itself so a busy machine changes nothing. Each picture is
// whole and within the size limits, and would keep its decoder busy for
// seconds.

#include "PictureDecoder.h"
#include "TestImages.h"
#include "ThreadCpuTime.h"

#include <QLoggingCategory>
#include <QTest>

#include <pthread.h>

#include <thread>
#include <vector>

using namespace std::chrono_literals;
using Failure = PictureDecoder::Failure;

namespace {

// The limit holds for the program as shipped; a build with AddressSanitizer
// runs our code and the decoders' callbacks about three times slower.
#ifdef __SANITIZE_ADDRESS__
constexpr std::chrono::nanoseconds StopLimit = 300ms;
#else
constexpr std::chrono::nanoseconds StopLimit = 100ms;
#endif

QString milliseconds(std::chrono::nanoseconds time)
{
    return QString::number(std::chrono::duration<double, std::milli>(time).count(), 'f', 1) + QStringLiteral(" ms");
}

} // namespace

class DecodeStopTest : public QObject {
    Q_OBJECT

private slots:
    void initTestCase();
    void stopsWithinTheLimit_data();
    void stopsWithinTheLimit();
    void cancelStopsWithinTheLimit_data();
    void cancelStopsWithinTheLimit();
    void theBudgetIsAnAmount();
    void aStarvedDecodeIsNotRefused();
};

void DecodeStopTest::initTestCase()
{
    // The JPEG's repeated scans each draw a warning from the decoder.
    QLoggingCategory::setFilterRules(QStringLiteral("qt.gui.imageio.jpeg.warning=false"));
}

void DecodeStopTest::stopsWithinTheLimit_data()
{
    QTest::addColumn<QByteArray>("bytes");

    QTest::newRow("gif repeating its longest code") << TestImages::lzwBombGif(1000000);
    QTest::newRow("png of compressed zeros") << TestImages::pngWithTrailingZeros(4000000);
    QTest::newRow("jpeg of 10000 scans")
        << TestImages::progressiveJpeg(TestImages::halves({1024, 1024}, Qt::darkGreen, QColor(255, 140, 0)), 10000);
}

void DecodeStopTest::stopsWithinTheLimit()
{
    QFETCH(QByteArray, bytes);

    constexpr std::chrono::nanoseconds budget = 50ms;
    const std::chrono::nanoseconds start = ThreadCpuTime::now();
    const PictureDecoder::Picture picture = PictureDecoder::decode(bytes, nullptr, budget);
    const std::chrono::nanoseconds used = ThreadCpuTime::now() - start;
    QCOMPARE(picture.failure, Failure::TooCostly);
    QVERIFY(picture.frames.isEmpty());
    QVERIFY2(used < budget + StopLimit, qPrintable(milliseconds(used)));
}

void DecodeStopTest::cancelStopsWithinTheLimit_data()
{
    stopsWithinTheLimit_data();
}

void DecodeStopTest::cancelStopsWithinTheLimit()
{
    QFETCH(QByteArray, bytes);

    std::atomic_bool cancel = false;
    PictureDecoder::Picture picture;
    std::chrono::nanoseconds usedAtEnd{};
    std::thread worker([&] {
        picture = PictureDecoder::decode(bytes, &cancel);
        usedAtEnd = ThreadCpuTime::now();
    });
    // Cancelled once it is well into the decode, however long the machine
    // takes to give it that much CPU time.
    QTRY_VERIFY_WITH_TIMEOUT(ThreadCpuTime::of(worker.native_handle()) > 30ms, 60000);
    const std::chrono::nanoseconds usedAtCancel = ThreadCpuTime::of(worker.native_handle());
    cancel = true;
    worker.join();
    QCOMPARE(picture.failure, Failure::TooCostly);
    QVERIFY2(usedAtEnd - usedAtCancel < StopLimit, qPrintable(milliseconds(usedAtEnd - usedAtCancel)));
}

// The budget is counted from the decode's start: a thread that has already
// spent ten times the budget on other work still gets all of it.
void DecodeStopTest::theBudgetIsAnAmount()
{
    const QByteArray picture = TestImages::encode(TestImages::busyPicture({256, 256}), "png");
    const std::chrono::nanoseconds cost = [&picture] {
        const std::chrono::nanoseconds start = ThreadCpuTime::now();
        PictureDecoder::decode(picture);
        return ThreadCpuTime::now() - start;
    }();
    const std::chrono::nanoseconds budget = 4 * cost + 20ms;
    PictureDecoder::Picture decoded;
    std::thread worker([&] {
        while (ThreadCpuTime::now() < 10 * budget)
            ;
        decoded = PictureDecoder::decode(picture, nullptr, budget);
    });
    worker.join();
    QCOMPARE(decoded.failure, Failure::None);
}

// The budget is the decoding thread's own CPU time: a decode that shares
// its core with seven busy threads, and so takes about eight times as long
// as its CPU time, is shown within a budget of twice that CPU time.
void DecodeStopTest::aStarvedDecodeIsNotRefused()
{
    constexpr int BusyThreads = 7;
    // Read in many small pieces, each a moment for the budget to be looked at.
    const QByteArray picture = TestImages::encode(TestImages::busyPicture({1024, 1024}), "jpeg");
    const std::chrono::nanoseconds cost = [&picture] {
        const std::chrono::nanoseconds start = ThreadCpuTime::now();
        PictureDecoder::decode(picture);
        return ThreadCpuTime::now() - start;
    }();
    cpu_set_t allowed;
    CPU_ZERO(&allowed);
    if (pthread_getaffinity_np(pthread_self(), sizeof allowed, &allowed) != 0)
        QSKIP("cannot read the threads' cores");
    int core = 0;
    while (!CPU_ISSET(core, &allowed))
        ++core;
    cpu_set_t one;
    CPU_ZERO(&one);
    CPU_SET(core, &one);

    std::atomic_int busyOnCore = 0;
    std::atomic_bool stopBusy = false;
    std::vector<std::thread> busy;
    for (int i = 0; i < BusyThreads; ++i) {
        busy.emplace_back([&] {
            pthread_setaffinity_np(pthread_self(), sizeof one, &one);
            ++busyOnCore;
            while (!stopBusy.load())
                ;
        });
    }
    while (busyOnCore.load() < BusyThreads)
        std::this_thread::yield();
    bool onCore = false;
    PictureDecoder::Picture decoded;
    std::chrono::steady_clock::duration wall{};
    std::thread worker([&] {
        onCore = pthread_setaffinity_np(pthread_self(), sizeof one, &one) == 0;
        const auto start = std::chrono::steady_clock::now();
        decoded = PictureDecoder::decode(picture, nullptr, 2 * cost);
        wall = std::chrono::steady_clock::now() - start;
    });
    worker.join();
    stopBusy = true;
    for (std::thread& thread : busy)
        thread.join();
    if (!onCore)
        QSKIP("cannot put threads on one core");
    QCOMPARE(decoded.failure, Failure::None);
    // Only then has the test shown something: the decode took longer than its budget.
    if (wall < 2 * cost)
        QSKIP("the decode did not wait for its core");
}

QTEST_GUILESS_MAIN(DecodeStopTest)
#include "DecodeStopTest.moc"
