#include "PictureDecodeThread.h"
#include "PictureDecoder.h"
#include "PicturePage.h"
#include "TestImages.h"
#include "ThreadCpuTime.h"

#include <QKeyEvent>
#include <QProcess>
#include <QScrollArea>
#include <QScrollBar>
#include <QSemaphore>
#include <QSignalSpy>
#include <QScopeGuard>
#include <QTest>
#include <QThreadPool>

using namespace std::chrono_literals;

namespace {

const QColor Orange(255, 140, 0);

QByteArray png(QSize size)
{
    return TestImages::encode(TestImages::halves(size, Qt::darkGreen, Orange), "png");
}

// Many colours and many scans: a decode that takes a while on any machine.
QByteArray slowJpeg()
{
    QImage image(1024, 1024, QImage::Format_RGB32);
    for (int y = 0; y < image.height(); ++y) {
        auto* line = reinterpret_cast<QRgb*>(image.scanLine(y));
        for (int x = 0; x < image.width(); ++x)
            line[x] = qRgb((x * 7 + y) & 0xff, (x ^ y) & 0xff, (x * y) & 0xff);
    }
    return TestImages::progressiveJpeg(image, TestImages::ManyScans);
}

QWidget* canvasOf(PicturePage& page)
{
    return page.findChild<QWidget*>(QStringLiteral("pictureCanvas"));
}

QScrollArea* areaOf(PicturePage& page)
{
    return page.findChild<QScrollArea*>(QStringLiteral("pictureArea"));
}

// Until no decode runs and whatever a finished one posted has arrived.
void waitForDecodes()
{
    QTRY_COMPARE(PictureDecodeThread::decodesRunning(), 0);
    QCoreApplication::processEvents();
}

} // namespace

class PicturePageTest : public QObject {
    Q_OBJECT

private slots:
    void showsOrFails_data();
    void showsOrFails();
    void decodePastTheBudgetFailsWithoutStalling();
    void aBusyThreadPoolDelaysNothing();
    void aNewPictureOrClearDropsARunningDecode();
    void theLatestOfManyPicturesIsShown();
    void closingWhileDecodingEndsTheProgram();
    void animationRunsOnlyWhileSeen();
    void keysScrollALargePicture();
};

void PicturePageTest::showsOrFails_data()
{
    QTest::addColumn<QByteArray>("data");
    QTest::addColumn<QString>("failure"); // empty when the picture is shown
    QTest::addColumn<QSize>("size");      // on the page afterwards

    const QSize before(10, 10);
    QTest::newRow("png") << png({40, 30}) << QString() << QSize(40, 30);
    QTest::newRow("animated gif") << TestImages::flashingGif({20, 16}, 3, 1) << QString() << QSize(20, 16);
    QTest::newRow("jpeg with newline") << TestImages::jpegWithTrailingNewline({24, 12}) << QString() << QSize(24, 12);
    QTest::newRow("mng") << TestImages::loopingMng(1000000000) << QStringLiteral("Das Bildformat wird nicht unterstützt.") << before;
    QTest::newRow("svg") << TestImages::svgRectangles(20000) << QStringLiteral("Das Bildformat wird nicht unterstützt.") << before;
    QTest::newRow("cut gif") << TestImages::flashingGif({20, 16}, 1, 0).chopped(8) << QStringLiteral("Das Bild ist nicht vollständig.")
                             << before;
    QTest::newRow("broken gif") << TestImages::flashingGif({20, 16}, 1, 0).chopped(1) + '\x99'
                                << QStringLiteral("Das Bild ist beschädigt.") << before;
    QTest::newRow("too many pixels") << TestImages::withDeclaredSize(png({4, 4}), 1025, 1024) << QStringLiteral("Das Bild ist zu groß.")
                                     << before;
    QTest::newRow("too many frames") << TestImages::flashingGif({1, 1}, PictureDecoder::MaximumFrames + 1, 10)
                                     << QStringLiteral("Das Bild ist zu aufwendig.") << before;
}

void PicturePageTest::showsOrFails()
{
    QFETCH(QByteArray, data);
    QFETCH(QString, failure);
    QFETCH(QSize, size);

    PicturePage page;
    page.resize(110, 286);
    page.show();
    QSignalSpy shown(&page, &PicturePage::shown);
    QSignalSpy failed(&page, &PicturePage::failed);
    page.showPicture(png({10, 10}));
    QTRY_COMPARE(shown.size(), 1);

    page.showPicture(data);
    QCOMPARE(shown.size() + failed.size(), 1); // nothing from inside the call
    QTRY_COMPARE(shown.size() + failed.size(), 2);
    if (failure.isEmpty()) {
        QCOMPARE(shown.size(), 2);
    } else {
        QCOMPARE(failed.size(), 1);
        QCOMPARE(failed.constFirst().constFirst().toString(), failure);
    }
    QCOMPARE(canvasOf(page)->size(), size);
}

