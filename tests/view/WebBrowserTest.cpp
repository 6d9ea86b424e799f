#include "Exception.h"
#include "FocusMark.h"
#include "HttpTestServer.h"
#include "PictureDecoder.h"
#include "ReadableText.h"
#include "TestImages.h"
#include "ThreadCpuTime.h"
#include "WebBrowser.h"

#include <QApplication>
#include <QDir>
#include <QDirIterator>
#include <QElapsedTimer>
#include <QFile>
#include <QFontMetrics>
#include <QHelpEvent>
#include <QLabel>
#include <QLineEdit>
#include <QLocale>
#include <QPainter>
#include <QRegularExpression>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>
#include <QToolTip>

#include <csignal>
#include <memory>
#include <optional>

#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

Q_DECLARE_METATYPE(HttpTestResponse)

namespace {

// One refresh of a sequence: what the server answers (nothing offline),
// what the view then shows, and what the server received for it.
struct RefreshStep {
    enum class Answer { Offline, Red, Green, RedBehindRedirect, ServerError };
    Answer answer;
    QString shows;        // "red", "green", or words of the page
    QList<int> statuses;  // the statuses the requests of this step were answered with
    bool conditional = false; // the first request carried validators
};

} // namespace

Q_DECLARE_METATYPE(QList<RefreshStep>)

namespace {

const QColor Red(220, 30, 30);
const QColor Green(30, 180, 60);
const QColor Blue(40, 60, 220);
const QColor Magenta(255, 0, 255);

bool near(QColor actual, QColor expected, int tolerance)
{
    return qAbs(actual.red() - expected.red()) <= tolerance
        && qAbs(actual.green() - expected.green()) <= tolerance
        && qAbs(actual.blue() - expected.blue()) <= tolerance;
}

// 30 x 20, red left and green right: enough to see where the picture sits
// and that it is drawn at its own size.
QImage halvesPicture()
{
    return TestImages::halves({30, 20}, Red, Green);
}

QByteArray solidGif(QColor colour, QSize size = {30, 20})
{
    QImage image(size, QImage::Format_RGB32);
    image.fill(colour);
    return TestImages::gif({image});
}

// As in the window: a sibling stacked above the view leaves this many of
// its columns uncovered.
constexpr int OpeningWidth = 86;

// While it lives, no file of this process may grow past the given size:
// writes beyond it fail as on a full disk.
class FileSizeLimit {
public:
    explicit FileSizeLimit(rlim_t bytes)
    {
        getrlimit(RLIMIT_FSIZE, &m_old);
        m_oldHandler = std::signal(SIGXFSZ, SIG_IGN);
        const rlimit limit{bytes, m_old.rlim_max};
        setrlimit(RLIMIT_FSIZE, &limit);
    }
    ~FileSizeLimit()
    {
        setrlimit(RLIMIT_FSIZE, &m_old);
        std::signal(SIGXFSZ, m_oldHandler);
    }
    FileSizeLimit(const FileSizeLimit&) = delete;
    FileSizeLimit& operator=(const FileSizeLimit&) = delete;

private:
    rlimit m_old{};
    void (*m_oldHandler)(int) = nullptr;
};

QByteArray nested(const QByteArray& open, const QByteArray& close, int depth, const QByteArray& inner)
{
    return open.repeated(depth) + inner + close.repeated(depth);
}

// A GIF that declares a size and has one empty frame of it.
QByteArray gifDeclaring(quint16 width, quint16 height)
{
    const QByteArray w = QByteArray(1, char(width & 0xff)) + char(width >> 8);
    const QByteArray h = QByteArray(1, char(height & 0xff)) + char(height >> 8);
    return "GIF89a" + w + h + QByteArray("\0\0\0", 3) + QByteArray("\x2c\0\0\0\0", 5) + w + h
        + QByteArray("\0\x02\0\x3b", 4);
}

// 100 x 100 of many colours, so it does not compress to a few bytes.
QImage busyPicture()
{
    QImage image(100, 100, QImage::Format_RGB32);
    for (int y = 0; y < image.height(); ++y) {
        for (int x = 0; x < image.width(); ++x)
            image.setPixelColor(x, y, QColor::fromHsv(((x * 7 + y * 13) % 120) * 3, 200, 200));
    }
    return image;
}

} // namespace

class WebBrowserTest : public QObject {
    Q_OBJECT

private slots:
    void init();
    void cleanup();

    void pictureAppearsAtTopLeftAtItsOwnSize_data();
    void pictureAppearsAtTopLeftAtItsOwnSize();
    void largePictureGetsScrollBars();
    void animatedGifAnimates();
    void oneTabStopWhoseKeysScroll();
    void offlineAnswersFromCacheAlone_data();
    void offlineAnswersFromCacheAlone();
    void togglingOfflineSendsNothingAndKeepsThePage();
    void failures_data();
    void failures();
    void eachTimeLimitEndsALoad_data();
    void eachTimeLimitEndsALoad();
    void refreshAfterRefresh_data();
    void refreshAfterRefresh();
    void lastNavigationWins();
    void closingDropsTheConnection_data();
    void closingDropsTheConnection();
    void loadingIsShownUntilTheAnswer();
    void loadingIsShownUntilThePictureIsDecoded();
    void noRouteToTheServerIsReportedFromTheEventLoop();
    void pictureTellsWhenItWasFetched();
    void failedCacheWriteKeepsTheOldCopy();
    void damagedCacheCopyIsNotShown_data();
    void damagedCacheCopyIsNotShown();
    void oneAnswerNeverCostsTheGoodCopy_data();
    void oneAnswerNeverCostsTheGoodCopy();
    void cacheFolderIsNotTrusted_data();
    void cacheFolderIsNotTrusted();
    void failedLoadNamesTheOlderPicture_data();
    void failedLoadNamesTheOlderPicture();
    void textDocuments_data();
    void textDocuments();
    void documentLoadsNothingItRefersTo();
    void unloadableAddressThrows_data();
    void unloadableAddressThrows();
    void nothingIsSetUpBeforeTheFirstLoad();

private:
    void createView();
    void verifyWordsFitTheOpening(const QString& text);
    void verifyRightMarginIsClear();
    QString cacheCopyPath() const;
    QString urlOf(const char* path) const { return m_server->url(QString::fromLatin1(path)).toString(); }
    QColor pixel(int x, int y) const { return m_view->grab().toImage().pixelColor(x, y); }

    std::unique_ptr<QTemporaryDir> m_cacheHome;
    std::unique_ptr<HttpTestServer> m_server;
    std::unique_ptr<QWidget> m_window;
    std::unique_ptr<WebBrowser> m_view;
    std::unique_ptr<QSignalSpy> m_shown;
};

void WebBrowserTest::init()
{
    m_cacheHome = std::make_unique<QTemporaryDir>();
    QVERIFY(m_cacheHome->isValid());
    qputenv("XDG_CACHE_HOME", QFile::encodeName(m_cacheHome->path()));
    m_server = std::make_unique<HttpTestServer>();
    QVERIFY(m_server->listen());
    createView();
}

void WebBrowserTest::cleanup()
{
    m_shown.reset();
    m_view.reset();
    m_window.reset();
    m_server.reset();
    m_cacheHome.reset();
}

// A new view on the same cache, as after a restart of the program.
void WebBrowserTest::createView()
{
    m_shown.reset();
    m_view.reset();
    m_window = std::make_unique<QWidget>();
    m_window->resize(200, 320);
    m_view = std::make_unique<WebBrowser>(m_window.get());
    m_view->setGeometry(10, 10, 110, 286);
    auto* strip = new QLabel(m_window.get());
    strip->setGeometry(10 + OpeningWidth, 8, 40, 300);
    strip->setAutoFillBackground(true);
    // As in a window made from a layout file: not every child is a widget.
    new QTimer(m_window.get());
    m_window->show();
    QVERIFY(QTest::qWaitForWindowExposed(m_window.get()));
    m_shown = std::make_unique<QSignalSpy>(m_view.get(), &WebBrowser::documentShown);
}

