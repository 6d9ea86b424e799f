// What the view keeps of a server's validators, and the cache file format:
// rows of input and exactly what is kept, written and read back.

#include "TemporaryFile.h"
#include "Validators.h"
#include "WebBrowserCache.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QTest>

namespace {

const QUrl Address(QStringLiteral("http://campaign.example.org/Bilder/anzeige.gif"));

// A copy with every field filled and valid, from which the rows below spoil one thing at a time.
// Its time is in UTC and whole milliseconds, so it can be compared exactly after a round trip.
WebDocument document()
{
    WebDocument document;
    document.url = Address;
    document.contentType = "image/gif";
    document.body = "GIF89a";
    document.fetched = QDateTime::fromMSecsSinceEpoch(1700000000000, Qt::UTC);
    document.validatorsFrom = Address;
    document.etag = "\"v1\"";
    document.lastModified = "Sun, 06 Nov 1994 08:49:37 GMT";
    document.picture = true;
    return document;
}

// Joins head and body as they lie in the file and parses them again. parseHead reports where the
// body starts, and the body is cut out here. Nothing comes back if the head can't be made or
// parsed.
std::optional<WebDocument> readBack(const WebDocument& written)
{
    const std::optional<QByteArray> head = WebBrowserCache::headOf(written);
    if (!head)
        return std::nullopt;
    const QByteArray file = *head + written.body;
    qint64 bodyOffset = 0;
    std::optional<WebDocument> read = WebBrowserCache::parseHead(written.url, file, file.size(), &bodyOffset);
    if (read)
        read->body = file.mid(bodyOffset);
    return read;
}

} // namespace

class CacheFileTest : public QObject {
    Q_OBJECT

private slots:
    void entityTags_data();
    void entityTags();
    void dates_data();
    void dates();
    void writtenIsRead_data();
    void writtenIsRead();
    void oldCopies_data();
    void oldCopies();
    void leftoverParts();
};

void CacheFileTest::entityTags_data()
{
    QTest::addColumn<QByteArray>("sent");
    QTest::addColumn<QByteArray>("kept");
    QTest::newRow("strong") << QByteArray("\"abc\"") << QByteArray("\"abc\"");
    QTest::newRow("weak") << QByteArray("W/\"abc\"") << QByteArray("W/\"abc\"");
    QTest::newRow("empty tag") << QByteArray("\"\"") << QByteArray("\"\"");
    // 1022 letters and two quotes make 1024 bytes, the longest tag kept. The next row has 1025 and
    // is dropped whole, not shortened.
    QTest::newRow("exactly 1 KiB") << '"' + QByteArray(1022, 'a') + '"' << '"' + QByteArray(1022, 'a') + '"';
    QTest::newRow("one past 1 KiB") << '"' + QByteArray(1023, 'a') + '"' << QByteArray();
    QTest::newRow("unquoted") << QByteArray("abc") << QByteArray();
    QTest::newRow("lower-case weak") << QByteArray("w/\"abc\"") << QByteArray();
    QTest::newRow("quote inside") << QByteArray("\"a\"b\"") << QByteArray();
    QTest::newRow("blank inside") << QByteArray("\"a b\"") << QByteArray();
    // The length is given because a QByteArray made from the literal alone would end at the NUL.
    QTest::newRow("NUL inside") << QByteArray("\"a\0b\"", 5) << QByteArray();
    QTest::newRow("line break inside") << QByteArray("\"a\r\nb\"") << QByteArray();
    QTest::newRow("not ASCII") << QByteArray("\"gr\xc3\xbc\xc3\x9f\"") << QByteArray();
    // A single quote is both the first and the last character, so checking only the two ends would
    // let it through.
    QTest::newRow("one quote") << QByteArray("\"") << QByteArray();
}

void CacheFileTest::entityTags()
{
    QFETCH(QByteArray, sent);
    QFETCH(QByteArray, kept);
    QCOMPARE(Validators::entityTag(sent), kept);
}