// The GUI thread's own CPU time while a picture decodes is a small part of
// what the decode costs: the decode runs elsewhere.
void PicturePageTest::decodePastTheBudgetFailsWithoutStalling()
{
    const QByteArray slow = slowJpeg();
    PicturePage page;
    page.resize(110, 286);
    page.show();
    QSignalSpy shown(&page, &PicturePage::shown);
    QSignalSpy failed(&page, &PicturePage::failed);

    const std::chrono::nanoseconds decodeCost = [&slow] {
        const std::chrono::nanoseconds start = ThreadCpuTime::now();
        PictureDecoder::decode(slow);
        return ThreadCpuTime::now() - start;
    }();
    std::chrono::nanoseconds start = ThreadCpuTime::now();
    page.showPicture(slow);
    QTRY_COMPARE(shown.size(), 1);
    QCOMPARE_LT(ThreadCpuTime::now() - start, decodeCost / 3);
    QCOMPARE(canvasOf(page)->size(), QSize(1024, 1024));

    page.setDecodeBudget(1);
    start = ThreadCpuTime::now();
    page.showPicture(png({10, 10})); // dropped by the slow one at once
    page.showPicture(slow);
    QTRY_COMPARE(failed.size(), 1);
    QCOMPARE(failed.constFirst().constFirst().toString(), QStringLiteral("Das Bild ist zu aufwendig."));
    waitForDecodes();
    QCOMPARE_LT(ThreadCpuTime::now() - start, decodeCost / 3);
    QCOMPARE(shown.size(), 1);
    QCOMPARE(canvasOf(page)->size(), QSize(1024, 1024)); // what it showed stays
}

// The page decodes on a thread of its own: a thread pool kept busy by
// others holds nothing up.
void PicturePageTest::aBusyThreadPoolDelaysNothing()
{
    QThreadPool* pool = QThreadPool::globalInstance();
    const int threads = pool->maxThreadCount();
    QSemaphore busy;
    const auto freeThePool = qScopeGuard([&] {
        busy.release(threads);
        pool->waitForDone();
    });
    for (int i = 0; i < threads; ++i)
        pool->start([&busy] { busy.acquire(); });

    PicturePage page;
    QSignalSpy shown(&page, &PicturePage::shown);
    page.showPicture(png({10, 10}));
    QTRY_COMPARE(shown.size(), 1);
}

void PicturePageTest::aNewPictureOrClearDropsARunningDecode()
{
    const QByteArray slow = slowJpeg();
    PicturePage page;
    page.show();
    QSignalSpy shown(&page, &PicturePage::shown);
    QSignalSpy failed(&page, &PicturePage::failed);

    page.showPicture(slow);
    page.showPicture(png({12, 8}));
    QTRY_COMPARE(shown.size(), 1);
    waitForDecodes();
    QCOMPARE(shown.size(), 1);
    QCOMPARE(canvasOf(page)->size(), QSize(12, 8));

    page.showPicture(slow);
    QTRY_COMPARE(PictureDecodeThread::decodesRunning(), 1);
    page.clear();
    waitForDecodes();
    QCOMPARE(shown.size(), 1);
    QCOMPARE(failed.size(), 0);
    QCOMPARE(canvasOf(page)->size(), QSize(0, 0));

    // A page destroyed while it decodes never hears from its thread, which
    // ends by itself.
    QTRY_COMPARE(PictureDecodeThread::threadsAlive(), 1); // this page's; those of pages before have ended
    auto* doomed = new PicturePage;
    QSignalSpy doomedShown(doomed, &PicturePage::shown);
    doomed->showPicture(slow);
    QCOMPARE(PictureDecodeThread::threadsAlive(), 2);
    delete doomed;
    QTRY_COMPARE(PictureDecodeThread::threadsAlive(), 1);
}

// Every press of the button brings a new copy of the picture; the page
// decodes the last one only, at once, and keeps none of the others.
void PicturePageTest::theLatestOfManyPicturesIsShown()
{
    const QByteArray slow = slowJpeg();
    PicturePage page;
    page.show();
    QSignalSpy shown(&page, &PicturePage::shown);
    QSignalSpy failed(&page, &PicturePage::failed);
    for (int press = 0; press < 40; ++press)
        page.showPicture(QByteArray(slow.constData(), slow.size()));
    page.showPicture(png({12, 8}));
    QTRY_COMPARE(shown.size(), 1);
    waitForDecodes();
    QCOMPARE(shown.size(), 1);
    QCOMPARE(failed.size(), 0);
    QCOMPARE(canvasOf(page)->size(), QSize(12, 8));
}