void WebBrowserTest::pictureAppearsAtTopLeftAtItsOwnSize_data()
{
    QTest::addColumn<QByteArray>("contentType");
    QTest::addColumn<QByteArray>("body");
    QTest::addColumn<bool>("redirected");
    QTest::addColumn<int>("tolerance");

    const QImage picture = halvesPicture();
    QTest::newRow("gif") << QByteArray("image/gif") << TestImages::gif({picture}) << false << 0;
    QTest::newRow("png") << QByteArray("image/png") << TestImages::encode(picture, "PNG") << false << 0;
    QTest::newRow("jpeg") << QByteArray("image/jpeg") << TestImages::encode(picture, "JPEG") << false << 40;
    QTest::newRow("png without a type") << QByteArray() << TestImages::encode(picture, "PNG") << false << 0;
    QTest::newRow("gif behind a redirect") << QByteArray("image/gif") << TestImages::gif({picture}) << true << 0;
}

void WebBrowserTest::pictureAppearsAtTopLeftAtItsOwnSize()
{
    QFETCH(QByteArray, contentType);
    QFETCH(QByteArray, body);
    QFETCH(bool, redirected);
    QFETCH(int, tolerance);

    HttpTestResponse response;
    response.body = body;
    if (!contentType.isEmpty())
        response.withHeader("Content-Type", contentType);
    m_server->setRoute("/picture", response);
    m_server->setRoute("/old", HttpTestResponse::redirect("/picture", 301));

    m_view->navigate(urlOf(redirected ? "/old" : "/picture"));
    QTRY_COMPARE(m_shown->count(), 1);

    const auto requests = m_server->requests();
    QCOMPARE(requests.size(), redirected ? 2 : 1);
    QCOMPARE(requests.constLast().method, QByteArray("GET"));
    QCOMPARE(requests.constLast().path(), QByteArray("/picture"));
    QVERIFY2(m_view->displayedText().isEmpty(), qPrintable(m_view->displayedText()));
    QTRY_VERIFY(near(pixel(2, 2), Red, tolerance));
    QVERIFY(near(pixel(27, 17), Green, tolerance));
    // Beyond the picture's own 30 x 20 nothing of it is drawn.
    QVERIFY(!near(pixel(27, 24), Green, 60));
    QVERIFY(!near(pixel(34, 17), Green, 60));
}

void WebBrowserTest::largePictureGetsScrollBars()
{
    m_server->setRoute("/large", HttpTestResponse::ok("image/gif", solidGif(Red, {300, 600})));
    m_view->navigate(urlOf("/large"));
    QTRY_COMPARE(m_shown->count(), 1);
    QTRY_VERIFY(near(pixel(5, 5), Red, 0));
    // The bars take the right and bottom edges.
    QTRY_VERIFY(!near(pixel(106, 140), Red, 60));
    QTRY_VERIFY(!near(pixel(50, 283), Red, 60));
}

void WebBrowserTest::animatedGifAnimates()
{
    QImage red(30, 20, QImage::Format_RGB32);
    red.fill(Red);
    QImage blue(30, 20, QImage::Format_RGB32);
    blue.fill(Blue);
    m_server->setRoute("/animated", HttpTestResponse::ok("image/gif", TestImages::gif({red, blue}, 5)));

    m_view->navigate(urlOf("/animated"));
    QTRY_COMPARE(m_shown->count(), 1);
    QTRY_VERIFY(near(pixel(5, 5), Blue, 0));
    QTRY_VERIFY(near(pixel(5, 5), Red, 0));
}

void WebBrowserTest::oneTabStopWhoseKeysScroll()
{
    QImage tall(300, 600, QImage::Format_RGB32);
    tall.fill(Red);
    QPainter(&tall).fillRect(0, 300, 300, 300, Green);
    m_server->setRoute("/tall", HttpTestResponse::ok("image/gif", TestImages::gif({tall})));

    QWidget window;
    auto* before = new QLineEdit(&window);
    auto* view = new WebBrowser(&window);
    auto* after = new QLineEdit(&window);
    before->setGeometry(0, 0, 100, 20);
    view->setGeometry(0, 30, 110, 286);
    after->setGeometry(0, 330, 100, 20);
    window.show();
    window.activateWindow();
    QVERIFY(QTest::qWaitForWindowActive(&window));
    QSignalSpy shown(view, &WebBrowser::documentShown);
    view->navigate(urlOf("/tall"));
    QTRY_COMPARE(shown.count(), 1);

    before->setFocus();
    QTest::keyClick(before, Qt::Key_Tab);
    QVERIFY(view->hasFocus());
    for (int i = 0; i < 4; ++i)
        QTest::keyClick(view, Qt::Key_PageDown);
    QTRY_VERIFY(near(view->grab().toImage().pixelColor(5, 5), Green, 0));
    QTest::keyClick(view, Qt::Key_Tab);
    QVERIFY(after->hasFocus());
    // Round again: nothing inside the view is a stop of its own.
    QTest::keyClick(after, Qt::Key_Tab);
    QVERIFY(before->hasFocus());
}

void WebBrowserTest::offlineAnswersFromCacheAlone_data()
{
    QTest::addColumn<QByteArray>("cacheControl");
    QTest::addColumn<bool>("redirected");
    QTest::addColumn<bool>("restart");
    QTest::addColumn<bool>("cached");

    QTest::newRow("no freshness headers") << QByteArray() << false << false << true;
    QTest::newRow("no-cache") << QByteArray("no-cache") << false << false << true;
    QTest::newRow("must-revalidate, max-age=0") << QByteArray("must-revalidate, max-age=0") << false << false << true;
    QTest::newRow("reached by a redirect") << QByteArray() << true << false << true;
    QTest::newRow("after a restart") << QByteArray("no-cache") << false << true << true;
    QTest::newRow("no-store") << QByteArray("no-store") << false << false << false;
    QTest::newRow("never loaded") << QByteArray() << false << false << false;
}

void WebBrowserTest::offlineAnswersFromCacheAlone()
{
    QFETCH(QByteArray, cacheControl);
    QFETCH(bool, redirected);
    QFETCH(bool, restart);
    QFETCH(bool, cached);

    HttpTestResponse response = HttpTestResponse::ok("image/gif", solidGif(Red));
    response.withHeader("ETag", "\"v1\"");
    if (!cacheControl.isEmpty())
        response.withHeader("Cache-Control", cacheControl);
    m_server->setRoute("/picture", response);
    m_server->setRoute("/old", HttpTestResponse::redirect("/picture"));
    const char* path = redirected ? "/old" : "/picture";

    if (QTest::currentDataTag() != QByteArray("never loaded")) {
        m_view->navigate(urlOf(path));
        QTRY_COMPARE(m_shown->count(), 1);
        QTRY_VERIFY(near(pixel(5, 5), Red, 0));
        m_shown->clear();
    }
    if (restart)
        createView();
    m_server->clearRequests();

    m_view->setOffline(true);
    m_view->navigate(urlOf(path));
    QTRY_COMPARE(m_shown->count(), 1);
    if (cached) {
        QTRY_VERIFY(near(pixel(5, 5), Red, 0));
    } else {
        QVERIFY2(m_view->displayedText().contains(QStringLiteral("Diese Seite ist offline nicht verfügbar.")),
                 qPrintable(m_view->displayedText()));
    }
    // The result comes once the load is over: a request would be in by now.
    QCOMPARE(m_server->requests().size(), 0);
}

void WebBrowserTest::togglingOfflineSendsNothingAndKeepsThePage()
{
    m_server->setRoute("/picture", HttpTestResponse::ok("image/gif", solidGif(Red)));
    m_view->setOffline(true);
    m_view->setOffline(false);
    m_view->navigate(urlOf("/picture"));
    QTRY_COMPARE(m_shown->count(), 1);
    QTRY_VERIFY(near(pixel(5, 5), Red, 0));

    m_view->setOffline(true);
    m_view->setOffline(false);
    m_view->setOffline(true);
    QCoreApplication::processEvents();
    QCOMPARE(m_shown->count(), 1);
    QCOMPARE(m_server->requests().size(), 1);
    QVERIFY(near(pixel(5, 5), Red, 0));

    m_view->setOffline(false);
    m_view->navigate(urlOf("/picture"));
    QTRY_COMPARE(m_server->requests().size(), 2);
}

