// The text page lays a server's text out in its own font only, whatever
// scripts the text mixes: no other font is looked for or loaded.

#include "ReadableText.h"
#include "TextPage.h"

#include <QAbstractTextDocumentLayout>
#include <QFontDatabase>
#include <QGlyphRun>
#include <QRawFont>
#include <QTest>
#include <QTextBlock>
#include <QTextLayout>

namespace {

// Latin, then Armenian, Georgian and Arabic letters, which Liberation Sans
// lacks and DejaVu Sans has.
const QString MixedScripts = QStringLiteral("Stand Ա Բ ა ბ ب ت Ende");

// The families of the fonts the page's layout drew its glyphs from.
QStringList familiesUsed(QTextEdit& page)
{
    page.document()->documentLayout()->documentSize(); // lays the whole text out
    QStringList families;
    for (QTextBlock block = page.document()->begin(); block.isValid(); block = block.next()) {
        // A block's layout keeps no text of its own, so the range is given.
        for (const QGlyphRun& run : block.layout()->glyphRuns(0, block.length())) {
            const QString family = run.rawFont().familyName();
            if (!families.contains(family))
                families.append(family);
        }
    }
    return families;
}

int layoutLines(QTextEdit& page)
{
    page.document()->documentLayout()->documentSize();
    int lines = 0;
    for (QTextBlock block = page.document()->begin(); block.isValid(); block = block.next())
        lines += block.layout()->lineCount();
    return lines;
}

} // namespace

class TextPageTest : public QObject {
    Q_OBJECT

private slots:
    void oneFontWhateverTheScripts();
    void aServerTextStaysWithinItsLines_data();
    void aServerTextStaysWithinItsLines();
};

void TextPageTest::oneFontWhateverTheScripts()
{
    const QStringList installed = QFontDatabase::families();
    if (!installed.contains(QStringLiteral("Liberation Sans")) || !installed.contains(QStringLiteral("DejaVu Sans")))
        QSKIP("needs the fonts Liberation Sans and DejaVu Sans");

    // The window's font, as the view's window sets it.
    QWidget window;
    window.setFont(QFont(QStringLiteral("Liberation Sans"), 9));
    window.resize(200, 300);

    // A plain text view in the same window draws the other scripts from
    // another font: that is what the page must not do.
    auto* plain = new QTextEdit(&window);
    plain->setPlainText(MixedScripts);
    auto* page = new TextPage(&window);
    page->setPlainText(MixedScripts);
    window.show();
    QCOMPARE_GT(familiesUsed(*plain).size(), 1);
    QCOMPARE(familiesUsed(*page), QStringList{QStringLiteral("Liberation Sans")});

    // A font given to the window later keeps the rule.
    window.setFont(QFont(QStringLiteral("Liberation Serif"), 10));
    page->setPlainText(MixedScripts);
    QCOMPARE(familiesUsed(*page), QStringList{QStringLiteral("Liberation Serif")});
    QCOMPARE(page->focusPolicy(), Qt::NoFocus);
}

void TextPageTest::aServerTextStaysWithinItsLines_data()
{
    QTest::addColumn<QString>("lineBreak");
    for (const char16_t* lineBreak : {u"\n", u"\r", u"\r\n", u"\u2028", u"\u2029", u"\v", u"\f", u"\u0085"})
        QTest::addRow("U+%04X%s", unsigned(lineBreak[0]), lineBreak[1] ? " U+000A" : "") << QString::fromUtf16(lineBreak);
}

// Whatever breaks a server's text uses, the page lays out no more lines than the limit.
void TextPageTest::aServerTextStaysWithinItsLines()
{
    QFETCH(QString, lineBreak);
    TextPage page;
    page.resize(2000, 300);
    page.show();
    page.setPlainText(ReadableText::fromPlainText((QStringLiteral("x") + lineBreak).repeated(4096)));
    QCOMPARE(layoutLines(page), ReadableText::MaximumLines);
}

QTEST_MAIN(TextPageTest)
#include "TextPageTest.moc"