// Closing the window while a picture decodes ends the program: the decode
// is cancelled, its thread ends by itself, and the exit does not wait for a
// whole decode. The time limit only stops a hung probe and is generous
// because starting a Qt program on a loaded machine takes seconds.
void PicturePageTest::closingWhileDecodingEndsTheProgram()
{
    QProcess probe;
    probe.setProcessEnvironment(QProcessEnvironment::systemEnvironment());
    probe.start(QStringLiteral(EXIT_PROBE), {QStringLiteral("-platform"), QStringLiteral("offscreen")});
    QVERIFY(probe.waitForFinished(60000));
    QCOMPARE(probe.exitStatus(), QProcess::NormalExit);
    QCOMPARE(probe.exitCode(), 0);
    const QString output = QString::fromLocal8Bit(probe.readAllStandardOutput());
    QVERIFY2(output.contains(QStringLiteral("closing\nthreads alive 0\n")), qPrintable(output));
    const auto figure = [&output](const QString& name) {
        const qsizetype at = output.indexOf(name);
        return at < 0 ? -1 : output.mid(at + name.size()).section(QLatin1Char(' '), 0, 0).toInt();
    };
    const int decodeMs = figure(QStringLiteral("decode cost "));
    const int afterCloseMs = figure(QStringLiteral("cpu after close "));
    QVERIFY2(decodeMs > 0 && afterCloseMs >= 0, qPrintable(output));
    // Closed as the decode began: the decode was cancelled, not finished.
    QCOMPARE_LT(afterCloseMs, decodeMs / 2);
}

void PicturePageTest::animationRunsOnlyWhileSeen()
{
    QWidget window;
    window.resize(200, 300);
    auto* page = new PicturePage(&window);
    page->resize(110, 286);
    window.show();
    QSignalSpy shown(page, &PicturePage::shown);

    page->showPicture(png({8, 8}));
    QTRY_COMPARE(shown.size(), 1);
    QVERIFY(!page->isAnimating());

    // Black and white in turn on the left half.
    page->showPicture(TestImages::flashingGif({8, 8}, 2, 1));
    QTRY_COMPARE(shown.size(), 2);
    QVERIFY(page->isAnimating());
    QWidget* canvas = canvasOf(*page);
    QTRY_COMPARE(canvas->grab().toImage().pixelColor(1, 1), QColor(Qt::white));
    QTRY_COMPARE(canvas->grab().toImage().pixelColor(1, 1), QColor(Qt::black));

    page->hide();
    QVERIFY(!page->isAnimating());
    page->show();
    QVERIFY(page->isAnimating());
    window.setWindowState(Qt::WindowMinimized);
    QVERIFY(!page->isAnimating());
    window.setWindowState(Qt::WindowNoState);
    QVERIFY(page->isAnimating());
    window.hide();
    QVERIFY(!page->isAnimating());
    window.show();
    page->clear();
    QVERIFY(!page->isAnimating());
}

void PicturePageTest::keysScrollALargePicture()
{
    PicturePage page;
    page.resize(110, 286);
    page.show();
    QSignalSpy shown(&page, &PicturePage::shown);
    page.showPicture(png({400, 600}));
    QTRY_COMPARE(shown.size(), 1);
    QVERIFY(!page.hasFocus());
    QScrollBar* vertical = areaOf(page)->verticalScrollBar();
    QScrollBar* horizontal = areaOf(page)->horizontalScrollBar();
    QCOMPARE(vertical->value(), 0);
    QCOMPARE(horizontal->value(), 0);

    QTest::keyClick(&page, Qt::Key_Down);
    QCOMPARE_GT(vertical->value(), 0);
    QTest::keyClick(&page, Qt::Key_End);
    QCOMPARE(vertical->value(), vertical->maximum());
    QTest::keyClick(&page, Qt::Key_PageUp);
    QCOMPARE_LT(vertical->value(), vertical->maximum());
    QTest::keyClick(&page, Qt::Key_Home);
    QCOMPARE(vertical->value(), 0);
    QTest::keyClick(&page, Qt::Key_Right);
    QCOMPARE_GT(horizontal->value(), 0);

    QKeyEvent other(QEvent::KeyPress, Qt::Key_A, Qt::NoModifier, QStringLiteral("a"));
    QCoreApplication::sendEvent(&page, &other);
    QVERIFY(!other.isAccepted());

    // A new picture starts at the top left again.
    page.showPicture(png({400, 600}));
    QTRY_COMPARE(shown.size(), 2);
    QCOMPARE(horizontal->value(), 0);
}

QTEST_MAIN(PicturePageTest)
#include "PicturePageTest.moc"