void WebBrowserTest::failures_data()
{
    QTest::addColumn<HttpTestResponse>("response");
    QTest::addColumn<QString>("shown");

    const auto html = [](const QByteArray& body) { return HttpTestResponse::ok("text/html", body); };
    const auto text = [](const QByteArray& body) { return HttpTestResponse::ok("text/plain", body); };
    const auto raw = [](const QByteArray& answer) {
        HttpTestResponse response;
        response.raw = answer;
        return response;
    };
    const QByteArray whole = TestImages::gif({busyPicture()});
    const QByteArray png = TestImages::encode(busyPicture(), "PNG");
    const QByteArray oversize(17 * 1024 * 1024, 'x');
    HttpTestResponse unannouncedOversize = HttpTestResponse::ok("image/gif", oversize);
    unannouncedOversize.sendContentLength = false;
    // Small as a file, 80 MiB once decoded.
    QImage huge(5000, 4000, QImage::Format_Mono);
    huge.fill(0);
    HttpTestResponse silent;
    silent.neverAnswer = true;
    // A minute in all, a byte every 50 ms: never long enough without
    // progress for the transfer timeout, and longer than the deadline.
    HttpTestResponse trickle = text(QByteArray(1200, 'x'));
    trickle.trickleMs = 50;
    HttpTestResponse cut = HttpTestResponse::ok("image/gif", solidGif(Green));
    cut.cutBodyAfter = 20;
    HttpTestResponse continues;
    continues.flood = HttpTestResponse::Flood::Continue;
    HttpTestResponse headerFlood;
    headerFlood.flood = HttpTestResponse::Flood::Headers;
    HttpTestResponse cutGzip = HttpTestResponse::gzipped("image/gif", solidGif(Green));
    cutGzip.body.chop(10);
    HttpTestResponse partial = HttpTestResponse::ok("image/gif", solidGif(Green));
    partial.status = 206;

    QTest::newRow("server down") << HttpTestResponse() << QStringLiteral("ist nicht erreichbar");
    QTest::newRow("404") << HttpTestResponse::error(404) << QStringLiteral("meldet den Fehler 404");
    QTest::newRow("503") << HttpTestResponse::error(503) << QStringLiteral("meldet den Fehler 503");
    QTest::newRow("never answers") << silent << QStringLiteral("antwortet nicht");
    QTest::newRow("trickle") << trickle << QStringLiteral("antwortet nicht");
    QTest::newRow("endless 100 Continue") << continues << QStringLiteral("ungültige Antwort");
    QTest::newRow("endless header lines") << headerFlood << QStringLiteral("ungültige Antwort");
    QTest::newRow("redirect loop") << HttpTestResponse::redirect("/picture") << QStringLiteral("leitet zu oft um");
    // Refused by the view itself: the connection would only fail to find a host.
    QTest::newRow("redirect to a file") << HttpTestResponse::redirect("file:///etc/hostname")
                                        << QStringLiteral("nicht geladen werden kann");
    QTest::newRow("redirect to ftp") << HttpTestResponse::redirect("ftp://127.0.0.1/anzeige.gif")
                                     << QStringLiteral("nicht geladen werden kann");
    QTest::newRow("empty 200, text/html") << html(QByteArray()) << QStringLiteral("keinen Inhalt");
    QTest::newRow("empty 200, text/plain") << text(QByteArray()) << QStringLiteral("keinen Inhalt");
    QTest::newRow("empty 200, image/gif") << HttpTestResponse::ok("image/gif", QByteArray())
                                          << QStringLiteral("keinen Inhalt");
    QTest::newRow("204") << raw("HTTP/1.1 204 No Content\r\n\r\n") << QStringLiteral("keinen Inhalt");
    QTest::newRow("204 with a body") << raw("HTTP/1.1 204 No Content\r\nContent-Type: image/gif\r\n\r\n" + solidGif(Green))
                                     << QStringLiteral("keinen Inhalt");
    QTest::newRow("bad chunk size")
        << raw("HTTP/1.1 200 OK\r\nContent-Type: image/gif\r\nTransfer-Encoding: chunked\r\n\r\nzz\r\n" + solidGif(Green))
        << QStringLiteral("nicht zu Ende gesendet");
    QTest::newRow("chunked, cut before its last chunk")
        << raw("HTTP/1.1 200 OK\r\nContent-Type: image/gif\r\nTransfer-Encoding: chunked\r\n\r\n5\r\nGIF89\r\n")
        << QStringLiteral("nicht zu Ende gesendet");
    // The server closes inside a line that would have to end first.
    QTest::newRow("chunked, closed inside its trailer")
        << raw("HTTP/1.1 200 OK\r\nContent-Type: image/gif\r\nTransfer-Encoding: chunked\r\n\r\n5\r\nGIF89\r\n0\r\nX-Cut: hal")
        << QStringLiteral("nicht zu Ende gesendet");
    QTest::newRow("cut before its length") << cut << QStringLiteral("nicht zu Ende gesendet");
    // The HTTP client hands on what it could decode; the picture is then incomplete.
    QTest::newRow("gzip member cut short") << cutGzip << QStringLiteral("nicht vollständig");
    // A server that wants no copy kept still loses the good one only for a picture on screen.
    HttpTestResponse noStoreCut = HttpTestResponse::ok("image/gif", whole.left(40));
    noStoreCut.withHeader("Cache-Control", "no-store");
    QTest::newRow("no-store, picture cut") << noStoreCut << QStringLiteral("nicht vollständig");
    QTest::newRow("206") << partial << QStringLiteral("nur einen Teil");
    // Only an answer to validators of ours can say that the copy is current.
    QTest::newRow("304 that nobody asked for") << raw("HTTP/1.1 304 Not Modified\r\n\r\n")
                                               << QStringLiteral("ungültige Antwort");
    QTest::newRow("garbled gzip") << text("kein gzip").withHeader("Content-Encoding", "gzip")
                                  << QStringLiteral("ungültige Antwort");
    QTest::newRow("unknown encoding") << text("x").withHeader("Content-Encoding", "compress")
                                      << QStringLiteral("nicht gelesen werden kann");
    QTest::newRow("gzip bomb") << HttpTestResponse::gzipped("text/plain", QByteArray(1024 * 1024, '\0'), 20)
                               << QStringLiteral("zu groß");
    QTest::newRow("oversize, announced") << HttpTestResponse::ok("image/gif", oversize) << QStringLiteral("zu groß");
    QTest::newRow("oversize, unannounced") << unannouncedOversize << QStringLiteral("zu groß");
    QTest::newRow("unknown type") << HttpTestResponse::ok("application/zip", "PK\x03\x04")
                                  << QStringLiteral("nicht dargestellt");
    QTest::newRow("corrupt gif") << HttpTestResponse::ok("image/gif", "GIF89a\x1e\x00\x14\x00garbage")
                                 << QStringLiteral("nicht vollständig");
    QTest::newRow("png of 5000 x 4000") << HttpTestResponse::ok("image/png", TestImages::encode(huge, "PNG"))
                                        << QStringLiteral("zu groß");
    QTest::newRow("GIF of 1025 x 1024") << HttpTestResponse::ok("image/gif", gifDeclaring(1025, 1024))
                                        << QStringLiteral("zu groß");
    QTest::newRow("GIF cut after 300 bytes") << HttpTestResponse::ok("image/gif", whole.left(300))
                                             << QStringLiteral("nicht vollständig");
    QTest::newRow("PNG without its end") << HttpTestResponse::ok("image/png", png.left(png.size() - 12))
                                         << QStringLiteral("nicht vollständig");
    // Pictures that Qt's plugins would take, sent as a GIF: the format comes from the bytes.
    QTest::newRow("MNG looping 10^9 times, as image/gif") << HttpTestResponse::ok("image/gif", TestImages::loopingMng(1000000000))
                                                          << QStringLiteral("Bildformat wird nicht unterstützt");
    QTest::newRow("SVG of 20000 rectangles, as image/gif") << HttpTestResponse::ok("image/gif", TestImages::svgRectangles(20000))
                                                           << QStringLiteral("Bildformat wird nicht unterstützt");
    QTest::newRow("BMP cut in half") << HttpTestResponse::ok("image/bmp", TestImages::cutBmp({30, 20}))
                                     << QStringLiteral("Bildformat wird nicht unterstützt");
    QTest::newRow("GIF of one frame too many")
        << HttpTestResponse::ok("image/gif", TestImages::flashingGif({1, 1}, PictureDecoder::MaximumFrames + 1, 10))
        << QStringLiteral("zu aufwendig");

    // Pictures that show: only what makes the pixels reaches the decoder,
    // and a JPEG with bytes after its end is whole.
    QTest::newRow("PNG with four zTXt chunks of 8 MiB") << HttpTestResponse::ok("image/png", TestImages::pngWithHugeText(4, 8 * 1024 * 1024))
                                                        << QString();
    QTest::newRow("JPEG and a newline") << HttpTestResponse::ok("image/jpeg", TestImages::jpegWithTrailingNewline({30, 20}))
                                        << QString();
    QTest::newRow("animated GIF, two 1024 x 1024 frames every 20 ms")
        << HttpTestResponse::ok("image/gif", TestImages::flashingGif({1024, 1024}, 2, 2)) << QString();

    // Whole documents of their own: shown bounded, and kept.
    QTest::newRow("3000 nested tables") << html(nested("<table><tr><td>", "</td></tr></table>", 3000, "Tief"))
                                        << QStringLiteral("Tief");
    QTest::newRow("20000 nested divs") << html(nested("<div>", "</div>", 20000, "Tief"))
                                       << QStringLiteral("Tief");
    QTest::newRow("unclosed markup") << html("<p>Vorher</p><script>x<!-- <div title=\"a>")
                                     << QStringLiteral("Vorher");
    // Larger than what is read, decoded and stored in one pass of the event loop.
    QTest::newRow("one line of 3 MiB") << text(QByteArray(3 * 1024 * 1024, 'a')) << QStringLiteral("aaaa");
    QTest::newRow("200000 short lines") << text(QByteArray("Zeile\n").repeated(200000))
                                        << QStringLiteral("Zeile\nZeile");
    QTest::newRow("gzip, 5 MiB once decoded") << HttpTestResponse::gzipped("text/plain", QByteArray(1024 * 1024, 'b'), 5)
                                              << QStringLiteral("bbbb");
    HttpTestResponse chunkedText = text("Hallo in Stücken");
    chunkedText.chunked = true;
    QTest::newRow("chunked") << chunkedText << QStringLiteral("Hallo in Stücken");
    HttpTestResponse untilClose = text("Hallo bis zum Ende");
    untilClose.sendContentLength = false;
    QTest::newRow("ended by closing") << untilClose << QStringLiteral("Hallo bis zum Ende");
}

