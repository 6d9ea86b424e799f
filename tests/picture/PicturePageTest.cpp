#include "LoopWatch.h"
#include "PictureDecoder.h"
#include "PicturePage.h"
#include "TestImages.h"

#include <QElapsedTimer>
#include <QKeyEvent>
#include <QScrollArea>
#include <QScrollBar>
#include <QSemaphore>
#include <QSignalSpy>
#include <QScopeGuard>
#include <QTest>
#include <QThreadPool>
#include <QTimer>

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
    return TestImages::progressiveJpeg(image, PictureDecoder::MaximumJpegScans);
}

QWidget* canvasOf(PicturePage& page)
{
    return page.findChild<QWidget*>(QStringLiteral("pictureCanvas"));
}

QScrollArea* areaOf(PicturePage& page)
{
    return page.findChild<QScrollArea*>(QStringLiteral("pictureArea"));
}

void waitForWorkers()
{
    QThreadPool::globalInstance()->waitForDone();
    QCoreApplication::processEvents();
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
}

} // namespace

class PicturePageTest : public QObject {
    Q_OBJECT

private slots:
    void showsOrFails_data();
    void showsOrFails();
    void decodePastTheBudgetFailsWithoutStalling();
    void waitingForAThreadIsNotCounted();
    void aNewPictureOrClearDropsARunningDecode();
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
    QTest::newRow("too many scans") << TestImages::progressiveJpeg(QImage(8, 8, QImage::Format_RGB32), 10000)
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

void PicturePageTest::decodePastTheBudgetFailsWithoutStalling()
{
    const QByteArray slow = slowJpeg();
    PicturePage page;
    page.resize(110, 286);
    page.show();
    QSignalSpy shown(&page, &PicturePage::shown);
    QSignalSpy failed(&page, &PicturePage::failed);

    {
        LoopWatch watch;
        page.showPicture(slow);
        QTRY_COMPARE(shown.size(), 1);
        QCOMPARE_LT(watch.longestGapMs(), 50);
    }
    QCOMPARE(canvasOf(page)->size(), QSize(1024, 1024));

    page.setDecodeBudget(1);
    LoopWatch watch;
    page.showPicture(png({10, 10})); // dropped by the slow one at once
    page.showPicture(slow);
    QTRY_COMPARE(failed.size(), 1);
    QCOMPARE(failed.constFirst().constFirst().toString(), QStringLiteral("Das Bild ist zu aufwendig."));
    QTRY_COMPARE(QThreadPool::globalInstance()->activeThreadCount(), 0);
    QCoreApplication::processEvents();
    QCOMPARE_LT(watch.longestGapMs(), 50);
    QCOMPARE(shown.size(), 1);
    QCOMPARE(canvasOf(page)->size(), QSize(1024, 1024)); // what it showed stays
}

// The budget is the decode's own time: a picture queued behind others for
// longer than its budget is still shown.
void PicturePageTest::waitingForAThreadIsNotCounted()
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
    page.setDecodeBudget(200);
    QSignalSpy shown(&page, &PicturePage::shown);
    QSignalSpy failed(&page, &PicturePage::failed);
    page.showPicture(png({10, 10}));
    QTimer::singleShot(600, &page, [&] { busy.release(threads); });
    QTRY_COMPARE_WITH_TIMEOUT(shown.size() + failed.size(), 1, 5000);
    QCOMPARE(failed.size(), 0);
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
    waitForWorkers();
    QCOMPARE(shown.size(), 1);
    QCOMPARE(canvasOf(page)->size(), QSize(12, 8));

    page.showPicture(slow);
    page.clear();
    waitForWorkers();
    QCOMPARE(shown.size(), 1);
    QCOMPARE(failed.size(), 0);
    QCOMPARE(canvasOf(page)->size(), QSize(0, 0));

    // A page destroyed while it decodes neither waits for the worker nor hears from it.
    auto* doomed = new PicturePage;
    QSignalSpy doomedShown(doomed, &PicturePage::shown);
    doomed->showPicture(slow);
    QElapsedTimer clock;
    clock.start();
    delete doomed;
    QCOMPARE_LT(clock.elapsed(), 50);
    waitForWorkers();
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
