// The view's worker thread without a widget: the latest press wins, a newer
// press, stop() and the end cancel the transfer and the decode under way,
// and the end joins the thread at once.

#include "ScriptedFetcher.h"
#include "TestImages.h"
#include "ThreadCpuTime.h"
#include "WebBrowserLoader.h"

#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>

#include <ctime>

namespace {

const QUrl Address(QStringLiteral("http://campaign.test/Bilder/anzeige.gif"));

// Many colours and many scans: a decode that takes a while on any machine.
QByteArray slowJpeg()
{
    return TestImages::progressiveJpeg(TestImages::busyPicture({1024, 1024}), TestImages::ManyScans);
}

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

ScriptedAnswer picture(const QByteArray& bytes)
{
    return {200, {{"Content-Type", "image/jpeg"}}, bytes};
}

ScriptedAnswer smallPng()
{
    return {200, {}, TestImages::encode(TestImages::halves({12, 8}, Qt::darkGreen, Qt::yellow), "png")};
}

ScriptedAnswer hanging()
{
    ScriptedAnswer answer;
    answer.hang = true;
    return answer;
}

QSize shownSize(const QSignalSpy& finished, int index)
{
    const PageResult result = finished.at(index).constFirst().value<PageResult>();
    return result.picture.frames.isEmpty() ? QSize() : result.picture.frames.constFirst().image.size();
}

struct Worker {
    std::shared_ptr<FetchScript> script = std::make_shared<FetchScript>();
    QTemporaryDir cache;
    std::unique_ptr<WebBrowserLoader> loader = std::make_unique<WebBrowserLoader>(
        [script = script](QString*) { return std::make_unique<ScriptedFetcher>(script); }, cache.path());
    QSignalSpy finished{loader.get(), &WebBrowserLoader::finished};

    void press(bool offline = false) { loader->load({Address, offline, {}, {}}); }
    void waitUntilSent(int requests)
    {
        QTRY_COMPARE(script->sent().size(), requests);
    }
};

} // namespace

class WorkerTest : public QObject {
    Q_OBJECT

private slots:
    void initTestCase() { qRegisterMetaType<PageResult>(); }
    void onlyTheLatestOfManyPressesComesBack();
    void aNewPressStopsTheRunningDecode();
    void aNewPressOrStopEndsAHangingTransfer();
    void stopDropsTheLoadWaiting();
    void theGuiThreadOnlyReceives();
    void closingJoinsAtOnce();
    void withoutTheModuleTheReasonReachesTheResult();
};

void WorkerTest::onlyTheLatestOfManyPressesComesBack()
{
    const QByteArray slow = slowJpeg();
    Worker worker;
    worker.script->answerAlways(picture(slow));
    for (int press = 0; press < 40; ++press) {
        worker.press();
        QCOMPARE(worker.finished.size(), 0); // never from inside the call
    }
    worker.script->answerAlways(smallPng());
    worker.press();
    QTRY_COMPARE(worker.finished.size(), 1);
    QCOMPARE(shownSize(worker.finished, 0), QSize(12, 8));
    // Nothing of the earlier presses follows.
    worker.press(true);
    QTRY_COMPARE(worker.finished.size(), 2);
    QCOMPARE(shownSize(worker.finished, 1), QSize(12, 8));
}

// A press while a picture decodes cancels the decode: what the worker
// spends until the next result is a small part of the whole decode.
void WorkerTest::aNewPressStopsTheRunningDecode()
{
    const QByteArray slow = slowJpeg();
    const std::chrono::nanoseconds cost = decodeCost(slow);
    Worker worker;
    worker.script->add(picture(slow));
    worker.press();
    worker.waitUntilSent(1);
    const std::chrono::nanoseconds start = processCpuTime();
    worker.script->add(smallPng());
    worker.press();
    QTRY_COMPARE(worker.finished.size(), 1);
    QCOMPARE_LT(processCpuTime() - start, cost / 2);
    QCOMPARE(shownSize(worker.finished, 0), QSize(12, 8));
}