// After a good picture, the failing or hostile answer: the window stays
// responsive, the user reads what happened in a bounded page that names the
// server and breaks only between words, the connection is closed, and
// offline the good picture is still there unless the answer was a whole
// document of its own.
void WebBrowserTest::failures()
{
    QFETCH(HttpTestResponse, response);
    QFETCH(QString, shown);

    const QString url = urlOf("/picture");
    m_server->setRoute("/picture", HttpTestResponse::ok("image/gif", solidGif(Red)));
    m_view->navigate(url);
    QTRY_COMPARE(m_shown->count(), 1);
    QTRY_VERIFY(near(pixel(5, 5), Red, 0));

    m_server->setRoute("/picture", response);
    if (QTest::currentDataTag() == QByteArray("server down"))
        m_server->close();
    // The deadline leaves a busy machine time to send the largest rows.
    m_view->setTransferTimeout(1000);
    m_view->setLoadDeadline(8000);
    const auto cpuBefore = ThreadCpuTime::now();
    m_view->navigate(url);
    QTRY_COMPARE_WITH_TIMEOUT(m_shown->count(), 2, 30000);
    // The GUI thread only starts the load and shows what comes back: a few
    // milliseconds of its own processor time, far below this even under the
    // sanitizers, where reading or decoding a body on it would take seconds.
    const qint64 guiCpuMs = std::chrono::duration_cast<std::chrono::milliseconds>(ThreadCpuTime::now() - cpuBefore).count();
    QVERIFY2(guiCpuMs < 500, qPrintable(QString::number(guiCpuMs)));
    const QString text = m_view->displayedText();
    if (shown.isEmpty()) {
        // A picture, shown and kept in place of the good one.
        QVERIFY2(text.isEmpty(), qPrintable(text));
        QVERIFY(m_view->toolTip().startsWith(QStringLiteral("Stand: ")));
        QTRY_COMPARE(m_server->openConnections(), 0);
        m_view->setOffline(true);
        m_view->navigate(url);
        QTRY_COMPARE(m_shown->count(), 3);
        QVERIFY2(m_view->displayedText().isEmpty(), qPrintable(m_view->displayedText()));
        QVERIFY(m_view->toolTip().endsWith(QStringLiteral("aus dem Zwischenspeicher")));
        // None of these pictures is red where the good one was.
        QTRY_VERIFY(!near(pixel(5, 5), Red, 60));
        return;
    }
    QVERIFY2(text.contains(shown), qPrintable(text.left(200)));
    QVERIFY(text.size() <= ReadableText::MaximumCharacters);
    QVERIFY(text.count(u'\n') < ReadableText::MaximumLines);
    // A text of the server's own is shown as it is; an error page says what happened.
    if (text.startsWith(QStringLiteral("Die Seite kann nicht angezeigt werden."))) {
        QCOMPARE(m_view->accessibleDescription(), QString(text).replace(u'\n', u' '));
        QVERIFY(m_view->toolTip().isEmpty());
        if (!text.contains(QStringLiteral("Die Seite ist")) && !text.contains(QStringLiteral("Das Bild"))
            && !text.contains(QStringLiteral("Dieser Inhalt")))
            QVERIFY2(text.contains(QStringLiteral("127.0.0.1:%1").arg(QUrl(url).port())), qPrintable(text));
        verifyWordsFitTheOpening(text);
        verifyRightMarginIsClear();
    }
    QTRY_COMPARE(m_server->openConnections(), 0);

    m_view->setOffline(true);
    m_view->navigate(url);
    QTRY_COMPARE(m_shown->count(), 3);
    // Neither a failure nor a text takes the picture's place in the cache.
    QTRY_VERIFY(near(pixel(5, 5), Red, 0));
}

// The view's own pages break only between words, so each word has to fit
// on a line of the 86 pixels that the window leaves uncovered.
void WebBrowserTest::verifyWordsFitTheOpening(const QString& text)
{
    QFont bold = m_view->font();
    bold.setBold(true);
    // The page's margin on either side.
    const int room = OpeningWidth - 2 * 4;
    const QStringList lines = text.split(u'\n');
    for (qsizetype line = 0; line < lines.size(); ++line) {
        // The first line is the page's bold title. A server's name may break
        // after its dots and its colon.
        const QFontMetrics metrics(line == 0 ? bold : m_view->font());
        for (const QString& word : lines.at(line).split(QRegularExpression(QStringLiteral("\\s+|(?<=[.:])(?=\\S)")), Qt::SkipEmptyParts)) {
            const int width = metrics.horizontalAdvance(word);
            QVERIFY2(width <= room, qPrintable(QStringLiteral("\"%1\" is %2 px wide").arg(word).arg(width)));
        }
    }
}

// A word too long for its line would run on under the opening's edge; the
// lines of a page that breaks well leave the right margin blank.
void WebBrowserTest::verifyRightMarginIsClear()
{
    QCoreApplication::processEvents();
    const QImage shot = m_view->grab().toImage();
    const qreal ratio = shot.devicePixelRatio();
    for (int y = 0; y < int(shot.height() / ratio); ++y) {
        for (int x = OpeningWidth - 3; x < OpeningWidth; ++x) {
            const QRgb ink = shot.pixel(int(x * ratio), int(y * ratio));
            QVERIFY2(qGray(ink) >= 110, qPrintable(QStringLiteral("ink at %1,%2").arg(x).arg(y)));
        }
    }
}

// Each of the three limits ends a load that only it can end; the others are
// far off. The test waits long, so a busy machine does not decide.
void WebBrowserTest::eachTimeLimitEndsALoad_data()
{
    QTest::addColumn<HttpTestResponse>("response");
    QTest::addColumn<int>("stallMs");
    QTest::addColumn<int>("headersMs");
    QTest::addColumn<int>("loadMs");
    constexpr int Far = 600000;

    HttpTestResponse silent;
    silent.neverAnswer = true;
    // A byte every 50 ms keeps the transfer from ever stalling.
    HttpTestResponse slowHeaders = HttpTestResponse::ok("text/plain", QByteArray(100000, 'x'));
    slowHeaders.trickleMs = 50;
    slowHeaders.trickleHeaders = true;
    HttpTestResponse slowBody = HttpTestResponse::ok("text/plain", QByteArray(100000, 'x'));
    slowBody.trickleMs = 50;
    QTest::newRow("no byte for a while") << silent << 1000 << Far << Far;
    QTest::newRow("headers that never end") << slowHeaders << Far << 1000 << Far;
    QTest::newRow("a body that never ends") << slowBody << Far << Far << 1000;
}

