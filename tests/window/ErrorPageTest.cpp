// The view's own pages in the real window: the view is 110 pixels wide but
// the strip beside it covers all but its left 86 columns, and every line of
// a page has to end inside those.

#include "Application.h"
#include "FormTestSupport.h"
#include "HttpTestServer.h"
#include "TestImages.h"
#include "Unit1.h"
#include "WebBrowser.h"

#include <QSignalSpy>
#include <QTest>

class ErrorPageTest : public QObject {
    Q_OBJECT

private slots:
    void offlinePageReadsWholeInTheOpening();
    void failedRefreshNamesTheKeptPicture_data();
    void failedRefreshNamesTheKeptPicture();
};

void ErrorPageTest::offlinePageReadsWholeInTheOpening()
{
    FormFixture fixture;
    QVERIFY(fixture.enterNewFolder());
    fixture.createForm();
    QVERIFY(fixture.showForm());
    auto* view = fixture.control<WebBrowser>("WebBrowser1");
    QSignalSpy shown(view, &WebBrowser::documentShown);

    // Offline with nothing cached: no server is needed for a page of the view's own.
    QTest::mouseClick(fixture.control("CheckBox1"), Qt::LeftButton);
    QVERIFY(view->isOffline());
    QTest::mouseClick(fixture.control("Button1"), Qt::LeftButton);
    QTRY_COMPARE(shown.count(), 1);
    QVERIFY2(view->displayedText().contains(QStringLiteral("Diese Seite ist offline nicht verfügbar.")),
             qPrintable(view->displayedText()));
    QCoreApplication::processEvents();

    // The view drawn alone shows what the strip would hide: dark text right
    // of column 86 would run on under it.
    const auto ink = inkColumns(view);
    QVERIFY2(ink, "no text drawn");
    QVERIFY2(ink->right < 86, qPrintable(QStringLiteral("text up to column %1").arg(ink->right)));
}

void ErrorPageTest::failedRefreshNamesTheKeptPicture_data()
{
    QTest::addColumn<bool>("pictureFirst");
    QTest::newRow("nothing kept") << false;
    QTest::newRow("picture kept") << true;
}

// A refresh that fails after a good one says that the older picture is
// still kept and that "Offline" shows it, within the opening; with nothing
// kept it says nothing of the kind.
void ErrorPageTest::failedRefreshNamesTheKeptPicture()
{
    QFETCH(bool, pictureFirst);
    HttpTestServer server;
    QVERIFY(server.listen());
    const QByteArray path = "/" + QByteArray(QTest::currentDataTag()).replace(' ', '-') + "/anzeige.gif";
    const PictureUrlOverride pictureUrl(server.url(path));
    server.setRoute(path, pictureFirst ? HttpTestResponse::ok("image/gif", TestImages::gif({TestImages::halves({110, 286}, Qt::darkGreen, Qt::yellow)}))
                                       : HttpTestResponse::error(404));

    FormFixture fixture;
    QVERIFY(fixture.enterNewFolder());
    fixture.createForm();
    QVERIFY(fixture.showForm());
    auto* view = fixture.control<WebBrowser>("WebBrowser1");
    QSignalSpy shown(view, &WebBrowser::documentShown);
    QTest::mouseClick(fixture.control("Button1"), Qt::LeftButton);
    QTRY_COMPARE(shown.count(), 1);

    server.setRoute(path, HttpTestResponse::error(503));
    QTest::mouseClick(fixture.control("Button1"), Qt::LeftButton);
    QTRY_COMPARE(shown.count(), 2);
    const QString text = view->displayedText();
    QVERIFY2(text.contains(QStringLiteral("503")), qPrintable(text));
    QCOMPARE(text.contains(QStringLiteral("Eine ältere Fassung vom ")), pictureFirst);
    QCOMPARE(text.contains(QStringLiteral(" Uhr ist noch gespeichert; „Offline“ zeigt sie.")), pictureFirst);
    QCoreApplication::processEvents();
    const auto ink = inkColumns(view);
    QVERIFY2(ink, "no text drawn");
    QVERIFY2(ink->right < 86, qPrintable(QStringLiteral("text up to column %1").arg(ink->right)));
}

int main(int argc, char* argv[])
{
    return runFormTest<ErrorPageTest>(argc, argv);
}

#include "ErrorPageTest.moc"