void CacheFileTest::dates_data()
{
    QTest::addColumn<QByteArray>("sent");
    QTest::addColumn<bool>("kept");
    QTest::newRow("HTTP date") << QByteArray("Sun, 06 Nov 1994 08:49:37 GMT") << true;
    // 6 November 1994 was a Sunday, so only the day's name is wrong here: the weekday is checked
    // against the date.
    QTest::newRow("wrong weekday") << QByteArray("Mon, 06 Nov 1994 08:49:37 GMT") << false;
    QTest::newRow("31 February") << QByteArray("Sat, 31 Feb 1994 08:49:37 GMT") << false;
    QTest::newRow("another zone") << QByteArray("Sun, 06 Nov 1994 08:49:37 UTC") << false;
    QTest::newRow("old style") << QByteArray("Sunday, 06-Nov-94 08:49:37 GMT") << false;
    QTest::newRow("a word") << QByteArray("gestern") << false;
    QTest::newRow("20 KB") << QByteArray(20000, 'b') << false;
}

void CacheFileTest::dates()
{
    QFETCH(QByteArray, sent);
    QFETCH(bool, kept);
    // A date that is kept comes back byte for byte, and a refused one as an empty array.
    QCOMPARE(Validators::httpDate(sent), kept ? sent : QByteArray());
}

// Whatever is written reads back, with each field that cannot be kept left
// out rather than making the whole copy unreadable.
void CacheFileTest::writtenIsRead_data()
{
    QTest::addColumn<WebDocument>("written");
    QTest::addColumn<WebDocument>("read");

    QTest::newRow("as it came") << document() << document();
    WebDocument longType = document();
    // The text before the filler is 13 bytes long, so the whole type is exactly 4096 bytes and
    // still kept.
    longType.contentType = "image/gif; x=" + QByteArray(4096 - 13, 'a');
    QTest::newRow("type of exactly 4096 bytes") << longType << longType;
    WebDocument tooLongType = document();
    // 9 + 4 + 4096 = 4109 bytes: the type is left out, while the rest of the copy survives.
    tooLongType.contentType += "; x=" + QByteArray(4096, 'a');
    WebDocument noType = document();
    noType.contentType.clear();
    QTest::newRow("type past 4096 bytes") << tooLongType << noType;
    WebDocument badValidators = document();
    badValidators.etag = '"' + QByteArray(20000, 'b') + '"';
    badValidators.lastModified = "gestern";
    WebDocument noValidators = document();
    noValidators.etag.clear();
    noValidators.lastModified.clear();
    // With neither validator left, the address they came from is dropped too.
    noValidators.validatorsFrom.clear();
    QTest::newRow("validators of 20 KB and no date") << badValidators << noValidators;
    WebDocument farAway = document();
    // The reverse case: the validators are good, but their address is 5019 characters long and
    // can't be kept, so they go with it. Validators are not kept without knowing where they came
    // from.
    farAway.validatorsFrom = QUrl(QStringLiteral("http://example.org/") + QString(5000, u'a'));
    QTest::newRow("validators from an address past 4096 bytes") << farAway << noValidators;
    WebDocument text = document();
    text.contentType = "text/html";
    text.picture = false;
    QTest::newRow("text") << text << text;
    WebDocument lineBreak = document();
    // The head is made of lines, so written as it stands this type would add a false length line.
    // The type has to be left out instead.
    lineBreak.contentType = "image/gif\nlength 0";
    WebDocument untyped = document();
    untyped.contentType.clear();
    QTest::newRow("type with a line break") << lineBreak << untyped;
}

void CacheFileTest::writtenIsRead()
{
    QFETCH(WebDocument, written);
    QFETCH(WebDocument, read);
    const std::optional<QByteArray> head = WebBrowserCache::headOf(written);
    QVERIFY(head);
    // Holds for every row, even the one with a tag of 20 KB, so oversized fields never swell the
    // head.
    QVERIFY(head->size() <= WebBrowserCache::MaximumHeadSize);
    const std::optional<WebDocument> back = readBack(written);
    QVERIFY(back);
    QCOMPARE(back->contentType, read.contentType);
    QCOMPARE(back->body, read.body);
    QCOMPARE(back->fetched, read.fetched);
    QCOMPARE(back->validatorsFrom, read.validatorsFrom);
    QCOMPARE(back->etag, read.etag);
    QCOMPARE(back->lastModified, read.lastModified);
    QCOMPARE(back->picture, read.picture);
}

