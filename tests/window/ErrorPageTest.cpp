// The view's own pages in the real window: the view is 110 pixels wide but
// the strip beside it covers all but its left 86 columns, and every line of
// a page has to end inside those.

#include "Application.h"
#include "FormTestSupport.h"
#include "Unit1.h"
#include "WebBrowser.h"

#include <QCheckBox>
#include <QPushButton>
#include <QSignalSpy>
#include <QTest>

class ErrorPageTest : public QObject {
    Q_OBJECT

private slots:
    void offlinePageReadsWholeInTheOpening();
};

void ErrorPageTest::offlinePageReadsWholeInTheOpening()
{
    TemporaryWorkingDirectory workDir;
    QVERIFY(workDir.isValid());
    TForm1 form;
    startAsMainForm(form);
    QVERIFY(QTest::qWaitForWindowActive(&form));
    auto* view = form.findChild<WebBrowser*>(QStringLiteral("WebBrowser1"));
    QVERIFY(view);
    QSignalSpy shown(view, &WebBrowser::documentShown);

    // Offline with nothing cached: no server is needed for a page of the view's own.
    QTest::mouseClick(form.findChild<QCheckBox*>(QStringLiteral("CheckBox1")), Qt::LeftButton);
    QVERIFY(view->isOffline());
    QTest::mouseClick(form.findChild<QPushButton*>(QStringLiteral("Button1")), Qt::LeftButton);
    QTRY_COMPARE(shown.count(), 1);
    QVERIFY2(view->displayedText().contains(QStringLiteral("Diese Seite ist offline nicht verfügbar.")),
             qPrintable(view->displayedText()));
    QCoreApplication::processEvents();

    // The view drawn alone shows what the strip would hide: dark text right
    // of column 86 would run on under it.
    const QImage shot = view->grab().toImage();
    const qreal ratio = shot.devicePixelRatio();
    int rightmost = -1;
    for (int y = 0; y < shot.height(); ++y) {
        for (int x = rightmost + 1; x < shot.width(); ++x) {
            if (qGray(shot.pixel(x, y)) < 110)
                rightmost = x;
        }
    }
    QVERIFY2(rightmost >= 0, "no text drawn");
    QVERIFY2(rightmost / ratio < 86, qPrintable(QStringLiteral("text up to column %1").arg(rightmost / ratio)));
}

int main(int argc, char* argv[])
{
    return runFormTest<ErrorPageTest>(argc, argv);
}

#include "ErrorPageTest.moc"
