// A failure names the server as it is written, and the name reads whole in
// the 86 columns that the strip beside the view leaves open, however long
// it is: it breaks inside where it must, with no scroll bar.

#include "Application.h"
#include "FormTestSupport.h"
#include "HttpTestServer.h"
#include "Unit1.h"
#include "WebBrowser.h"

#include <QScrollBar>
#include <QSignalSpy>
#include <QTest>
#include <QTextBrowser>

class HostNameTest : public QObject {
    Q_OBJECT

private slots:
    void initTestCase();
    void failureNamesTheServerWholeInTheOpening_data();
    void failureNamesTheServerWholeInTheOpening();

private:
    HttpTestServer m_server;
};

void HostNameTest::initTestCase()
{
    QVERIFY(m_server.listen());
    m_server.setRoute("/Bilder/anzeige.gif", HttpTestResponse::error(503));
}

void HostNameTest::failureNamesTheServerWholeInTheOpening_data()
{
    QTest::addColumn<QString>("address");
    QTest::addColumn<QString>("server");
    // Names under .localhost reach 127.0.0.1, so the test's server answers.
    const QString label(63, u'a');
    const QString port = QString::number(m_server.port());
    QTest::newRow("label of 63 letters") << QStringLiteral("http://%1.localhost:%2/Bilder/anzeige.gif").arg(label, port)
                                         << QStringLiteral("%1.localhost:%2").arg(label, port);
    // Nothing answers there: unreachable, or no answer within the deadline.
    const QString ipv6 = QStringLiteral("[fd00:1234:5678:9abc:def0:1234:5678:9abc]");
    QTest::newRow("IPv6 address") << QStringLiteral("http://%1/Bilder/anzeige.gif").arg(ipv6) << ipv6;
}

void HostNameTest::failureNamesTheServerWholeInTheOpening()
{
    QFETCH(QString, address);
    QFETCH(QString, server);
    FormFixture fixture;
    QVERIFY(fixture.enterNewFolder());
    fixture.createForm();
    QVERIFY(fixture.showForm());
    auto* view = fixture.control<WebBrowser>("WebBrowser1");
    view->setHeadersDeadline(2000);
    const PictureUrlOverride pictureUrl{QUrl(address)};
    QSignalSpy shown(view, &WebBrowser::documentShown);
    QTest::mouseClick(fixture.control("Button1"), Qt::LeftButton);
    QTRY_COMPARE_WITH_TIMEOUT(shown.count(), 1, 15000);
    QVERIFY2(view->displayedText().contains(server), qPrintable(view->displayedText()));

    auto* page = view->findChild<QTextBrowser*>();
    QVERIFY(page && page->isVisible());
    QCoreApplication::processEvents();
    // The text has all 86 columns: no frame, no scroll bar beside or below it.
    QCOMPARE(page->viewport()->size(), QSize(86, 286));
    QCOMPARE(page->horizontalScrollBar()->maximum(), 0);
    const auto ink = inkColumns(view);
    QVERIFY2(ink, "no text drawn");
    QVERIFY2(ink->right < 86, qPrintable(QStringLiteral("text up to column %1").arg(ink->right)));
}

int main(int argc, char* argv[])
{
    return runFormTest<HostNameTest>(argc, argv);
}

#include "HostNameTest.moc"
