/*
 * Clicks through the main window against a local HTTP server and checks the pixels shown, the
 * requests sent and the tooltip with the time of fetching. The server and the redirected picture
 * address last for the whole run, while each test starts with an empty cache, an empty working
 * folder, the orange picture as the answer, a new form and a new spy. A test clicks Button1 and
 * waits for the number of documents shown since its start before it looks at the outcome.
 */
#include "Application.h"
#include "FormTestSupport.h"
#include "HttpTestServer.h"
#include "Unit1.h"
#include "WebBrowser.h"

#include <QBuffer>
#include <QCheckBox>
#include <QDir>
#include <QPushButton>
#include <QSignalSpy>
#include <QStandardPaths>
#include <QTest>
#include <QToolTip>

#include <memory>

#include <time.h>

const QByteArray PicturePath = "/Bilder/anzeige.gif";
const QColor Orange(255, 128, 0);
const QColor Sky(40, 120, 220);

// A picture of the view's size: orange where the bar is, blue above it.
QByteArray progressPicture(QColor barColour)
{
    QImage image(110, 286, QImage::Format_RGB32);
    image.fill(Sky);
    // Rows 150 to 285 become the bar; the rows above stay blue.
    for (int y = 150; y < image.height(); ++y)
        for (int x = 0; x < image.width(); ++x)
            image.setPixelColor(x, y, barColour);
    QByteArray png;
    QBuffer buffer(&png);
    buffer.open(QIODevice::WriteOnly);
    // PNG keeps colours exactly, so single pixels can be compared for equality. The picture is
    // served as image/png although its path ends in .gif.
    image.save(&buffer, "PNG");
    return png;
}

class PictureTest : public QObject {
    Q_OBJECT

private slots:
    void initTestCase();
    void init();
    void cleanup();

    void refreshShowsThePictureThroughTheOpening();
    void offlineBySpaceShowsTheCachedPictureWithoutARequest();
    void fetchedTimeInTheLocalZone_data();
    void fetchedTimeInTheLocalZone();
    void restingOnThePictureTellsWhenItWasFetched();

private:
    // Draws the whole form, so what covers the view hides it here too, and coordinates count from
    // the form's corner.
    QImage window() const { return m_fixture.form()->grab().toImage(); }
    template <class T>
    T* control(const char* name) const { return m_fixture.control<T>(name); }
    // Takes the total since init(), not the number of further documents: a test's second refresh
    // waits for 2.
    void waitForDocument(int count);

    HttpTestServer m_server;
    FormFixture m_fixture;
    std::unique_ptr<QSignalSpy> m_shown;
    std::unique_ptr<PictureUrlOverride> m_pictureUrl;
};

void PictureTest::initTestCase()
{
    QVERIFY(m_server.listen());
    // Has to follow listen(), which settles the port that goes into the address.
    m_pictureUrl = std::make_unique<PictureUrlOverride>(m_server.url(QString::fromLatin1(PicturePath)));
}

void PictureTest::init()
{
    // Done before the form is built; a picture left by an earlier test would otherwise turn a
    // first refresh into a conditional request.
    QDir(QStandardPaths::writableLocation(QStandardPaths::CacheLocation)).removeRecursively();
    QVERIFY(m_fixture.enterNewFolder());
    m_server.clearRequests();
    m_server.setRoute(PicturePath,
                      HttpTestResponse::ok("image/png", progressPicture(Orange))
                          .withHeader("ETag", "\"1\"")
                          .withHeader("Cache-Control", "no-cache"));
    m_fixture.createForm();
    QVERIFY(m_fixture.showForm());
    m_shown = std::make_unique<QSignalSpy>(control<WebBrowser>("WebBrowser1"), &WebBrowser::documentShown);
}

void PictureTest::cleanup()
{
    // The spy goes before the view whose signal it records.
    m_shown.reset();
    m_fixture.end();
}

void PictureTest::waitForDocument(int count)
{
    // On a timeout this leaves only waitForDocument; the calling test carries on with its next
    // line.
    QTRY_COMPARE_WITH_TIMEOUT(m_shown->count(), count, 10000);
    // Handles pending events, so that a repaint still queued is done before pixels are read.
    QCoreApplication::processEvents();
}

void PictureTest::refreshShowsThePictureThroughTheOpening()
{
    QTest::mouseClick(control<QPushButton>("Button1"), Qt::LeftButton);
    waitForDocument(1);
    QCOMPARE(m_server.requestsFor(PicturePath).size(), 1);
    QCOMPARE(m_server.requests().first().method, QByteArray("GET"));

    // The picture starts at the view's corner (10, 10); StaticText1 hides its right columns.
    const QImage shown = window();
    // Less the view's corner at (10, 10), this is picture pixel (40, 90), above the bar; (50, 200)
    // is (40, 190), inside it.
    QCOMPARE(shown.pixelColor(50, 100), Sky);
    QCOMPARE(shown.pixelColor(50, 200), Orange);
    // Column 95 is picture column 85, the last one left open.
    QCOMPARE(shown.pixelColor(95, 200), Orange);
    // Column 100 is picture column 90, which lies behind StaticText1, so the form's button colour
    // shows instead of the bar.
    QCOMPARE(shown.pixelColor(100, 290), m_fixture.form()->palette().color(QPalette::Button));

    // A second refresh asks whether the picture changed, and shows the new one.
    m_server.setRoute(PicturePath, HttpTestResponse::ok("image/png", progressPicture(Qt::red))
                                       .withHeader("ETag", "\"2\""));
    QTest::mouseClick(control<QPushButton>("Button1"), Qt::LeftButton);
    waitForDocument(2);
    const QList<HttpTestRequest> requests = m_server.requestsFor(PicturePath);
    QCOMPARE(requests.size(), 2);
    // The tag of the first answer comes back in the second request, which proves that the stored
    // picture was checked.
    QCOMPARE(requests.last().header("If-None-Match"), QByteArray("\"1\""));
    QCOMPARE(window().pixelColor(50, 200), QColor(Qt::red));
}

