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
    void aPictureOfThePagesSizeFillsItExactly();
    void keysScroll_data();
    void keysScroll();
    void aNewPictureStartsAtTheTopLeft();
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
    // A cleared page has nothing left to animate when it is seen again.
    page->hide();
    page->show();
    QVERIFY(!page->isAnimating());
}

// A 400 x 600 picture on a page of the view's size, scrolled to a start.
struct ScrolledPage {
    static constexpr QSize Picture{400, 600};
    static constexpr QSize Page{110, 286};

    ScrolledPage()
    {
        page.resize(Page);
        page.show();
        QSignalSpy shown(&page, &PicturePage::shown);
        page.showPicture(png(Picture));
        QVERIFY(shown.wait());
    }

    QPoint position() const
    {
        const QScrollArea* area = areaOf(const_cast<PicturePage&>(page));
        return {area->horizontalScrollBar()->value(), area->verticalScrollBar()->value()};
    }

    void scrollTo(QPoint to)
    {
        areaOf(page)->horizontalScrollBar()->setValue(to.x());
        areaOf(page)->verticalScrollBar()->setValue(to.y());
    }

    PicturePage page;
};

// Nothing is drawn around the picture or beside it: a picture as large as
// the page is the page, pixel for pixel, with no scroll bar.
void PicturePageTest::aPictureOfThePagesSizeFillsItExactly()
{
    const QImage picture = TestImages::halves(ScrolledPage::Page, Qt::darkGreen, Orange);
    PicturePage page;
    page.resize(ScrolledPage::Page);
    page.show();
    QSignalSpy shown(&page, &PicturePage::shown);
    page.showPicture(TestImages::encode(picture, "png"));
    QVERIFY(shown.wait());
    QCOMPARE(page.grab().toImage().convertToFormat(QImage::Format_RGB32), picture);
}

void PicturePageTest::keysScroll_data()
{
    QTest::addColumn<int>("key");
    QTest::addColumn<QPoint>("start");
    QTest::addColumn<QPoint>("expected");
    QTest::addColumn<bool>("accepted");

    // An arrow moves 20 pixels, a page key as far as the page shows of the picture.
    const int line = 20;
    ScrolledPage measured;
    const QSize shown = areaOf(measured.page)->viewport()->size();
    QVERIFY(shown.width() < ScrolledPage::Picture.width() && shown.height() < ScrolledPage::Picture.height());
    const int pageHeight = shown.height();
    const int bottom = ScrolledPage::Picture.height() - pageHeight;
    const int right = ScrolledPage::Picture.width() - shown.width();

    QTest::newRow("down") << int(Qt::Key_Down) << QPoint(0, 0) << QPoint(0, line) << true;
    QTest::newRow("up") << int(Qt::Key_Up) << QPoint(0, 100) << QPoint(0, 100 - line) << true;
    QTest::newRow("up at the top") << int(Qt::Key_Up) << QPoint(0, 0) << QPoint(0, 0) << true;
    QTest::newRow("down at the bottom") << int(Qt::Key_Down) << QPoint(0, bottom) << QPoint(0, bottom) << true;
    QTest::newRow("page down") << int(Qt::Key_PageDown) << QPoint(0, 10) << QPoint(0, 10 + pageHeight) << true;
    QTest::newRow("page up") << int(Qt::Key_PageUp) << QPoint(0, bottom) << QPoint(0, bottom - pageHeight) << true;
    QTest::newRow("page down stops at the bottom") << int(Qt::Key_PageDown) << QPoint(0, bottom - 1) << QPoint(0, bottom) << true;
    QTest::newRow("home keeps the column") << int(Qt::Key_Home) << QPoint(60, 100) << QPoint(60, 0) << true;
    QTest::newRow("end keeps the column") << int(Qt::Key_End) << QPoint(60, 100) << QPoint(60, bottom) << true;
    QTest::newRow("right") << int(Qt::Key_Right) << QPoint(0, 100) << QPoint(line, 100) << true;
    QTest::newRow("left") << int(Qt::Key_Left) << QPoint(60, 100) << QPoint(60 - line, 100) << true;
    QTest::newRow("right at the edge") << int(Qt::Key_Right) << QPoint(right, 0) << QPoint(right, 0) << true;
    QTest::newRow("other keys go to the owner") << int(Qt::Key_A) << QPoint(60, 100) << QPoint(60, 100) << false;
    QTest::newRow("space goes to the owner") << int(Qt::Key_Space) << QPoint(60, 100) << QPoint(60, 100) << false;
}

void PicturePageTest::keysScroll()
{
    QFETCH(int, key);
    QFETCH(QPoint, start);
    QFETCH(QPoint, expected);
    QFETCH(bool, accepted);
    ScrolledPage scrolled;
    QVERIFY(!scrolled.page.hasFocus());
    scrolled.scrollTo(start);
    QCOMPARE(scrolled.position(), start);

    QKeyEvent press(QEvent::KeyPress, key, Qt::NoModifier);
    QCoreApplication::sendEvent(&scrolled.page, &press);
    QCOMPARE(press.isAccepted(), accepted);
    QCOMPARE(scrolled.position(), expected);
}

void PicturePageTest::aNewPictureStartsAtTheTopLeft()
{
    ScrolledPage scrolled;
    scrolled.scrollTo({60, 100});
    QSignalSpy shown(&scrolled.page, &PicturePage::shown);
    scrolled.page.showPicture(png(ScrolledPage::Picture));
    QVERIFY(shown.wait());
    QCOMPARE(scrolled.position(), QPoint(0, 0));
}

QTEST_MAIN(PicturePageTest)
#include "PicturePageTest.moc"
