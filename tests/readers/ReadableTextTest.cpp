// What a server's text or HTML turns into for the user to read: rows of
// input and the exact text, line breaks and limits included.

#include "ReadableText.h"

#include <QTest>

namespace {

// The limits the view promises, written out so a changed limit shows.
constexpr qsizetype MaximumCharacters = 4096;
// Lines are counted after wrapping, so one long paragraph can use up this limit without containing
// a single line break.
constexpr qsizetype MaximumLines = 100;
// The ellipsis of a shortened text may stand past this length, while it does count towards
// MaximumCharacters; the rows for the last line and for one character more pin down both.
constexpr qsizetype MaximumLineLength = 120;

QString repeated(QStringView piece, qsizetype times)
{
    // A count of zero or less leaves the text empty.
    QString text;
    for (qsizetype i = 0; i < times; ++i)
        text += piece;
    return text;
}

QString letters(char16_t letter, qsizetype count)
{
    return QString(count, QChar(letter));
}

// Lines of 99 letters: 40 of them with their breaks are 4000 characters,
// and a last line makes the text exactly as long as allowed.
QString fullLength()
{
    // The last line gets 4096 - 4000 = 96 letters. That makes 41 lines, none longer than 99, so
    // neither the line limit nor wrapping interferes and the character limit is tested alone.
    return repeated(QString(letters(u'a', 99) + u'\n'), 40) + letters(u'b', MaximumCharacters - 4000);
}

} // namespace

// Qt Test runs a slot ending in _data first and then calls the slot of the same name once per row,
// so the names must stay paired. They must also stay private slots, or Qt Test does not find them.
class ReadableTextTest : public QObject {
    Q_OBJECT

private slots:
    void plainText_data();
    void plainText();
    void html_data();
    void html();
};

