/*
 * Tests drive a PicturePage through its public calls and judge it by what a user would meet: the
 * canvas size, the scroll positions, the grabbed pixels and the animation state. Pictures are made
 * in memory by TestImages, decoded by PictureDecoder and handed to showPicture, so decoding and
 * showing are exercised together. Each slot whose name ends in _data fills the rows for the slot
 * of the same name. Every test builds its own page, so no state passes from one to another. The
 * scroll tests share ScrolledPage, which gives a page with room to move in both directions.
 */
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

// Looks the widget up by object name, so renaming it in the page breaks these tests. findChild
// gives null when nothing has the name, and the callers use the result unchecked.
QWidget* canvasOf(PicturePage& page)
{
    return page.findChild<QWidget*>(QStringLiteral("pictureCanvas"));
}

QScrollArea* areaOf(PicturePage& page)
{
    return page.findChild<QScrollArea*>(QStringLiteral("pictureArea"));
}

// A failed decode also comes back as a Picture, with its failure field set; showsOrFails reads
// that field before showing anything.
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

    // The size of the picture that showsOrFails puts on the page first. Rows that fail expect it,
    // because a refused picture must leave the old one in place.
    const QSize before(10, 10);
    QTest::newRow("png") << png({40, 30}) << QString() << QSize(40, 30);
    QTest::newRow("animated gif") << TestImages::flashingGif({20, 16}, 3, 1) << QString() << QSize(20, 16);
    QTest::newRow("jpeg with newline") << TestImages::jpegWithTrailingNewline({24, 12}) << QString() << QSize(24, 12);
    QTest::newRow("mng") << TestImages::loopingMng(1000000000) << QStringLiteral("Das Bildformat wird nicht unterstützt.") << before;
    QTest::newRow("svg") << TestImages::svgRectangles(20000) << QStringLiteral("Das Bildformat wird nicht unterstützt.") << before;
    QTest::newRow("cut gif") << TestImages::flashingGif({20, 16}, 1, 0).chopped(8) << QStringLiteral("Das Bild ist nicht vollständig.")
                             << before;
    // The last byte is replaced rather than dropped, so the length is right and the file must be
    // called damaged, not incomplete as in the row above.
    QTest::newRow("broken gif") << TestImages::flashingGif({20, 16}, 1, 0).chopped(1) + '\x99'
                                << QStringLiteral("Das Bild ist beschädigt.") << before;
    // The data holds 4 x 4 pixels but declares 1025 x 1024, one column more than 1024 x 1024, so
    // the declared size alone has to lead to the refusal.
    QTest::newRow("too many pixels") << TestImages::withDeclaredSize(png({4, 4}), 1025, 1024) << QStringLiteral("Das Bild ist zu groß.")
                                     << before;
    // Frames of a single pixel keep the picture tiny, so it is the frame count, one past the
    // maximum, that is refused.
    QTest::newRow("too many frames") << TestImages::flashingGif({1, 1}, PictureDecoder::MaximumFrames + 1, 10)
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
    // Plays the part of the page's owner: only a picture that decoded reaches showPicture. For a
    // good one the result keeps no failure, and failureText must then be empty.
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
    // The page is a child, so hiding it and hiding or minimizing its window can be tested apart.
    // The window deletes it.
    auto* page = new PicturePage(&window);
    page->resize(110, 286);
    window.show();
    page->showPicture(decoded(png({8, 8})));
    QVERIFY(!page->isAnimating());

    // Black and white in turn on the left half.
    page->showPicture(decoded(TestImages::flashingGif({8, 8}, 2, 1)));
    QVERIFY(page->isAnimating());
    QWidget* canvas = canvasOf(*page);
    // QTRY_COMPARE runs the event loop while it polls, which lets the frames advance. Seeing white
    // and then black shows that the picture really changes, not only that isAnimating says so.
    QTRY_COMPARE(canvas->grab().toImage().pixelColor(1, 1), QColor(Qt::white));
    QTRY_COMPARE(canvas->grab().toImage().pixelColor(1, 1), QColor(Qt::black));

    page->hide();
    QVERIFY(!page->isAnimating());
    page->show();
    QVERIFY(page->isAnimating());
    window.setWindowState(Qt::WindowMinimized);
    // Checked without running the event loop, so the page has to react within the call that
    // changes the window's state.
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
    // Larger than the page both ways, so both scroll bars have a range.
    static constexpr QSize Picture{400, 600};
    static constexpr QSize Page{110, 286};

    ScrolledPage()
    {
        page.resize(Page);
        page.show();
        page.showPicture(decoded(png(Picture)));
    }

    QPoint position() const
    {
        const QScrollArea* area = areaOf(const_cast<PicturePage&>(page));
        return {area->horizontalScrollBar()->value(), area->verticalScrollBar()->value()};
    }

    // setValue clamps to the bar's range, so a start out of reach ends short of it; keysScroll
    // checks the position before it sends a key.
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
    page.showPicture(decoded(TestImages::encode(picture, "png")));
    // Images of different formats never compare equal, hence the conversion. A frame, margin or
    // scroll bar would change pixels and fail here.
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
    // Measured on a real page, since scroll bars take space from the viewport. Were it 270 pixels
    // high, bottom would be 600 - 270 = 330, and a page down from 10 would end at 280.
    ScrolledPage measured;
    const QSize shown = areaOf(measured.page)->viewport()->size();
    QVERIFY(shown.width() < ScrolledPage::Picture.width() && shown.height() < ScrolledPage::Picture.height());
    const int pageHeight = shown.height();
    const int bottom = ScrolledPage::Picture.height() - pageHeight;
    const int right = ScrolledPage::Picture.width() - shown.width();

    QTest::newRow("down") << int(Qt::Key_Down) << QPoint(0, 0) << QPoint(0, line) << true;
    QTest::newRow("up") << int(Qt::Key_Up) << QPoint(0, 100) << QPoint(0, 100 - line) << true;
    // At an edge the key moves nothing but is still accepted, so it does not go on to the owner.
    QTest::newRow("up at the top") << int(Qt::Key_Up) << QPoint(0, 0) << QPoint(0, 0) << true;
    QTest::newRow("down at the bottom") << int(Qt::Key_Down) << QPoint(0, bottom) << QPoint(0, bottom) << true;
    QTest::newRow("page down") << int(Qt::Key_PageDown) << QPoint(0, 10) << QPoint(0, 10 + pageHeight) << true;
    QTest::newRow("page up") << int(Qt::Key_PageUp) << QPoint(0, bottom) << QPoint(0, bottom - pageHeight) << true;
    // One pixel is left to scroll, so the move must be cut short at the end of the range.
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

    // A key event starts out accepted, so a false result means that it was ignored on the way. It
    // is sent straight to a page without focus, so scrolling must not depend on focus.
    QKeyEvent press(QEvent::KeyPress, key, Qt::NoModifier);
    QCoreApplication::sendEvent(&scrolled.page, &press);
    QCOMPARE(press.isAccepted(), accepted);
    QCOMPARE(scrolled.position(), expected);
}

void PicturePageTest::aNewPictureStartsAtTheTopLeft()
{
    ScrolledPage scrolled;
    scrolled.scrollTo({60, 100});
    // The new picture has the same size, so the scroll ranges stay as they are and the return to
    // the corner must come from showPicture itself.
    scrolled.page.showPicture(decoded(png(ScrolledPage::Picture)));
    QCOMPARE(scrolled.position(), QPoint(0, 0));
}

QTEST_MAIN(PicturePageTest)
#include "PicturePageTest.moc"