void WorkerTest::aNewPressOrStopEndsAHangingTransfer()
{
    Worker worker;
    worker.script->add(hanging());
    worker.press();
    QTRY_COMPARE(worker.script->waiting(), 1);
    worker.script->add(smallPng());
    worker.press();
    QTRY_COMPARE(worker.finished.size(), 1);
    QCOMPARE(worker.script->waiting(), 0);

    worker.script->add(hanging());
    worker.press();
    QTRY_COMPARE(worker.script->waiting(), 1);
    worker.loader->stop();
    QTRY_COMPARE(worker.script->waiting(), 0);
    // A later press is answered as usual, and the stopped load never is.
    worker.script->add(smallPng());
    worker.press();
    QTRY_COMPARE(worker.finished.size(), 2);
    QCOMPARE(shownSize(worker.finished, 1), QSize(12, 8));
}

// A load that waits behind one the worker cannot leave yet is dropped by
// stop(): it never goes out.
void WorkerTest::stopDropsTheLoadWaiting()
{
    Worker worker;
    ScriptedAnswer stuck = smallPng();
    stuck.stuck = true;
    worker.script->add(stuck);
    worker.press();
    QTRY_COMPARE(worker.script->waiting(), 1);
    worker.press(); // waits: the worker is still in the first transfer
    worker.loader->stop();
    worker.script->release();
    // A later press is the next request the worker sends.
    worker.script->answerAlways(smallPng());
    worker.press();
    QTRY_COMPARE(worker.finished.size(), 1);
    QCOMPARE(worker.script->sent().size(), 2);
}

// The GUI thread spends a small part of a decode on a press: decoding
// happens on the worker, even when the budget runs out.
void WorkerTest::theGuiThreadOnlyReceives()
{
    const QByteArray slow = slowJpeg();
    const std::chrono::nanoseconds cost = decodeCost(slow);
    Worker worker;
    std::chrono::nanoseconds start = ThreadCpuTime::now();
    worker.script->add(picture(slow));
    worker.press();
    QTRY_COMPARE(worker.finished.size(), 1);
    QCOMPARE(shownSize(worker.finished, 0), QSize(1024, 1024));
    QCOMPARE_LT(ThreadCpuTime::now() - start, cost / 3);

    start = ThreadCpuTime::now();
    worker.script->add(picture(slow));
    PageRequest request{Address, false, {}, {}};
    request.limits.decodeBudget = std::chrono::milliseconds(1);
    worker.loader->load(request);
    QTRY_COMPARE(worker.finished.size(), 2);
    const PageResult failed = worker.finished.at(1).constFirst().value<PageResult>();
    QCOMPARE(failed.failure, PageResult::Failure::Picture);
    QCOMPARE(failed.picture.failure, PictureDecoder::Failure::TooCostly);
    QCOMPARE_LT(ThreadCpuTime::now() - start, cost / 3);
}

// The end cancels what runs and joins the thread: it neither finishes the
// decode nor waits for the transfer, and nothing outlives the loader.
void WorkerTest::closingJoinsAtOnce()
{
    const QByteArray slow = slowJpeg();
    const std::chrono::nanoseconds cost = decodeCost(slow);
    {
        Worker worker;
        worker.script->add(picture(slow));
        worker.press();
        worker.waitUntilSent(1);
        const std::chrono::nanoseconds start = processCpuTime();
        worker.loader.reset();
        QCOMPARE_LT(processCpuTime() - start, cost / 2);
    }
    Worker worker;
    worker.script->add(hanging());
    worker.press();
    QTRY_COMPARE(worker.script->waiting(), 1);
    worker.loader.reset();
    QCOMPARE(worker.script->waiting(), 0);
}

void WorkerTest::withoutTheModuleTheReasonReachesTheResult()
{
    WebBrowserLoader loader(
        [](QString* why) {
            *why = QStringLiteral("libbrowser-fetch.so: cannot open shared object file");
            return std::unique_ptr<HttpFetcher>();
        },
        QString());
    QSignalSpy finished(&loader, &WebBrowserLoader::finished);
    loader.load({Address, false, {}, {}});
    QTRY_COMPARE(finished.size(), 1);
    const PageResult result = finished.constFirst().constFirst().value<PageResult>();
    QCOMPARE(result.failure, PageResult::Failure::NoHttp);
    QCOMPARE(result.detail, QStringLiteral("libbrowser-fetch.so: cannot open shared object file"));
}

QTEST_GUILESS_MAIN(WorkerTest)
#include "WorkerTest.moc"