void PictureTest::offlineBySpaceShowsTheCachedPictureWithoutARequest()
{
    QTest::mouseClick(control<QPushButton>("Button1"), Qt::LeftButton);
    waitForDocument(1);

    auto* offline = control<QCheckBox>("CheckBox1");
    auto* view = control<WebBrowser>("WebBrowser1");
    offline->setFocus(Qt::TabFocusReason);
    QTest::keyClick(offline, Qt::Key_Space);
    QVERIFY(offline->isChecked());
    QVERIFY(view->isOffline());

    // Forgets the online refresh, so the later count of 0 is about offline work alone.
    m_server.clearRequests();
    // If the view asked the server after all, it would get an error instead of the orange picture.
    m_server.setRoute(PicturePath, HttpTestResponse::error(500));
    QTest::mouseClick(control<QPushButton>("Button1"), Qt::LeftButton);
    waitForDocument(2);
    QCOMPARE(m_server.requests().size(), 0);
    QCOMPARE(window().pixelColor(50, 200), Orange);

    QTest::keyClick(offline, Qt::Key_Space);
    QVERIFY(!offline->isChecked());
    QVERIFY(!view->isOffline());
    // Going back online must not fetch anything by itself.
    QCOMPARE(m_server.requests().size(), 0);
}

// The zone is set as the C library reads it; the form reads it afresh.
class LocalZone {
public:
    // Notes whether TZ was set at all, apart from its value, because an empty TZ is not the same
    // as none.
    explicit LocalZone(const QByteArray& zone)
        : m_had(qEnvironmentVariableIsSet("TZ"))
        , m_old(qgetenv("TZ"))
    {
        qputenv("TZ", zone);
        // Makes the C library take over the changed variable.
        tzset();
    }
    ~LocalZone()
    {
        if (m_had)
            qputenv("TZ", m_old);
        else
            qunsetenv("TZ");
        tzset();
    }
    // A copy would put the old zone back a second time, possibly while another object still needs
    // its own.
    LocalZone(const LocalZone&) = delete;
    LocalZone& operator=(const LocalZone&) = delete;

private:
    bool m_had;
    QByteArray m_old;
};

// "Stand: " and the day and minute of a UTC time moved by the zone's offset,
// spelled out by hand rather than by the same library calls.
QString standAt(const QDateTime& utc, int offsetMinutes)
{
    // The result still counts as UTC, so its date and time read as the local clock: 31.12.2024
    // 20:30 plus 345 minutes gives "Stand: 01.01.2025, 02:15".
    const QDateTime shifted = utc.addSecs(offsetMinutes * 60);
    const QDate day = shifted.date();
    const QTime time = shifted.time();
    return QString::asprintf("Stand: %02d.%02d.%04d, %02d:%02d", day.day(), day.month(), day.year(), time.hour(),
                             time.minute());
}

void PictureTest::fetchedTimeInTheLocalZone_data()
{
    QTest::addColumn<QByteArray>("zone");
    QTest::addColumn<int>("offsetMinutes");
    // Zones without summer time and off the whole hour, so no minute of UTC passes.
    QTest::newRow("UTC+05:45") << QByteArray("<+0545>-5:45") << 5 * 60 + 45;
    // POSIX zone strings count westwards, so their sign is the reverse of the offset: 3:30 here
    // means 210 minutes behind UTC.
    QTest::newRow("UTC-03:30") << QByteArray("<-0330>3:30") << -(3 * 60 + 30);
}

// Hovering the picture tells when it was fetched, in the user's own zone.
void PictureTest::fetchedTimeInTheLocalZone()
{
    QFETCH(QByteArray, zone);
    QFETCH(int, offsetMinutes);
    // Set after init() has built the form, so a zone remembered from its construction would fail
    // here.
    const LocalZone local(zone);
    const QDateTime before = QDateTime::currentDateTimeUtc();
    QTest::mouseClick(control<QPushButton>("Button1"), Qt::LeftButton);
    waitForDocument(1);
    const QDateTime after = QDateTime::currentDateTimeUtc();
    const QString shown = control<WebBrowser>("WebBrowser1")->toolTip();
    // The minute can change during the fetch: clicked at 12:00:59 and fetched at 12:01:00, the tip
    // matches only the later time.
    QVERIFY2(shown == standAt(before, offsetMinutes) || shown == standAt(after, offsetMinutes), qPrintable(shown));
}

// The page inside the view takes the hover; the tip is the view's.
void PictureTest::restingOnThePictureTellsWhenItWasFetched()
{
    QTest::mouseClick(control<QPushButton>("Button1"), Qt::LeftButton);
    waitForDocument(1);
    auto* view = control<WebBrowser>("WebBrowser1");
    QVERIFY(view->toolTip().startsWith(QStringLiteral("Stand: ")));
    // Removes a tip that may still be up, so that the one awaited below comes from this hover.
    QToolTip::hideText();
    // Sent to the window rather than to the view, so that Qt itself finds the widget under the
    // pointer. Column 40 lies within the part left open.
    QTest::mouseMove(m_fixture.form()->windowHandle(), view->mapTo(m_fixture.form(), QPoint(40, 200)));
    // A tip appears only after the pointer has rested for a while, hence the wait.
    QTRY_VERIFY_WITH_TIMEOUT(QToolTip::isVisible(), 5000);
    QCOMPARE(QToolTip::text(), view->toolTip());
}

int main(int argc, char* argv[])
{
    return runFormTest<PictureTest>(argc, argv);
}

#include "PictureTest.moc"