void ReadableTextTest::plainText_data()
{
    QTest::addColumn<QString>("input");
    QTest::addColumn<QString>("expected");

    QTest::newRow("as it is") << "Hallo Welt" << "Hallo Welt";
    // A carriage return followed by a line feed is one break, not two, so the doubled pair before
    // j leaves exactly one empty line.
    QTest::newRow("line breaks of every kind")
        << QStringLiteral("a\r\nb\rc\nd\u2028e\u2029f\vg\fh\u0085i\r\n\r\nj") << "a\nb\nc\nd\ne\nf\ng\nh\ni\n\nj";
    // The literal is split because a hex escape takes in every hex digit that follows, and c is
    // one. The tab turns into a blank; the two control characters vanish without leaving a gap.
    QTest::newRow("tab and control characters") << QString("a\tb\x01" "c\x7f") << "a bc";

    // Line length.
    QTest::newRow("line exactly as long as allowed") << letters(u'a', MaximumLineLength) << letters(u'a', MaximumLineLength);
    // With no blank to break at, the word is cut at 120 and the one letter left over starts a new
    // line.
    QTest::newRow("one letter more")
        << letters(u'a', MaximumLineLength + 1) << letters(u'a', MaximumLineLength) + u'\n' + u'a';
    // The whole is 100 + 1 + 30 = 131 characters. The break takes the place of the blank, so
    // neither line carries it.
    QTest::newRow("broken at the last blank")
        << letters(u'a', 100) + u' ' + letters(u'b', 30) << letters(u'a', 100) + u'\n' + letters(u'b', 30);
    // The blank is the 121st character. The search for a break has to look one past the limit, or
    // the line would be cut there and the next one would begin with a blank.
    QTest::newRow("blank just past the limit is the break")
        << letters(u'a', MaximumLineLength) + u' ' + u'b' << letters(u'a', MaximumLineLength) + u'\n' + u'b';
    // The long word does not fill up the line of the x: it starts on its own line and is then cut
    // into 120 + 120 + 10.
    QTest::newRow("a word longer than a line is cut")
        << "x " + letters(u'a', 250)
        << "x\n" + letters(u'a', MaximumLineLength) + u'\n' + letters(u'a', MaximumLineLength) + u'\n' + letters(u'a', 10);
    // 24 words take 24 * 5 - 1 = 119 characters and a 25th would need 124, so 60 words fall into
    // 24, 24 and 12.
    QTest::newRow("several breaks in a long paragraph")
        << repeated(u"Wort ", 60).trimmed()
        << repeated(u"Wort ", 24).trimmed() + u'\n' + repeated(u"Wort ", 24).trimmed() + u'\n'
            + repeated(u"Wort ", 12).trimmed();

    // Number of lines.
    QTest::newRow("exactly as many lines as allowed")
        << repeated(u"x\n", MaximumLines - 1) + u'x' << repeated(u"x\n", MaximumLines - 1) + u'x';
    QTest::newRow("as many lines and a final line break")
        << repeated(u"x\n", MaximumLines) << repeated(u"x\n", MaximumLines - 1) + u'x';
    QTest::newRow("one line more")
        << repeated(u"x\n", MaximumLines) + u'x' << repeated(u"x\n", MaximumLines - 1) + QStringLiteral("x…");
    // Each of them makes a line of the layout, so each counts against the limit.
    for (const char16_t* lineBreak : {u"\r", u"\r\n", u"\u2028", u"\u2029", u"\v", u"\f", u"\u0085"}) {
        // For a break of one code unit lineBreak[1] is the terminating zero, so the suffix appears
        // just for the pair of carriage return and line feed.
        QTest::addRow("one line more, broken by U+%04X%s", unsigned(lineBreak[0]), lineBreak[1] ? " U+000A" : "")
            << repeated(QStringLiteral("x") + QString::fromUtf16(lineBreak), MaximumLines) + u'x' << repeated(u"x\n", MaximumLines - 1) + QStringLiteral("x…");
    }
    // A wrapped last line once ran one character past its limit.
    QTest::newRow("last line wrapped")
        << repeated(u"\n", MaximumLines - 1) + letters(u'a', MaximumLineLength + 1)
        << repeated(u"\n", MaximumLines - 1) + letters(u'a', MaximumLineLength) + u'…';
    QTest::newRow("last line broken at a blank")
        << repeated(u"\n", MaximumLines - 1) + letters(u'a', MaximumLineLength) + QStringLiteral(" b")
        << repeated(u"\n", MaximumLines - 1) + letters(u'a', MaximumLineLength) + u'…';

    // Number of characters.
    QTest::newRow("exactly as many characters as allowed") << fullLength() << fullLength();
    // The ellipsis has to fit into the 4096 characters, so one more letter gives way to it.
    QTest::newRow("one character more") << fullLength() + u'b' << fullLength().chopped(1) + u'…';
    QTest::newRow("far more") << fullLength() + letters(u'c', 100000) << fullLength().chopped(1) + u'…';
}

void ReadableTextTest::plainText()
{
    QFETCH(QString, input);
    QFETCH(QString, expected);
    // A mismatch ends this row alone; the remaining rows still run.
    QCOMPARE(ReadableText::fromPlainText(input), expected);
}

