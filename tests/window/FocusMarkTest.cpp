// The picture view in the real window shows where the keyboard focus is:
// Tab reaches it as its third stop, and a mark appears along the edge of its
// opening, whatever it shows, and leaves the page inside as it was.

#include "Application.h"
#include "FormTestSupport.h"
#include "HttpTestServer.h"
#include "TestImages.h"
#include "Unit1.h"
#include "WebBrowser.h"

#include <QSignalSpy>
#include <QTest>

#include <optional>

namespace {

const QByteArray PicturePath = "/Bilder/anzeige.gif";
// The columns of the view that the strip beside it leaves open.
constexpr int OpeningWidth = 86;

QByteArray orangePicture()
{
    QImage image(110, 286, QImage::Format_RGB32);
    image.fill(QColor(255, 128, 0));
    return TestImages::gif({image});
}

// How many pixels differ between two pictures of the view inside area.
int differingPixels(const QImage& a, const QImage& b, const QRect& area)
{
    int count = 0;
    for (int y = area.top(); y <= area.bottom(); ++y)
        for (int x = area.left(); x <= area.right(); ++x)
            count += a.pixel(x, y) != b.pixel(x, y);
    return count;
}

} // namespace

class FocusMarkTest : public QObject {
    Q_OBJECT

private slots:
    void markedWhileFocusedByTab_data();
    void markedWhileFocusedByTab();
};

void FocusMarkTest::markedWhileFocusedByTab_data()
{
    QTest::addColumn<QByteArray>("contentType");
    QTest::addColumn<QByteArray>("body");
    // The page comes while the view already has the focus.
    QTest::addColumn<bool>("arrivesFocused");
    QTest::newRow("empty view") << QByteArray() << QByteArray() << false;
    QTest::newRow("picture") << QByteArray("image/gif") << orangePicture() << false;
    QTest::newRow("text page") << QByteArray("text/plain; charset=utf-8") << QByteArray("Stand: 6000") << false;
    QTest::newRow("picture arriving while focused") << QByteArray("image/gif") << orangePicture() << true;
}

void FocusMarkTest::markedWhileFocusedByTab()
{
    QFETCH(QByteArray, contentType);
    QFETCH(QByteArray, body);
    QFETCH(bool, arrivesFocused);
    FormFixture fixture;
    QVERIFY(fixture.enterNewFolder());
    fixture.createForm();
    QVERIFY(fixture.showForm());
    auto* view = fixture.control<WebBrowser>("WebBrowser1");
    QWidget* button = fixture.control("Button1");

    HttpTestServer server;
    std::optional<PictureUrlOverride> address;
    QSignalSpy shown(view, &WebBrowser::documentShown);
    if (!contentType.isEmpty()) {
        QVERIFY(server.listen());
        HttpTestResponse answer = HttpTestResponse::ok(contentType, body);
        // The server answers from this thread's event loop, so not before the Tabs below.
        answer.delayMs = arrivesFocused ? 100 : 0;
        server.setRoute(PicturePath, answer);
        address.emplace(server.url(QString::fromLatin1(PicturePath)));
        QTest::keyClick(button, Qt::Key_Space);
        if (!arrivesFocused)
            QTRY_COMPARE(shown.count(), 1);
    }
    QCOMPARE(QApplication::focusWidget(), button);

    for (int stop = 0; stop < 3; ++stop)
        QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
    QCOMPARE(QApplication::focusWidget(), view);
    if (arrivesFocused) {
        QCOMPARE(shown.count(), 0);
        QTRY_COMPARE(shown.count(), 1);
    }
    const QImage focused = view->grab().toImage();
    // The mark goes with the focus.
    QTest::keyClick(view, Qt::Key_Tab);
    QCOMPARE(QApplication::focusWidget(), fixture.control("CheckBox1"));
    const QImage unfocused = view->grab().toImage();

    const qreal ratio = focused.devicePixelRatio();
    const auto device = [ratio](const QRect& r) {
        return QRect(qRound(r.x() * ratio), qRound(r.y() * ratio), qRound(r.width() * ratio), qRound(r.height() * ratio));
    };
    // Along each edge of the opening, most of the way; nothing inside.
    const QRect edges[] = {{0, 0, 2, 286}, {OpeningWidth - 2, 0, 2, 286}, {0, 0, OpeningWidth, 2}, {0, 284, OpeningWidth, 2}};
    for (const QRect& edge : edges) {
        const QRect area = device(edge);
        QVERIFY2(differingPixels(unfocused, focused, area) * 2 > qMax(area.width(), area.height()),
                 qPrintable(QStringLiteral("no mark at %1,%2").arg(edge.x()).arg(edge.y())));
    }
    QCOMPARE(differingPixels(unfocused, focused, device({5, 5, OpeningWidth - 10, 276})), 0);
    // One frame around the opening: its right edge as its left, mirrored, on
    // these pages of one colour at the edges.
    const int right = device({0, 0, OpeningWidth, 1}).width() - 1;
    for (int y = device({0, 5, 1, 1}).y(); y < device({0, 280, 1, 1}).y(); ++y) {
        for (int x = 0; x < device({0, 0, 3, 1}).width(); ++x)
            QVERIFY2(focused.pixel(x, y) == focused.pixel(right - x, y), qPrintable(QStringLiteral("row %1, column %2").arg(y).arg(x)));
    }

    // And comes back with it, a round of the tab chain later.
    for (const char* stop : {"Button1", "Edit1", "Edit2", "WebBrowser1"}) {
        QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
        QCOMPARE(QApplication::focusWidget()->objectName(), QLatin1String(stop));
    }
    QVERIFY(view->grab().toImage() == focused);
}

int main(int argc, char* argv[])
{
    return runFormTest<FocusMarkTest>(argc, argv);
}

#include "FocusMarkTest.moc"
