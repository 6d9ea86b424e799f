// The window's texts are the form's own: whatever font or palette a desktop's
// theme gives the application, before or after the window is built, every
// text keeps its font and its width, and the window draws the same pixels.

#include "Application.h"
#include "FormTestSupport.h"
#include "Unit1.h"

#include <QAbstractButton>
#include <QApplication>
#include <QLabel>
#include <QLineEdit>
#include <QTest>

namespace {

// A theme's font, unlike the form's in every property it can set.
QFont themeFont()
{
    QFont font(QStringLiteral("DejaVu Serif"), 14);
    font.setBold(true);
    font.setItalic(true);
    font.setStretch(QFont::Expanded);
    font.setLetterSpacing(QFont::AbsoluteSpacing, 2);
    // Weight, slant, spacing and capitals are not listed by laidOutTexts, but they can still show
    // up there through the measured width.
    font.setCapitalization(QFont::AllUppercase);
    return font;
}

// Each control's font and the width its text is laid out at.
QStringList laidOutTexts(const QWidget& form)
{
    QStringList texts;
    // Finds children at every depth, but not the form itself.
    for (const QWidget* control : form.findChildren<QWidget*>()) {
        const QFont font = control->font();
        // A control without a text property gives an empty string and a width of 0; its font is
        // still recorded.
        const QVariant text = control->property("text");
        texts << QStringLiteral("%1: %2 %3pt %4% %5 wide").arg(control->objectName(), font.family())
                     .arg(font.pointSizeF()).arg(font.stretch())
                     .arg(control->fontMetrics().horizontalAdvance(text.toString()));
    }
    return texts;
}

} // namespace

class DesktopFontTest : public QObject {
    Q_OBJECT

private slots:
    void initTestCase();
    void cleanup();
    void formFontInPoints();
    void desktopLeavesTheTextsAlone_data();
    void desktopLeavesTheTextsAlone();

private:
    // What is kept of a window after it is gone: plain values, so that two windows which never
    // existed together can be compared.
    struct Window {
        QStringList texts;
        QImage pixels;
    };
    // Calls afterShown once the window is active and before anything is measured; an empty
    // function is skipped.
    Window buildAndDraw(const std::function<void()>& afterShown = {});

    QFont m_desktopFont;
    QPalette m_desktopPalette;
    // The window under the desktop's unchanged font and palette, which every row is compared with.
    Window m_plain;
};

DesktopFontTest::Window DesktopFontTest::buildAndDraw(const std::function<void()>& afterShown)
{
    FormFixture fixture;
    // The test macros return without a value, which a function returning a Window cannot do, so a
    // failed setup ends the program.
    if (!fixture.enterNewFolder())
        qFatal("no working folder");
    TForm1& form = fixture.createForm();
    if (!fixture.showForm())
        qFatal("the window did not come up");
    if (afterShown)
        afterShown();
    // Lets updates queued by afterShown take effect before the texts and pixels are read.
    QCoreApplication::processEvents();
    return {laidOutTexts(form), form.grab().toImage()};
}

void DesktopFontTest::initTestCase()
{
    m_desktopFont = QApplication::font();
    m_desktopPalette = QApplication::palette();
    m_plain = buildAndDraw();
}

// Runs after every row, failed ones too, so no theme reaches the next. Setting the font without a
// class name also drops the fonts set for single classes.
void DesktopFontTest::cleanup()
{
    QApplication::setFont(m_desktopFont);
    QApplication::setPalette(m_desktopPalette);
}

// In points, so the whole scale of the screen changes it with the layout.
void DesktopFontTest::formFontInPoints()
{
    TForm1 form;
    const QFont font = form.font();
    QCOMPARE(font.family(), QStringLiteral("Liberation Sans"));
    QCOMPARE(font.pointSizeF(), 8.0);
    // Qt reports -1 here when the size was given in points.
    QCOMPARE(font.pixelSize(), -1);
    QCOMPARE(font.stretch(), 95);
    QCOMPARE(font.weight(), QFont::Normal);
    QCOMPARE(font.style(), QFont::StyleNormal);
    for (const QWidget* control : form.findChildren<QWidget*>()) {
        // Only this control may have a font of its own here; the comparison with the plain window
        // still covers it.
        if (control->objectName() == QLatin1String("StaticText1"))
            continue;
        QVERIFY2(control->font() == font, qPrintable(control->objectName()));
    }
}

void DesktopFontTest::desktopLeavesTheTextsAlone_data()
{
    QTest::addColumn<QString>("when");
    QTest::addColumn<bool>("samePixels");
    QTest::newRow("application font set before the window is built") << "before" << true;
    QTest::newRow("application font set while the window is up") << "after" << true;
    QTest::newRow("font change announced to every widget") << "announced" << true;
    QTest::newRow("class fonts of a platform theme") << "classes" << true;
    // A palette changes colours, not where the texts are.
    QTest::newRow("application palette") << "palette" << false;
}

void DesktopFontTest::desktopLeavesTheTextsAlone()
{
    QFETCH(QString, when);
    QFETCH(bool, samePixels);
    // This and the class fonts are set before the form exists, so its constructor already meets
    // them.
    if (when == QLatin1String("before"))
        QApplication::setFont(themeFont());
    if (when == QLatin1String("classes")) {
        for (const char* kind : {"QLabel", "QPushButton", "QCheckBox", "QLineEdit", "QWidget"})
            QApplication::setFont(themeFont(), kind);
    }
    // Runs while the window is up. For the rows prepared above none of its branches applies.
    const Window window = buildAndDraw([&] {
        if (when == QLatin1String("after"))
            QApplication::setFont(themeFont());
        if (when == QLatin1String("announced")) {
            // Only the announcement is sent and the application font stays as it is, so this tests
            // how the widgets react to the event alone.
            QEvent change(QEvent::ApplicationFontChange);
            for (QWidget* widget : QApplication::allWidgets())
                QCoreApplication::sendEvent(widget, &change);
        }
        if (when == QLatin1String("palette")) {
            QPalette dark(QColor(40, 40, 40), QColor(30, 30, 30));
            QApplication::setPalette(dark);
        }
    });
    // Holds for the palette row too: its colours may differ, but not its fonts or widths.
    QCOMPARE(window.texts, m_plain.texts);
    if (samePixels)
        QVERIFY(window.pixels == m_plain.pixels);
}

int main(int argc, char* argv[])
{
    return runFormTest<DesktopFontTest>(argc, argv);
}

#include "DesktopFontTest.moc"