// Copies written before the cache said where validators came from and how
// the copy was shown: still read, their validators sent nowhere.
void CacheFileTest::oldCopies_data()
{
    QTest::addColumn<QByteArray>("type");
    QTest::addColumn<bool>("picture");
    QTest::newRow("picture") << QByteArray("image/gif") << true;
    QTest::newRow("text") << QByteArray("text/html") << false;
}

void CacheFileTest::oldCopies()
{
    QFETCH(QByteArray, type);
    QFETCH(bool, picture);
    // The older layout: a line naming the format, one line for each field, a blank line, then the
    // body, whose 6 bytes match the stated length. No line tells the validators' address or
    // whether the copy is a picture.
    const QByteArray file = "view-cache 1\nurl " + Address.toEncoded() + "\ntype " + type
        + "\netag \"v1\"\nmodified Sun, 06 Nov 1994 08:49:37 GMT\nfetched 1700000000000\nlength 6\n\nGIF89a";
    qint64 bodyOffset = 0;
    const std::optional<WebDocument> read = WebBrowserCache::parseHead(Address, file, file.size(), &bodyOffset);
    QVERIFY(read);
    QCOMPARE(file.mid(bodyOffset), QByteArray("GIF89a"));
    // The file does not say how the copy was shown, so the answer has to follow from its type.
    QCOMPARE(read->picture, picture);
    // Both validators in the file are well formed; they are dropped because their origin is
    // unknown.
    QVERIFY(read->etag.isEmpty());
    QVERIFY(read->lastModified.isEmpty());
    // One byte more or less than the stated length: cut or grown, not ours.
    QVERIFY(!WebBrowserCache::parseHead(Address, file, file.size() + 1, &bodyOffset));
    QVERIFY(!WebBrowserCache::parseHead(Address, file, file.size() - 1, &bodyOffset));
}

// A write removes the parts that killed writes left, by the rule the
// settings save follows, and no part of a write that may still run.
void CacheFileTest::leftoverParts()
{
    QTemporaryDir folder;
    QVERIFY(folder.isValid());
    WebBrowserCache cache(folder.path());
    QVERIFY(cache.write(document()));
    // The first write shows which name the cache gives the copy, and that a finished write leaves
    // no part behind. Parts start with a dot, so the listing must include hidden files.
    const QStringList copies = QDir(folder.path()).entryList(QDir::Files | QDir::Hidden);
    QCOMPARE(copies.size(), 1);
    const std::string prefix = "." + copies.constFirst().toStdString() + ".part-";
    // Above the kernel's highest process id, so no process of it runs.
    const std::string gone = temporaryFile::nameFor(prefix, 999999999);
    const std::string running = temporaryFile::nameFor(prefix);
    const std::string tag = temporaryFile::machineTag();
    // The same process id under another machine's tag, zeros of equal length. Whether that process
    // runs can't be told from here, so the part must stay. The tag has to occur in the name, or
    // replace throws.
    const std::string elsewhere = std::string(gone).replace(gone.find(tag), tag.size(), std::string(tag.size(), '0'));
    for (const std::string& name : {gone, running, elsewhere}) {
        QFile part(folder.filePath(QString::fromStdString(name)));
        QVERIFY(part.open(QIODevice::WriteOnly));
    }
    // Writing the same address again replaces the copy and clears up. Of the three parts only the
    // one called gone may disappear.
    QVERIFY(cache.write(document()));
    QStringList expected = {copies.constFirst(), QString::fromStdString(running), QString::fromStdString(elsewhere)};
    // Both lists are put in name order, so the comparison does not hang on the order in which the
    // folder lists its files.
    expected.sort();
    QCOMPARE(QDir(folder.path()).entryList(QDir::Files | QDir::Hidden, QDir::Name), expected);
}

QTEST_GUILESS_MAIN(CacheFileTest)
#include "CacheFileTest.moc"
