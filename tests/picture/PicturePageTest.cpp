#include "PictureDecoder.h"
#include "PicturePage.h"
#include "TestImages.h"
#include "WebBrowser.h"

#include <QKeyEvent>
#include <QScrollArea>
#include <QScrollBar>
#include <QTest>

namespace {

const QColor Orange(255, 140, 0);

QByteArray png(QSize size)
{
    return TestImages::encode(TestImages::halves(size, Qt::darkGreen, Orange), "png");
}

QWidget* canvasOf(PicturePage& page)
{
    return page.findChild<QWidget*>(QStringLiteral("pictureCanvas"));
}

QScrollArea* areaOf(PicturePage& page)
{
    return page.findChild<QScrollArea*>(QStringLiteral("pictureArea"));
}

PictureDecoder::Picture decoded(const QByteArray& data)
{
    return PictureDecoder::decode(data);
}

} // namespace

class PicturePageTest : public QObject {
    Q_OBJECT

private slots:
    void showsOrFails_data();
    void showsOrFails();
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

// What decodes is shown at its size; what does not leaves the page as it
// was and tells the user why.
void PicturePageTest::showsOrFails()
{
    QFETCH(QByteArray, data);
    QFETCH(QString, failure);
    QFETCH(QSize, size);

    PicturePage page;
    page.resize(110, 286);
    page.show();
    page.showPicture(decoded(png({10, 10})));

    PageResult result;
    result.picture = decoded(data);
    if (result.picture.failure == PictureDecoder::Failure::None)
        page.showPicture(result.picture);
    else
        result.failure = PageResult::Failure::Picture;
    QCOMPARE(WebBrowser::failureText(result), failure);
    QCOMPARE(canvasOf(page)->size(), size);
}

void PicturePageTest::animationRunsOnlyWhileSeen()
{
    QWidget window;
    window.resize(200, 300);
    auto* page = new PicturePage(&window);
    page->resize(110, 286);
    window.show();
    page->showPicture(decoded(png({8, 8})));
    QVERIFY(!page->isAnimating());

    // Black and white in turn on the left half.
    page->showPicture(decoded(TestImages::flashingGif({8, 8}, 2, 1)));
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
    page.showPicture(decoded(png({400, 600})));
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
    page.showPicture(decoded(png({400, 600})));
    QCOMPARE(horizontal->value(), 0);
}

QTEST_MAIN(PicturePageTest)
#include "PicturePageTest.moc"
