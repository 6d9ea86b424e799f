// What the view makes of a server's document: which page shows it, and the
// exact text a reader gets from its bytes, for each way a charset is told.

#include "DocumentText.h"

#include <QTest>

using DocumentText::Kind;
// Lets a test data column and QFETCH hold a Kind.
Q_DECLARE_METATYPE(DocumentText::Kind)

namespace {

// "„Zitat“ kostet 5 €" and "Grüße" in windows-1252, where Latin-1 has only control codes.
const QByteArray Quote1252 = "\x84Zitat\x93 kostet 5 \x80";
const QString Quote = QStringLiteral("„Zitat“ kostet 5 €");
// The literal is split because a hex escape takes in every hex digit that follows, and the e would
// become part of it.
const QByteArray Greeting1252 = "Gr\xfc\xdf" "e";
const QByteArray GreetingUtf8 = "Gr\xc3\xbc\xc3\x9f" "e";
const QString Greeting = QStringLiteral("Grüße");

// Builds UTF-16 by hand, byte-order mark first: ü, U+00FC, becomes 00 FC in big-endian order and
// FC 00 in little-endian. A character past U+FFFF is already two QChars, which are written one
// after the other as UTF-16 requires.
QByteArray utf16(const QString& text, bool bigEndian)
{
    QByteArray bytes(bigEndian ? "\xfe\xff" : "\xff\xfe");
    for (const QChar c : text) {
        const char high = char(c.unicode() >> 8), low = char(c.unicode() & 0xff);
        // Each piece is one byte with its length given, since the high byte is zero for Latin
        // letters and would otherwise count as the end of a string.
        bytes += bigEndian ? QByteArray{&high, 1} + QByteArray{&low, 1} : QByteArray{&low, 1} + QByteArray{&high, 1};
    }
    return bytes;
}

} // namespace

class DocumentTextTest : public QObject {
    Q_OBJECT

private slots:
    void readAs_data();
    void readAs();
};