void WebBrowserTest::eachTimeLimitEndsALoad()
{
    QFETCH(HttpTestResponse, response);
    QFETCH(int, stallMs);
    QFETCH(int, headersMs);
    QFETCH(int, loadMs);
    m_server->setRoute("/picture", response);
    m_view->setTransferTimeout(stallMs);
    m_view->setHeadersDeadline(headersMs);
    m_view->setLoadDeadline(loadMs);
    m_view->navigate(urlOf("/picture"));
    QTRY_COMPARE_WITH_TIMEOUT(m_shown->count(), 1, 30000);
    QVERIFY2(m_view->displayedText().contains(QStringLiteral("antwortet nicht")), qPrintable(m_view->displayedText()));
    QTRY_COMPARE(m_server->openConnections(), 0);
}

// Sequences of refreshes on one view: nothing that one refresh leaves
// behind (a redirect count, a cached copy, a failure, the offline mode)
// changes what a later one shows or sends.
void WebBrowserTest::refreshAfterRefresh_data()
{
    using A = RefreshStep::Answer;
    QTest::addColumn<QList<RefreshStep>>("steps");
    const QString unavailable = QStringLiteral("meldet den Fehler 503");
    QTest::newRow("online, 304, offline, failure, online")
        << QList<RefreshStep>{{A::Red, "red", {200}, false},
                              {A::Red, "red", {304}, true},
                              {A::Offline, "red", {}, false},
                              {A::ServerError, unavailable, {503}, true},
                              {A::Offline, "red", {}, false},
                              {A::Green, "green", {200}, true},
                              {A::Offline, "green", {}, false},
                              {A::Green, "green", {304}, true}};
    QList<RefreshStep> redirects;
    for (int i = 0; i < 12; ++i)
        redirects.append({A::RedBehindRedirect, "red", {302, i == 0 ? 200 : 304}, false});
    QTest::newRow("through a redirect, more often than redirects are allowed in one load") << redirects;
    QTest::newRow("redirect, then the address itself")
        << QList<RefreshStep>{{A::RedBehindRedirect, "red", {302, 200}, false},
                              {A::Red, "red", {200}, false},
                              {A::Red, "red", {304}, true},
                              // The address's own validators go to it; the target gets none of them.
                              {A::RedBehindRedirect, "red", {302, 200}, true}};
}

void WebBrowserTest::refreshAfterRefresh()
{
    QFETCH(QList<RefreshStep>, steps);
    using A = RefreshStep::Answer;
    const auto gif = [](QColor colour, const QByteArray& tag) {
        return HttpTestResponse::ok("image/gif", solidGif(colour)).withHeader("ETag", tag);
    };
    m_server->setRoute("/moved", gif(Red, "\"r\""));
    int shown = 0;
    for (const RefreshStep& step : steps) {
        ++shown;
        const QByteArray where = "step " + QByteArray::number(shown);
        switch (step.answer) {
        case A::Offline:
            break;
        case A::Red:
            m_server->setRoute("/picture", gif(Red, "\"r\""));
            break;
        case A::Green:
            m_server->setRoute("/picture", gif(Green, "\"g\""));
            break;
        case A::RedBehindRedirect:
            m_server->setRoute("/picture", HttpTestResponse::redirect("/moved"));
            break;
        case A::ServerError:
            m_server->setRoute("/picture", HttpTestResponse::error(503));
            break;
        }
        m_server->clearRequests();
        m_view->setOffline(step.answer == A::Offline);
        m_view->navigate(urlOf("/picture"));
        QTRY_COMPARE(m_shown->count(), shown);
        if (step.shows == QLatin1String("red") || step.shows == QLatin1String("green")) {
            QVERIFY2(m_view->displayedText().isEmpty(), where + ": " + m_view->displayedText().toUtf8());
            QTRY_VERIFY2(near(pixel(5, 5), step.shows == QLatin1String("red") ? Red : Green, 0), where);
        } else {
            QVERIFY2(m_view->displayedText().contains(step.shows), where + ": " + m_view->displayedText().toUtf8());
        }
        QList<int> statuses;
        for (const HttpTestRequest& request : m_server->requests())
            statuses.append(request.answeredStatus);
        QVERIFY2(statuses == step.statuses, where);
        if (!step.statuses.isEmpty())
            QVERIFY2(m_server->requests().constFirst().hasHeader("If-None-Match") == step.conditional, where);
    }
}

void WebBrowserTest::lastNavigationWins()
{
    HttpTestResponse slow = HttpTestResponse::ok("image/gif", solidGif(Red));
    slow.delayMs = 300;
    m_server->setRoute("/slow", slow);
    m_server->setRoute("/fast", HttpTestResponse::ok("image/gif", solidGif(Green)));

    // Each slow load is abandoned once its request is out.
    for (int i = 0; i < 3; ++i) {
        m_view->navigate(urlOf("/slow"));
        QTRY_COMPARE(m_server->requests().size(), i + 1);
    }
    m_view->navigate(urlOf("/fast"));
    QTRY_COMPARE(m_shown->count(), 1);
    QTRY_VERIFY(near(pixel(5, 5), Green, 0));
    // Every connection, the abandoned ones included, is closed by the view.
    QTRY_COMPARE(m_server->openConnections(), 0);
    QCOMPARE(m_server->connectionsClosedByClient(), 4);

    // Results come in the order of the loads: one more, offline, comes after
    // anything the abandoned ones could still have sent.
    m_view->setOffline(true);
    m_view->navigate(urlOf("/fast"));
    QTRY_COMPARE(m_shown->count(), 2);
    QVERIFY(near(pixel(5, 5), Green, 0));
}

// Closing the window while a load runs takes no time and lets go of the
// connection, whatever the server is doing.
void WebBrowserTest::closingDropsTheConnection_data()
{
    QTest::addColumn<HttpTestResponse>("response");
    HttpTestResponse silent;
    silent.neverAnswer = true;
    HttpTestResponse trickle = HttpTestResponse::ok("image/gif", solidGif(Red));
    trickle.trickleMs = 20;
    QTest::newRow("never answers") << silent;
    QTest::newRow("inside the body") << trickle;
}

void WebBrowserTest::closingDropsTheConnection()
{
    QFETCH(HttpTestResponse, response);
    m_server->setRoute("/picture", response);
    m_view->navigate(urlOf("/picture"));
    QTRY_COMPARE(m_server->requests().size(), 1);
    QTRY_COMPARE(m_server->openConnections(), 1);

    QElapsedTimer clock;
    clock.start();
    m_shown.reset();
    m_view.reset();
    // Closing wakes the loader's thread at once; a view that waited for the
    // network instead would take the whole stall timeout of 15 s. The slack
    // is for a busy machine.
    QVERIFY2(clock.elapsed() < 5000, qPrintable(QString::number(clock.elapsed())));
    QTRY_COMPARE(m_server->openConnections(), 0);
    QCOMPARE(m_server->connectionsClosedByClient(), 1);
}

// Within a moment of the refresh the view says it is loading, before the
// server has answered; then the picture takes its place.
void WebBrowserTest::loadingIsShownUntilTheAnswer()
{
    HttpTestResponse held = HttpTestResponse::ok("image/gif", solidGif(Red));
    held.delayMs = 1500;
    m_server->setRoute("/picture", held);

    m_view->navigate(urlOf("/picture"));
    QCOMPARE(m_view->accessibleDescription(), QStringLiteral("Wird geladen …"));
    QTRY_VERIFY_WITH_TIMEOUT(m_view->displayedText().contains(QStringLiteral("Wird geladen")), 1000);
    QCOMPARE(m_server->requests().value(0).answeredStatus, 0);
    QCOMPARE(m_shown->count(), 0);

    QTRY_COMPARE(m_shown->count(), 1);
    QTRY_VERIFY(near(pixel(5, 5), Red, 0));
    QVERIFY(m_view->displayedText().isEmpty());
    QVERIFY(m_view->accessibleDescription().startsWith(QStringLiteral("Stand: ")));
}

