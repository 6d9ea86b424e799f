// The text page lays a server's text out in its own font only, whatever
// scripts the text mixes: no other font is looked for or loaded.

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

} // namespace

class TextPageTest : public QObject {
    Q_OBJECT

private slots:
    void oneFontWhateverTheScripts();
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

QTEST_MAIN(TextPageTest)
#include "TextPageTest.moc"