void DocumentTextTest::readAs_data()
{
    QTest::addColumn<QByteArray>("contentType");
    QTest::addColumn<QByteArray>("body");
    QTest::addColumn<Kind>("kind");
    // Used only in rows of Kind::Text; the others leave it empty and it is not compared.
    QTest::addColumn<QString>("text");

    // Which page a type goes to; HTML and XHTML are read as markup, other text as it is.
    QTest::newRow("plain text") << QByteArray("text/plain") << QByteArray("<p>a</p>  b") << Kind::Text << "<p>a</p>  b";
    QTest::newRow("other text types as plain text") << QByteArray("text/csv") << QByteArray("a;<b>") << Kind::Text << "a;<b>";
    // The same body as in the plain text row: as markup its tags vanish, the paragraph's end
    // becomes a line break and the blanks after it are dropped.
    QTest::newRow("html") << QByteArray("text/html") << QByteArray("<p>a</p>  b") << Kind::Text << "a\nb";
    QTest::newRow("xhtml") << QByteArray("application/xhtml+xml") << QByteArray("<p>a</p>  b") << Kind::Text << "a\nb";
    QTest::newRow("type in any case, with parameters")
        << QByteArray(" Text/HTML ; q=1") << QByteArray("<p>a</p>b") << Kind::Text << "a\nb";
    // A declared picture type decides by itself. The body is no picture, and that is not looked
    // into here.
    QTest::newRow("picture by its type") << QByteArray("image/gif") << QByteArray("Hallo") << Kind::Picture << "";
    QTest::newRow("untyped picture by its bytes")
        << QByteArray() << QByteArray("\x89PNG\r\n\x1a\n") << Kind::Picture << "";
    QTest::newRow("octet stream picture by its bytes")
        << QByteArray("application/octet-stream") << QByteArray("GIF89a") << Kind::Picture << "";
    // Without a usable type the bytes may reveal a picture, but they are never guessed to be text.
    QTest::newRow("untyped text is not shown") << QByteArray() << QByteArray("Hallo") << Kind::Other << "";
    QTest::newRow("octet stream text is not shown")
        << QByteArray("application/octet-stream") << QByteArray("Hallo") << Kind::Other << "";
    QTest::newRow("json is not shown") << QByteArray("application/json") << QByteArray("{}") << Kind::Other << "";

    // The header's charset.
    QTest::newRow("header utf-8") << QByteArray("text/plain; charset=utf-8") << GreetingUtf8 << Kind::Text << Greeting;
    QTest::newRow("header windows-1252")
        << QByteArray("text/plain; charset=windows-1252") << Quote1252 << Kind::Text << Quote;
    QTest::newRow("header latin-1 read as windows-1252")
        << QByteArray("text/plain; charset=ISO-8859-1") << Quote1252 << Kind::Text << Quote;
    QTest::newRow("header ascii read as windows-1252")
        << QByteArray("text/html;charset=us-ascii") << Quote1252 << Kind::Text << Quote;
    // Byte A4 is the euro sign in ISO-8859-15 but ¤ in windows-1252, so the row fails if the
    // quoted name is missed and the fallback used.
    QTest::newRow("header quoted, upper case, among parameters")
        << QByteArray("text/plain; format=flowed; CHARSET=\"ISO-8859-15\"") << QByteArray("5 \xa4") << Kind::Text << "5 €";
    // An unknown name counts as no declaration. FC DF is not valid UTF-8, so the bytes are then
    // read as windows-1252.
    QTest::newRow("header unknown charset: undeclared")
        << QByteArray("text/plain; charset=bogus") << Greeting1252 << Kind::Text << Greeting;
    // Were the meta tag followed, the text would come out as GrÃ¼ÃŸe.
    QTest::newRow("header outranks meta")
        << QByteArray("text/html; charset=utf-8") << "<meta charset=windows-1252>" + GreetingUtf8 << Kind::Text << Greeting;

    // The byte-order mark outranks every declaration.
    QTest::newRow("utf-8 mark over header")
        << QByteArray("text/plain; charset=windows-1252") << "\xef\xbb\xbf" + GreetingUtf8 << Kind::Text << Greeting;
    QTest::newRow("utf-16le mark in plain text") << QByteArray("text/plain") << utf16(Greeting, false) << Kind::Text << Greeting;
    // The tag itself is written in two-byte characters, so the mark has to be dealt with before
    // any tag is searched for.
    QTest::newRow("utf-16be mark over meta")
        << QByteArray("text/html") << utf16("<meta charset=windows-1252><p>" + Greeting, true) << Kind::Text << Greeting;

    // An HTML page's <meta>, read only in HTML.
    QTest::newRow("meta charset windows-1252")
        << QByteArray("text/html") << "<meta charset=\"windows-1252\"><p>" + Quote1252 << Kind::Text << Quote;
    QTest::newRow("meta http-equiv windows-1252")
        << QByteArray("text/html")
        << "<meta http-equiv=\"Content-Type\" content=\"text/html; charset=windows-1252\">" + Quote1252 << Kind::Text << Quote;
    QTest::newRow("meta latin-1 read as windows-1252")
        << QByteArray("application/xhtml+xml") << "<META CHARSET='iso-8859-1'>" + Quote1252 << Kind::Text << Quote;
    // E4 C1 is Да in KOI8-R. The next row has the same bytes in plain text, where the tag has no
    // effect and they become äÁ.
    QTest::newRow("meta koi8-r")
        << QByteArray("text/html") << QByteArray("<meta charset=koi8-r>\xe4\xc1") << Kind::Text << "Да";
    QTest::newRow("meta in plain text is text")
        << QByteArray("text/plain") << QByteArray("<meta charset=koi8-r>\xe4\xc1") << Kind::Text << "<meta charset=koi8-r>äÁ";
    QTest::newRow("meta unknown charset: undeclared")
        << QByteArray("text/html") << "<meta charset=bogus>" + Greeting1252 << Kind::Text << Greeting;

    // Undeclared: UTF-8 where the bytes are valid UTF-8, else windows-1252.
    QTest::newRow("undeclared utf-8 html") << QByteArray("text/html") << GreetingUtf8 << Kind::Text << Greeting;
    // The text starts with byte 84, which can't begin a character in UTF-8, so the choice falls to
    // windows-1252.
    QTest::newRow("undeclared windows-1252 html") << QByteArray("text/html") << Quote1252 << Kind::Text << Quote;
    QTest::newRow("undeclared windows-1252 text") << QByteArray("text/plain") << Greeting1252 << Kind::Text << Greeting;
}

void DocumentTextTest::readAs()
{
    QFETCH(QByteArray, contentType);
    QFETCH(QByteArray, body);
    QFETCH(Kind, kind);
    QFETCH(QString, text);
    QCOMPARE(DocumentText::kindOf(contentType, body), kind);
    // Only text has a readable form to compare; for pictures and other documents the kind is the
    // whole result.
    if (kind == Kind::Text)
        QCOMPARE(DocumentText::readable(contentType, body), text);
}

QTEST_GUILESS_MAIN(DocumentTextTest)
#include "DocumentTextTest.moc"