// An answer that is here at once but takes its decoder a while keeps the
// sign up until the picture replaces it.
void WebBrowserTest::loadingIsShownUntilThePictureIsDecoded()
{
    const QByteArray slow = TestImages::progressiveJpeg(TestImages::busyPicture({1024, 1024}), TestImages::ManyScans);
    m_server->setRoute("/picture", HttpTestResponse::ok("image/jpeg", slow));

    m_view->navigate(urlOf("/picture"));
    QTRY_VERIFY_WITH_TIMEOUT(m_view->displayedText().contains(QStringLiteral("Wird geladen")) || m_shown->count() > 0, 5000);
    QCOMPARE(m_shown->count(), 0);
    QTRY_COMPARE_WITH_TIMEOUT(m_shown->count(), 1, 10000);
    QVERIFY(m_view->displayedText().isEmpty());
}

// Without a route to it a connection fails at once; that still comes from
// the event loop, after navigate() has put up its loading state.
void WebBrowserTest::noRouteToTheServerIsReportedFromTheEventLoop()
{
    m_view->navigate(QStringLiteral("http://255.255.255.255:9/Bilder/anzeige.gif"));
    QCOMPARE(m_shown->count(), 0);
    QCOMPARE(m_view->accessibleDescription(), QStringLiteral("Wird geladen …"));
    QTRY_COMPARE_WITH_TIMEOUT(m_shown->count(), 1, 15000);
    const QString text = m_view->displayedText();
    QVERIFY2(text.contains(QStringLiteral("255.255.255.255:9")), qPrintable(text));
    QCOMPARE(m_view->accessibleDescription(), QString(text).replace(u'\n', u' '));
}

// Hovering the picture tells when it was fetched, and offline that it comes
// from the cache, also after a restart; a screen reader hears the same.
void WebBrowserTest::pictureTellsWhenItWasFetched()
{
    m_server->setRoute("/picture", HttpTestResponse::ok("image/gif", solidGif(Red)));
    const auto stand = [](const QDateTime& time) {
        return QStringLiteral("Stand: ") + QLocale(QLocale::German).toString(time, QStringLiteral("dd.MM.yyyy, HH:mm"));
    };
    const QDateTime before = QDateTime::currentDateTime();
    m_view->navigate(urlOf("/picture"));
    QTRY_COMPARE(m_shown->count(), 1);
    const QDateTime after = QDateTime::currentDateTime();
    const QString online = m_view->toolTip();
    QVERIFY2(online == stand(before) || online == stand(after), qPrintable(online));
    QCOMPARE(m_view->accessibleDescription(), online);

    createView();
    m_view->setOffline(true);
    m_view->navigate(urlOf("/picture"));
    QTRY_COMPARE(m_shown->count(), 1);
    QTRY_VERIFY(near(pixel(5, 5), Red, 0));
    QCOMPARE(m_view->toolTip(), online + QStringLiteral(" – aus dem Zwischenspeicher"));
    QCOMPARE(m_view->accessibleDescription(), m_view->toolTip());

    QHelpEvent hover(QEvent::ToolTip, QPoint(5, 5), m_view->mapToGlobal(QPoint(5, 5)));
    QApplication::sendEvent(m_view->childAt(5, 5), &hover);
    QTRY_VERIFY(QToolTip::isVisible());
    QCOMPARE(QToolTip::text(), m_view->toolTip());
}

// A new copy that cannot be written whole leaves the old one in the cache.
void WebBrowserTest::failedCacheWriteKeepsTheOldCopy()
{
    m_server->setRoute("/picture", HttpTestResponse::ok("image/gif", solidGif(Red)));
    m_view->navigate(urlOf("/picture"));
    QTRY_COMPARE(m_shown->count(), 1);
    QTRY_VERIFY(near(pixel(5, 5), Red, 0));

    // A newer picture larger than any file may now grow: its write fails
    // part way, as on a full disk.
    const QByteArray newer = TestImages::gif({busyPicture()});
    m_server->setRoute("/picture", HttpTestResponse::ok("image/gif", newer));
    {
        FileSizeLimit limit(newer.size() / 2);
        m_view->navigate(urlOf("/picture"));
        QTRY_COMPARE(m_shown->count(), 2);
        QVERIFY(!near(pixel(5, 5), Red, 60));
        // The loader keeps what was shown before it takes the next load, so
        // once that is answered the write has been tried under the limit.
        m_view->setOffline(true);
        m_view->navigate(urlOf("/picture"));
        QTRY_COMPARE(m_shown->count(), 3);
    }
    QVERIFY2(m_view->displayedText().isEmpty(), qPrintable(m_view->displayedText()));
    QTRY_VERIFY(near(pixel(5, 5), Red, 0));
}

// The cache folder is outside the program's hands: a copy that does not
// read back whole and for the address asked is not shown.
void WebBrowserTest::damagedCacheCopyIsNotShown_data()
{
    QTest::addColumn<QByteArray>("from");
    QTest::addColumn<QByteArray>("to");
    // Bytes taken off the end (negative: added, and the stated length grown to match).
    QTest::addColumn<int>("cutAtEnd");

    QTest::newRow("cut short") << QByteArray() << QByteArray() << 10;
    QTest::newRow("another address") << QByteArray("/picture") << QByteArray("/pictura") << 0;
    QTest::newRow("whole, but past the size cap") << QByteArray() << QByteArray() << -17 * 1024 * 1024;
    QTest::newRow("not a copy of ours") << QByteArray("view-cache 1") << QByteArray("view-cache 9") << 0;
}

void WebBrowserTest::damagedCacheCopyIsNotShown()
{
    QFETCH(QByteArray, from);
    QFETCH(QByteArray, to);
    QFETCH(int, cutAtEnd);

    m_server->setRoute("/picture", HttpTestResponse::ok("image/gif", solidGif(Red)));
    m_view->navigate(urlOf("/picture"));
    QTRY_COMPARE(m_shown->count(), 1);
    createView();

    QDirIterator copies(m_cacheHome->path(), QDir::Files, QDirIterator::Subdirectories);
    QVERIFY(copies.hasNext());
    QFile copy(copies.next());
    QVERIFY(!copies.hasNext());
    QVERIFY(copy.open(QIODevice::ReadWrite));
    QByteArray bytes = copy.readAll();
    if (!from.isEmpty()) {
        QVERIFY(bytes.contains(from));
        bytes.replace(bytes.indexOf(from), from.size(), to);
    }
    if (cutAtEnd >= 0) {
        bytes.chop(cutAtEnd);
    } else {
        static const QRegularExpression length(QStringLiteral("\nlength (\\d+)\n"));
        const QRegularExpressionMatch stated = length.match(QString::fromLatin1(bytes));
        QVERIFY(stated.hasMatch());
        const QByteArray grown = "\nlength " + QByteArray::number(stated.captured(1).toLongLong() - cutAtEnd) + '\n';
        bytes.replace(stated.capturedStart(), stated.capturedLength(), grown);
        bytes.append(QByteArray(-cutAtEnd, '\0'));
    }
    QVERIFY(copy.resize(0));
    QCOMPARE(copy.write(bytes), bytes.size());
    copy.close();

    m_view->setOffline(true);
    m_view->navigate(urlOf("/picture"));
    QTRY_COMPARE(m_shown->count(), 1);
    QVERIFY2(m_view->displayedText().contains(QStringLiteral("Diese Seite ist offline nicht verfügbar.")),
             qPrintable(m_view->displayedText()));
}