void ReadableTextTest::html_data()
{
    QTest::addColumn<QString>("input");
    QTest::addColumn<QString>("expected");

    QTest::newRow("white space folded") << "  Hallo \n\t  Welt  " << "Hallo Welt";
    QTest::newRow("paragraphs") << "<p>Hallo</p><p>Welt</p>" << "Hallo\nWelt";
    QTest::newRow("closing block tag ends the line") << "<div>eins</div>zwei" << "eins\nzwei";
    // The items are not closed here: the second opening tag ends the first item, and the closing
    // list tag ends the second.
    QTest::newRow("closing list ends the line") << "<ul><li>a<li>b</ul>c" << "a\nb\nc";
    QTest::newRow("line break in any case") << "a<br>b<BR/>c<Br >d" << "a\nb\nc\nd";
    QTest::newRow("heading and body") << "<html><body><h1>Titel</h1>Text</body></html>" << "Titel\nText";
    QTest::newRow("inline tags leave the text together") << "Wei<b>ter</b><span>lei</span>tung" << "Weiterleitung";
    QTest::newRow("table cells apart") << "<table><tr><td>a</td><td>b</td></tr><tr><th>c</th></tr></table>"
                                       << "a b\nc";
    QTest::newRow("quoted > in an attribute") << "<a title='x>y' href=\"a>b\">Link</a>" << "Link";
    QTest::newRow("a lone < is text") << "a < b" << "a < b";

    // The a<b inside the script must not be taken for the start of a tag, or the search for the
    // closing tag would go astray.
    QTest::newRow("script, style and title skipped")
        << "<title>T</title><script>if (a<b) x();</script><style>p{}</style>Text" << "Text";
    QTest::newRow("hidden elements in any case") << "<SCRIPT>x</Script>y<Style>z</STYLE>w" << "yw";
    // Without a closing tag the rest of the input counts as script and is dropped.
    QTest::newRow("script never closed") << "a<script>b" << "a";
    QTest::newRow("comment") << "a<!-- <p>b</p> -->c" << "ac";
    QTest::newRow("comment never closed") << "a<!-- b" << "a";
    QTest::newRow("doctype") << "<!DOCTYPE html>a" << "a";

    QTest::newRow("named entities") << "&auml;&ouml;&uuml;&Auml;&Ouml;&Uuml;&szlig;&amp;&lt;&gt;&quot;&euro;"
                                    << "äöüÄÖÜß&<>\"€";
    // Names that are not known in exactly this spelling stay in the text as they were typed.
    QTest::newRow("entity names are case-sensitive") << "&AMP; &Amp; &AUML; &auml;" << "&AMP; &Amp; &AUML; ä";
    QTest::newRow("numeric entities") << "&#65;&#x42;&#X43;" << "ABC";
    QTest::newRow("numeric entity zero") << "&#0;" << "&#0;";
    // A code point above U+FFFF does not fit into one QChar, so a single replacement character
    // stands for it.
    QTest::newRow("beyond the first plane") << "&#x1F600;" << QString(QChar(QChar::ReplacementCharacter));
    QTest::newRow("no semicolon") << "&amp x" << "&amp x";
    QTest::newRow("unknown entity") << "&bogus;" << "&bogus;";
    QTest::newRow("non-breaking spaces fold") << "a&nbsp;&nbsp; b" << "a b";
    QTest::newRow("soft hyphen dropped") << "Weiter&shy;leitung" << "Weiterleitung";

    // The blank after the last word is dropped, and 24 words of 5 characters fill the first line
    // as in the plain text row.
    QTest::newRow("long paragraph broken between words")
        << "<p>" + repeated(u"Wort ", 30) + "</p>"
        << repeated(u"Wort ", 24).trimmed() + u'\n' + repeated(u"Wort ", 6).trimmed();
    // The closing tag of the last paragraph must not count as another line.
    QTest::newRow("exactly as many blocks as lines allowed")
        << repeated(u"<p>x</p>", MaximumLines) << repeated(u"x\n", MaximumLines - 1) + u'x';
    QTest::newRow("one block more")
        << repeated(u"<p>x</p>", MaximumLines + 1) << repeated(u"x\n", MaximumLines - 1) + QStringLiteral("x…");
}

void ReadableTextTest::html()
{
    QFETCH(QString, input);
    QFETCH(QString, expected);
    QCOMPARE(ReadableText::fromHtml(input), expected);
}

// The guiless main creates a QCoreApplication, so the test needs no display. The moc file is
// included below because the Q_OBJECT class is defined in this source file.
QTEST_GUILESS_MAIN(ReadableTextTest)
#include "ReadableTextTest.moc"
