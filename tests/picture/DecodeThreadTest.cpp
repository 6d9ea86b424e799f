// The page's decode thread without a widget: only the picture asked for
// last comes back, pictures dropped on the way are let go of, and a thread
// whose owner is gone ends by itself.

#include "PictureDecodeThread.h"
#include "TestImages.h"
#include "ThreadCpuTime.h"

#include <QSignalSpy>
#include <QTest>

#include <ctime>

using namespace std::chrono_literals;

namespace {

// Many colours and many scans: a decode that takes a while on any machine.
QByteArray slowJpeg()
{
    return TestImages::progressiveJpeg(TestImages::busyPicture({1024, 1024}), TestImages::ManyScans);
}

// CPU time a decode of it costs on this machine, to compare the cost of a cancelled one with.
std::chrono::nanoseconds decodeCost(const QByteArray& data)
{
    const std::chrono::nanoseconds start = ThreadCpuTime::now();
    PictureDecoder::decode(data);
    return ThreadCpuTime::now() - start;
}

std::chrono::nanoseconds processCpuTime()
{
    timespec now{};
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &now);
    return std::chrono::seconds(now.tv_sec) + std::chrono::nanoseconds(now.tv_nsec);
}

QByteArray png(QSize size)
{
    return TestImages::encode(TestImages::halves(size, Qt::darkGreen, QColor(255, 140, 0)), "png");
}

} // namespace

class DecodeThreadTest : public QObject {
    Q_OBJECT

private slots:
    void onlyTheLatestComesBack();
    void aNewPictureStopsTheRunningDecode();
    void cancelledDecodesSayNothing();
    void aResultOvertakenByANewRequestIsDropped();
    void aThreadWithoutOwnerEnds();
};

void DecodeThreadTest::onlyTheLatestComesBack()
{
    const QByteArray slow = slowJpeg();
    PictureDecodeThread thread;
    QSignalSpy finished(&thread, &PictureDecodeThread::finished);
    // Each press brings a copy of its own, as each load does.
    QList<QByteArray> presses;
    for (int press = 0; press < 40; ++press) {
        presses.append(QByteArray(slow.constData(), slow.size()));
        thread.decode(presses.constLast(), PictureDecoder::NoBudget);
    }
    thread.decode(png({12, 8}), PictureDecoder::NoBudget);
    QTRY_COMPARE(finished.size(), 1);
    const auto picture = finished.constFirst().constFirst().value<PictureDecoder::Picture>();
    QCOMPARE(picture.failure, PictureDecoder::Failure::None);
    QCOMPARE(picture.frames.constFirst().image.size(), QSize(12, 8));
    // Nothing holds on to a dropped picture's bytes.
    for (const QByteArray& press : presses)
        QVERIFY(press.isDetached());
    QTRY_COMPARE(PictureDecodeThread::decodesRunning(), 0);
    QCoreApplication::processEvents();
    QCOMPARE(finished.size(), 1);
}

// The decode a new picture replaces stops at once rather than running to
// its end: the process spends far less CPU time than that decode costs.
void DecodeThreadTest::aNewPictureStopsTheRunningDecode()
{
    const QByteArray slow = slowJpeg();
    const std::chrono::nanoseconds cost = decodeCost(slow);
    PictureDecodeThread thread;
    QSignalSpy finished(&thread, &PictureDecodeThread::finished);
    thread.decode(slow, PictureDecoder::NoBudget);
    QTRY_COMPARE(PictureDecodeThread::decodesRunning(), 1);
    const std::chrono::nanoseconds start = processCpuTime();
    thread.decode(png({4, 4}), PictureDecoder::NoBudget);
    QTRY_COMPARE(finished.size(), 1);
    QTRY_COMPARE(PictureDecodeThread::decodesRunning(), 0);
    QCOMPARE_LT(processCpuTime() - start, cost / 2);
}

void DecodeThreadTest::cancelledDecodesSayNothing()
{
    PictureDecodeThread thread;
    QSignalSpy finished(&thread, &PictureDecodeThread::finished);
    thread.decode(slowJpeg(), PictureDecoder::NoBudget);
    QTRY_COMPARE(PictureDecodeThread::decodesRunning(), 1);
    thread.cancel();
    thread.decode(png({4, 4}), PictureDecoder::NoBudget);
    thread.cancel();
    QTRY_COMPARE(PictureDecodeThread::decodesRunning(), 0);
    QCoreApplication::processEvents();
    QCOMPARE(finished.size(), 0);

    // A budget of CPU time that runs out is a result like any other.
    thread.decode(slowJpeg(), 1ms);
    QTRY_COMPARE(finished.size(), 1);
    QCOMPARE(finished.constFirst().constFirst().value<PictureDecoder::Picture>().failure, PictureDecoder::Failure::TooCostly);
}

// A result already on its way when a new request comes is not the one
// asked for: it never arrives, and the new one does.
void DecodeThreadTest::aResultOvertakenByANewRequestIsDropped()
{
    PictureDecodeThread thread;
    QSignalSpy finished(&thread, &PictureDecodeThread::finished);
    // Asks again just as the first result is about to be delivered.
    class AskAgainOnArrival : public QObject {
    public:
        explicit AskAgainOnArrival(PictureDecodeThread& thread)
            : m_thread(thread)
        {
        }
        bool eventFilter(QObject*, QEvent* event) override
        {
            if (event->type() == QEvent::MetaCall && !std::exchange(m_askedAgain, true))
                m_thread.decode(png({6, 6}), PictureDecoder::NoBudget);
            return false;
        }

    private:
        PictureDecodeThread& m_thread;
        bool m_askedAgain = false;
    } askAgain(thread);
    thread.installEventFilter(&askAgain);
    thread.decode(png({4, 4}), PictureDecoder::NoBudget);
    QTRY_COMPARE(finished.size(), 1);
    QCOMPARE(finished.constFirst().constFirst().value<PictureDecoder::Picture>().frames.constFirst().image.size(), QSize(6, 6));
    QTRY_COMPARE(PictureDecodeThread::decodesRunning(), 0);
    QCoreApplication::processEvents();
    QCOMPARE(finished.size(), 1);
}

void DecodeThreadTest::aThreadWithoutOwnerEnds()
{
    const QByteArray slow = slowJpeg();
    const std::chrono::nanoseconds cost = decodeCost(slow);
    QTRY_COMPARE(PictureDecodeThread::threadsAlive(), 0); // those of the tests before
    auto* idle = new PictureDecodeThread;
    idle->decode(png({4, 4}), PictureDecoder::NoBudget);
    auto* busy = new PictureDecodeThread;
    busy->decode(slow, PictureDecoder::NoBudget);
    QCOMPARE(PictureDecodeThread::threadsAlive(), 2);
    QTRY_COMPARE(PictureDecodeThread::decodesRunning(), 1);
    const std::chrono::nanoseconds start = processCpuTime();
    delete idle;
    delete busy;
    QTRY_COMPARE(PictureDecodeThread::threadsAlive(), 0);
    // The busy one's decode was cancelled, not finished.
    QCOMPARE_LT(processCpuTime() - start, cost / 2);
}

QTEST_GUILESS_MAIN(DecodeThreadTest)
#include "DecodeThreadTest.moc"