// What one answer can hand the cache after a good red picture with the
// validators "v1" and a date: what Offline shows afterwards, and what the
// next request sends back.
void WebBrowserTest::oneAnswerNeverCostsTheGoodCopy_data()
{
    QTest::addColumn<HttpTestResponse>("answer");
    QTest::addColumn<QColor>("offlineShows");
    QTest::addColumn<QByteArray>("nextIfNoneMatch");
    QTest::addColumn<QByteArray>("nextIfModifiedSince");

    const QByteArray date = "Sun, 06 Nov 1994 08:49:37 GMT";
    const auto green = [](const QByteArray& name, const QByteArray& value) {
        HttpTestResponse response = HttpTestResponse::ok("image/gif", solidGif(Green));
        response.answerConditionals = false;
        return response.withHeader(name, value);
    };
    const auto raw = [](const QByteArray& answer) {
        HttpTestResponse response;
        response.raw = answer;
        return response;
    };
    const QByteArray quoted1024 = '"' + QByteArray(1022, 'a') + '"';
    const QByteArray quoted1025 = '"' + QByteArray(1023, 'a') + '"';

    QTest::newRow("etag of exactly 1 KiB") << green("ETag", quoted1024) << Green << quoted1024 << QByteArray();
    QTest::newRow("etag one byte past 1 KiB") << green("ETag", quoted1025) << Green << QByteArray() << QByteArray();
    QTest::newRow("etag of 10 KB") << green("ETag", '"' + QByteArray(10000, 'a') + '"') << Green << QByteArray() << QByteArray();
    // The HTTP client refuses the answer as a whole.
    QTest::newRow("etag with a NUL") << green("ETag", QByteArray("\"a\0b\"", 5)) << Red << QByteArray("\"v1\"") << date;
    QTest::newRow("etag unquoted") << green("ETag", "abc") << Green << QByteArray() << QByteArray();
    QTest::newRow("weak etag") << green("ETag", "W/\"w1\"") << Green << QByteArray("W/\"w1\"") << QByteArray();
    QTest::newRow("date") << green("Last-Modified", "Mon, 07 Nov 1994 08:49:37 GMT") << Green << QByteArray()
                          << QByteArray("Mon, 07 Nov 1994 08:49:37 GMT");
    QTest::newRow("no date") << green("Last-Modified", "gestern") << Green << QByteArray() << QByteArray();
    QTest::newRow("content type of 20 KB") << green("Content-Type", "image/gif; x=" + QByteArray(20000, 'a')) << Green
                                           << QByteArray() << QByteArray();
    // The copy stays readable and keeps its own validators.
    QTest::newRow("304 with an etag of 20 KB")
        << raw("HTTP/1.1 304 Not Modified\r\nETag: \"" + QByteArray(20000, 'b') + "\"\r\n\r\n") << Red
        << QByteArray("\"v1\"") << date;
    QTest::newRow("304 with a date of 20 KB")
        << raw("HTTP/1.1 304 Not Modified\r\nLast-Modified: " + QByteArray(20000, 'b') + "\r\n\r\n") << Red
        << QByteArray("\"v1\"") << date;
    // A network's login page is shown, but the picture stays the one kept.
    QTest::newRow("login page") << HttpTestResponse::ok("text/html", "<p>Bitte anmelden</p>") << Red
                                << QByteArray("\"v1\"") << date;
    QTest::newRow("login page behind a redirect") << HttpTestResponse::redirect("/login") << Red << QByteArray("\"v1\"")
                                                  << date;
    QTest::newRow("no-store login page behind a redirect")
        << HttpTestResponse::redirect("/login-no-store") << Red << QByteArray("\"v1\"") << date;
    // Shown, not stored: the older copy is still the one the server let us keep.
    QTest::newRow("no-store picture") << green("Cache-Control", "no-store") << Red << QByteArray("\"v1\"") << date;
}

void WebBrowserTest::oneAnswerNeverCostsTheGoodCopy()
{
    QFETCH(HttpTestResponse, answer);
    QFETCH(QColor, offlineShows);
    QFETCH(QByteArray, nextIfNoneMatch);
    QFETCH(QByteArray, nextIfModifiedSince);

    const QByteArray date = "Sun, 06 Nov 1994 08:49:37 GMT";
    m_server->setRoute("/picture", HttpTestResponse::ok("image/gif", solidGif(Red))
                                       .withHeader("ETag", "\"v1\"")
                                       .withHeader("Last-Modified", date));
    m_server->setRoute("/login", HttpTestResponse::ok("text/html", "<p>Bitte anmelden</p>"));
    m_server->setRoute("/login-no-store", HttpTestResponse::ok("text/html", "<p>Bitte anmelden</p>")
                                              .withHeader("Cache-Control", "no-store"));
    m_view->navigate(urlOf("/picture"));
    QTRY_COMPARE(m_shown->count(), 1);

    m_server->setRoute("/picture", answer);
    m_view->navigate(urlOf("/picture"));
    QTRY_COMPARE(m_shown->count(), 2);

    m_view->setOffline(true);
    m_view->navigate(urlOf("/picture"));
    QTRY_COMPARE(m_shown->count(), 3);
    QVERIFY2(m_view->displayedText().isEmpty(), qPrintable(m_view->displayedText()));
    QTRY_VERIFY(near(pixel(5, 5), offlineShows, 0));

    m_server->clearRequests();
    m_server->setRoute("/picture", HttpTestResponse::error(404));
    m_view->setOffline(false);
    m_view->navigate(urlOf("/picture"));
    QTRY_COMPARE(m_server->requests().size(), 1);
    const HttpTestRequest next = m_server->requests().constFirst();
    QCOMPARE(next.header("If-None-Match"), nextIfNoneMatch);
    QCOMPARE(next.header("If-Modified-Since"), nextIfModifiedSince);
}

QString WebBrowserTest::cacheCopyPath() const
{
    QDirIterator copies(m_cacheHome->path(), QDir::Files, QDirIterator::Subdirectories);
    return copies.hasNext() ? copies.next() : QString();
}

// Whatever takes the cached copy's place in the folder counts as nothing
// cached: not read, not followed, not waited on, and not replaced.
void WebBrowserTest::cacheFolderIsNotTrusted_data()
{
    QTest::addColumn<QString>("kind");
    QTest::newRow("a FIFO") << QStringLiteral("fifo");
    QTest::newRow("a link to a copy elsewhere") << QStringLiteral("link");
    QTest::newRow("a folder") << QStringLiteral("folder");
    QTest::newRow("another user's copy") << QStringLiteral("foreign");
}

void WebBrowserTest::cacheFolderIsNotTrusted()
{
    QFETCH(QString, kind);
    if (kind == QLatin1String("foreign") && geteuid() != 0)
        QSKIP("Only root can give a file to another user");

    m_server->setRoute("/picture", HttpTestResponse::ok("image/gif", solidGif(Red)));
    m_view->navigate(urlOf("/picture"));
    QTRY_COMPARE(m_shown->count(), 1);
    // Kept on the loader's thread once shown.
    QString path;
    QTRY_VERIFY(!(path = cacheCopyPath()).isEmpty());
    QTemporaryDir elsewhere;
    const QString outside = elsewhere.filePath(QStringLiteral("copy"));
    QVERIFY(QFile::rename(path, outside));
    const QByteArray name = QFile::encodeName(path);
    if (kind == QLatin1String("fifo"))
        QCOMPARE(mkfifo(name.constData(), 0600), 0);
    else if (kind == QLatin1String("link"))
        QVERIFY(QFile::link(outside, path));
    else if (kind == QLatin1String("folder"))
        QVERIFY(QDir().mkdir(path));
    else
        QVERIFY(QFile::copy(outside, path) && chown(name.constData(), 65534, 65534) == 0);
    const QByteArray outsideBefore = [&] {
        QFile file(outside);
        return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
    }();

    m_view->setOffline(true);
    m_view->navigate(urlOf("/picture"));
    QTRY_COMPARE(m_shown->count(), 2);
    QVERIFY2(m_view->displayedText().contains(QStringLiteral("offline nicht verfügbar")), qPrintable(m_view->displayedText()));

    // A new picture is shown, and the thing in the copy's place stays as it was.
    m_server->setRoute("/picture", HttpTestResponse::ok("image/gif", solidGif(Green)));
    m_view->setOffline(false);
    m_view->navigate(urlOf("/picture"));
    QTRY_COMPARE(m_shown->count(), 3);
    QTRY_VERIFY(near(pixel(5, 5), Green, 0));
    m_view->setOffline(true);
    m_view->navigate(urlOf("/picture"));
    QTRY_COMPARE(m_shown->count(), 4);
    QVERIFY2(m_view->displayedText().contains(QStringLiteral("offline nicht verfügbar")), qPrintable(m_view->displayedText()));
    struct stat info {};
    QCOMPARE(lstat(name.constData(), &info), 0);
    if (kind == QLatin1String("fifo"))
        QVERIFY(S_ISFIFO(info.st_mode));
    else if (kind == QLatin1String("link"))
        QVERIFY(S_ISLNK(info.st_mode));
    else if (kind == QLatin1String("folder"))
        QVERIFY(S_ISDIR(info.st_mode));
    else
        QCOMPARE(info.st_uid, uid_t(65534));
    QFile after(outside);
    QVERIFY(after.open(QIODevice::ReadOnly));
    QCOMPARE(after.readAll(), outsideBefore);
}

void WebBrowserTest::failedLoadNamesTheOlderPicture_data()
{
    QTest::addColumn<HttpTestResponse>("first");
    QTest::addColumn<bool>("named");
    QTest::newRow("picture cached") << HttpTestResponse::ok("image/gif", solidGif(Red)) << true;
    QTest::newRow("text cached") << HttpTestResponse::ok("text/plain", "Hallo") << false;
    QTest::newRow("nothing cached") << HttpTestResponse::error(404) << false;
}

// The error page of a failed online load points to the picture still kept
// and when it was fetched; it does not show that picture as if current.
void WebBrowserTest::failedLoadNamesTheOlderPicture()
{
    QFETCH(HttpTestResponse, first);
    QFETCH(bool, named);
    m_server->setRoute("/picture", first);
    const QDateTime before = QDateTime::currentDateTime();
    m_view->navigate(urlOf("/picture"));
    QTRY_COMPARE(m_shown->count(), 1);
    const QDateTime after = QDateTime::currentDateTime();

    m_server->setRoute("/picture", HttpTestResponse::error(503));
    m_view->navigate(urlOf("/picture"));
    QTRY_COMPARE(m_shown->count(), 2);
    const QString text = m_view->displayedText();
    QVERIFY2(text.contains(QStringLiteral("503")), qPrintable(text));
    const auto sentence = [](const QDateTime& time) {
        return QStringLiteral("Eine ältere Fassung vom %1 Uhr ist noch gespeichert; „Offline“ zeigt sie.")
            .arg(QLocale(QLocale::German).toString(time, QStringLiteral("d. MMMM yyyy, HH:mm")));
    };
    if (named) {
        QVERIFY2(text.contains(sentence(before)) || text.contains(sentence(after)), qPrintable(text));
        verifyWordsFitTheOpening(text);
    } else {
        QVERIFY2(!text.contains(QStringLiteral("Fassung")), qPrintable(text));
    }
}

void WebBrowserTest::textDocuments_data()
{
    QTest::addColumn<QByteArray>("contentType");
    QTest::addColumn<QByteArray>("body");
    QTest::addColumn<QString>("shown");

    QTest::newRow("html") << QByteArray("text/html")
                          << QByteArray("<html><body><p>Hallo <b>Welt</b></p></body></html>")
                          << QStringLiteral("Hallo Welt");
    QTest::newRow("html: entities, no script or style")
        << QByteArray("text/html")
        << QByteArray("<style>p { color: red }</style><p>Gr&uuml;&szlig;e &amp; &#8364;&#x21;<script>a < b</script></p>")
        << QStringLiteral("Grüße & €!");
    QTest::newRow("html: blocks on lines of their own, cells side by side")
        << QByteArray("text/html")
        << QByteArray("<h1>Titel</h1>\n  <p>Eins<br>Zwei</p><table><tr><td>a</td><td>b</td></tr></table><!-- <p>weg</p> -->")
        << QStringLiteral("Titel\nEins\nZwei\na b");
    QTest::newRow("plain text") << QByteArray("text/plain") << QByteArray("<p>Hallo</p>")
                                << QStringLiteral("<p>Hallo</p>");
    QTest::newRow("latin-1 by header") << QByteArray("text/plain; charset=iso-8859-1")
                                       << QByteArray("Gr\xfc\xdf" "e") << QStringLiteral("Grüße");
    QTest::newRow("latin-1 by meta") << QByteArray("text/html")
                                     << QByteArray("<meta charset=\"iso-8859-1\"><p>Gr\xfc\xdf" "e</p>")
                                     << QStringLiteral("Grüße");
    QTest::newRow("utf-8 undeclared") << QByteArray("text/plain") << QByteArray("Grüße")
                                      << QStringLiteral("Grüße");
}

void WebBrowserTest::textDocuments()
{
    QFETCH(QByteArray, contentType);
    QFETCH(QByteArray, body);
    QFETCH(QString, shown);

    m_server->setRoute("/page", HttpTestResponse::ok(contentType, body));
    m_view->navigate(urlOf("/page"));
    QTRY_COMPARE(m_shown->count(), 1);
    QCOMPARE(m_view->displayedText().trimmed(), shown);
}

void WebBrowserTest::documentLoadsNothingItRefersTo()
{
    QTemporaryDir local;
    QVERIFY(local.isValid());
    QImage magenta(40, 40, QImage::Format_RGB32);
    magenta.fill(Magenta);
    const QString picture = local.filePath(QStringLiteral("magenta.png"));
    QVERIFY(magenta.save(picture));
    const QString styleSheet = local.filePath(QStringLiteral("style.css"));
    QFile css(styleSheet);
    QVERIFY(css.open(QIODevice::WriteOnly));
    css.write("body, p { background-color: #ff00ff; color: #ff00ff; }");
    css.close();
    m_server->setRoute("/remote.png", HttpTestResponse::ok("image/png", TestImages::encode(magenta, "PNG")));

    const QByteArray html = QStringLiteral(
        "<html><head>"
        "<link rel=\"stylesheet\" type=\"text/css\" href=\"%1\">"
        "<link rel=\"stylesheet\" type=\"text/css\" href=\"%2\">"
        "<script>document.write('geschrieben');</script>"
        "</head><body><p>Hallo</p>"
        "<img src=\"%1x\"><img src=\"%3\"><img src=\"%4\"><img src=\"%5\"><img src=\"remote.png\">"
        "<div style=\"background-image: url(%4)\">&nbsp;</div>"
        "</body></html>")
        .arg(QUrl::fromLocalFile(styleSheet).toString(), styleSheet, QUrl::fromLocalFile(picture).toString(),
             picture, urlOf("/remote.png"))
        .toUtf8();
    m_server->setRoute("/page", HttpTestResponse::ok("text/html", html));

    m_view->navigate(urlOf("/page"));
    QTRY_COMPARE(m_shown->count(), 1);
    QVERIFY2(m_view->displayedText().contains(QStringLiteral("Hallo")), qPrintable(m_view->displayedText()));
    // Painting is where a text page would load what the document refers to.
    const QImage shot = m_view->grab().toImage();
    QCoreApplication::processEvents();
    QCOMPARE(m_server->requests().size(), 1);
    for (int y = 0; y < shot.height(); ++y) {
        for (int x = 0; x < shot.width(); ++x)
            QVERIFY2(!near(shot.pixelColor(x, y), Magenta, 40), qPrintable(QStringLiteral("at %1,%2").arg(x).arg(y)));
    }
}

void WebBrowserTest::unloadableAddressThrows_data()
{
    QTest::addColumn<QString>("address");
    QTest::newRow("empty") << QString();
    QTest::newRow("blank") << QStringLiteral("   ");
    QTest::newRow("no scheme") << QStringLiteral("127.0.0.1/Bilder/anzeige.gif");
    QTest::newRow("no host") << QStringLiteral("http:///Bilder/anzeige.gif");
    QTest::newRow("unparseable") << QStringLiteral("http://[::1/x");
    QTest::newRow("file") << QStringLiteral("file:///etc/hostname");
    QTest::newRow("ftp") << QStringLiteral("ftp://127.0.0.1/anzeige.gif");
    QTest::newRow("data") << QStringLiteral("data:text/html,hallo");
    QTest::newRow("javascript") << QStringLiteral("javascript:alert(1)");
}

void WebBrowserTest::unloadableAddressThrows()
{
    QFETCH(QString, address);
    try {
        m_view->navigate(address);
        QFAIL("navigate() accepted the address");
    } catch (const Exception& error) {
        QVERIFY(!error.message().isEmpty());
    }
    QCoreApplication::processEvents();
    QCOMPARE(m_shown->count(), 0);
    QCOMPARE(m_server->requests().size(), 0);
}

void WebBrowserTest::nothingIsSetUpBeforeTheFirstLoad()
{
    // Once shown, the view gets its loader ready in the background, and
    // nothing more: no page (the focus mark only, as the view has the
    // focus), nothing on disk.
    QTRY_VERIFY(m_view->findChild<WebBrowserLoader*>());
    for (QWidget* child : m_view->findChildren<QWidget*>())
        QVERIFY2(qobject_cast<FocusMark*>(child), child->metaObject()->className());
    QVERIFY(QDir(m_cacheHome->path()).isEmpty());
}

QTEST_MAIN(WebBrowserTest)
#include "WebBrowserTest.moc"
