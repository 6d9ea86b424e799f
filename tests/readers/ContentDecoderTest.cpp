// A body's Content-Encoding undone: rows of encoded bytes, as one piece and
// as the byte-by-byte trickle of a slow server, and the exact bytes, result
// and completeness they give.

#include "ContentDecoder.h"

#include <QTest>

#include <zlib.h>

namespace {

enum class Wrapper { Gzip, Zlib, Raw };

// Compresses data in a single deflate call. Any zlib failure ends the test program, since rows
// built on a broken stream would mean nothing.
QByteArray compressed(const QByteArray& data, Wrapper wrapper)
{
    // zlib chooses the wrapper by windowBits: 16 added means gzip, the plain value a zlib header
    // and checksum, and a negative value raw deflate with neither.
    const int windowBits = wrapper == Wrapper::Gzip ? MAX_WBITS + 16 : wrapper == Wrapper::Zlib ? MAX_WBITS : -MAX_WBITS;
    z_stream stream{};
    if (deflateInit2(&stream, Z_BEST_COMPRESSION, Z_DEFLATED, windowBits, 8, Z_DEFAULT_STRATEGY) != Z_OK)
        qFatal("deflateInit2 failed");
    // The bound is asked for after deflateInit2, so it takes the chosen wrapper into account. With
    // that much room one call with Z_FINISH writes the whole stream; a smaller buffer could stop
    // it short of Z_STREAM_END.
    QByteArray out(qsizetype(deflateBound(&stream, uLong(data.size()))), '\0');
    stream.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(data.constData()));
    stream.avail_in = uInt(data.size());
    stream.next_out = reinterpret_cast<Bytef*>(out.data());
    stream.avail_out = uInt(out.size());
    if (deflate(&stream, Z_FINISH) != Z_STREAM_END)
        qFatal("deflate failed");
    out.resize(qsizetype(stream.total_out));
    deflateEnd(&stream);
    return out;
}

QByteArray gzip(const QByteArray& data) { return compressed(data, Wrapper::Gzip); }

struct Decoded {
    ContentDecoder::Result result = ContentDecoder::Result::Ok;
    QByteArray bytes;
    bool complete = false;
};

// The body pushed in pieces of pieceSize bytes (all at once for 0), each
// piece decoded as far as the decoder wants before the next comes, as the
// view does.
Decoded decodeBody(const QByteArray& encoding, const QByteArray& body, qsizetype pieceSize, qsizetype limit)
{
    // 1 MiB per call is far above what the rows of bodies() decode to, so the budget does not
    // affect their results.
    constexpr qsizetype Budget = 1 << 20;
    Decoded decoded;
    ContentDecoder decoder;
    if (!decoder.start(encoding))
        qFatal("encoding %s refused", encoding.constData());
    const qsizetype step = pieceSize > 0 ? pieceSize : qMax<qsizetype>(body.size(), 1);
    for (qsizetype at = 0; at < body.size(); at += step) {
        decoder.push(QByteArrayView(body).sliced(at, qMin(step, body.size() - at)));
        // Each call decodes at most the budget, so a few calls finish any row.
        for (int call = 0; call < 100 && decoder.hasPending(); ++call) {
            // Each call appends to decoded.bytes, so the output gathers over calls and pieces, and
            // the limit holds for all of it together. The first result other than Ok ends the
            // body, and later pieces are not pushed.
            decoded.result = decoder.decode(decoded.bytes, limit, Budget);
            if (decoded.result != ContentDecoder::Result::Ok) {
                decoded.complete = decoder.complete();
                return decoded;
            }
        }
        if (decoder.hasPending())
            qFatal("the decoder never finished its pending data");
    }
    decoded.complete = decoder.complete();
    return decoded;
}

const QByteArray Text = "Hallo Welt, hallo Tallovex. ";

} // namespace

// Lets the enum be a column of test data. It stands outside the unnamed namespace because it
// specialises a template of Qt's.
Q_DECLARE_METATYPE(ContentDecoder::Result)

class ContentDecoderTest : public QObject {
    Q_OBJECT

private slots:
    void bodies_data();
    void bodies();
    void unknownEncodingsAreRefused_data();
    void unknownEncodingsAreRefused();
    void aBombStopsAtTheCap();
    void eachCallKeepsToItsBudget();
};

void ContentDecoderTest::bodies_data()
{
    using Result = ContentDecoder::Result;
    QTest::addColumn<QByteArray>("encoding");
    QTest::addColumn<QByteArray>("body");
    QTest::addColumn<int>("limit");
    QTest::addColumn<Result>("result");
    QTest::addColumn<QByteArray>("expected");
    QTest::addColumn<bool>("complete");

    const QByteArray twice = Text + Text;
    const QByteArray thousand = QByteArray(1000, 'x');
    const QByteArray gzipped = gzip(Text);
    QByteArray badChecksum = gzipped;
    // A gzip member ends with a 4-byte checksum and a 4-byte length, so this flips one bit in the
    // checksum's first byte. The compressed data stays good, and the whole text comes out before
    // the mismatch shows.
    badChecksum[badChecksum.size() - 8] = char(badChecksum[badChecksum.size() - 8] ^ 1);
    QByteArray manyMembers;
    for (int i = 0; i < 64; ++i)
        manyMembers += gzip({});

    QTest::newRow("no encoding") << QByteArray() << Text << 1000 << Result::Ok << Text << true;
    QTest::newRow("identity in any case") << QByteArray(" Identity ") << Text << 1000 << Result::Ok << Text << true;
    QTest::newRow("gzip") << QByteArray("gzip") << gzipped << 1000 << Result::Ok << Text << true;
    QTest::newRow("x-gzip in any case") << QByteArray("X-GZip") << gzipped << 1000 << Result::Ok << Text << true;
    QTest::newRow("deflate with its zlib wrapper")
        << QByteArray("deflate") << compressed(Text, Wrapper::Zlib) << 1000 << Result::Ok << Text << true;
    // The same encoding name covers data with and without the zlib wrapper, so the decoder must
    // tell the two apart by the bytes, even when they arrive one at a time.
    QTest::newRow("deflate without a wrapper")
        << QByteArray("deflate") << compressed(Text, Wrapper::Raw) << 1000 << Result::Ok << Text << true;
    QTest::newRow("empty gzip") << QByteArray("gzip") << gzip({}) << 1000 << Result::Ok << QByteArray() << true;

    // Cut streams decode what came and are not complete.
    QTest::newRow("gzip cut in its data")
        << QByteArray("gzip") << gzip(thousand).left(12) << 2000 << Result::Ok << QByteArray("x") << false;
    // The four bytes cut off are the length field. All the text is there, but without the full
    // trailer the body does not count as complete.
    QTest::newRow("gzip cut in its trailer")
        << QByteArray("gzip") << gzipped.chopped(4) << 1000 << Result::Ok << Text << false;
    QTest::newRow("zlib cut in its checksum")
        << QByteArray("deflate") << compressed(Text, Wrapper::Zlib).chopped(2) << 1000 << Result::Ok << Text << false;
    // Raw deflate has no trailer to miss; here the end of the compressed data itself is lost,
    // after the last letter has been decoded.
    QTest::newRow("raw deflate cut")
        << QByteArray("deflate") << compressed(Text, Wrapper::Raw).chopped(1) << 1000 << Result::Ok << Text << false;
    // bodies() compares complete only where the result is Ok, so the last column is not checked in
    // this row or the other failing ones.
    QTest::newRow("gzip with a wrong checksum")
        << QByteArray("gzip") << badChecksum << 1000 << Result::Corrupt << Text << true;
    QTest::newRow("gzip of no gzip")
        << QByteArray("gzip") << QByteArray("<html>kein gzip</html>") << 1000 << Result::Corrupt << QByteArray() << false;

    // Members of a gzip body one after another.
    QTest::newRow("two gzip members") << QByteArray("gzip") << gzipped + gzip(Text) << 1000 << Result::Ok << twice << true;
    QTest::newRow("second member cut in its trailer")
        << QByteArray("gzip") << gzipped + gzip(Text).chopped(4) << 1000 << Result::Ok << twice << false;
    // Five bytes of a ten-byte header are enough to show that another member has begun, so the
    // body counts as cut, unlike one followed by stray bytes.
    QTest::newRow("second member cut in its header")
        << QByteArray("gzip") << gzipped + gzip(Text).left(5) << 1000 << Result::Ok << Text << false;
    // 64 members are allowed. They are empty, so the size cap plays no part, and the 65th in the
    // next row makes the body corrupt.
    QTest::newRow("as many members as allowed")
        << QByteArray("gzip") << manyMembers << 1000 << Result::Ok << QByteArray() << true;
    QTest::newRow("one member more")
        << QByteArray("gzip") << manyMembers + gzip({}) << 1000 << Result::Corrupt << QByteArray() << true;
    // Only gzip bodies go on with another member; a second zlib stream is dropped like any other
    // bytes after the end.
    QTest::newRow("a zlib stream does not go on")
        << QByteArray("deflate") << compressed(Text, Wrapper::Zlib) + compressed(Text, Wrapper::Zlib) << 1000
        << Result::Ok << Text << true;
    QTest::newRow("bytes after the end are dropped")
        << QByteArray("gzip") << gzipped + "Nachlauf" << 1000 << Result::Ok << Text << true;
    // 0x1f is the first byte of a gzip header but proves no new member by itself, so the body
    // stays complete. The decoder must not report it as pending for ever either, or decodeBody
    // would abort.
    QTest::newRow("one stray byte after the end")
        << QByteArray("gzip") << gzipped + "\x1f" << 1000 << Result::Ok << Text << true;

    // The decoded-size cap, reached exactly and by one more.
    QTest::newRow("identity at the cap") << QByteArray() << thousand << 1000 << Result::Ok << thousand << true;
    // Without compression the size of a piece is known beforehand, so one that would pass the cap
    // adds nothing. The gzip row below has its 1000 bytes written before the cap of 999 is found
    // to be passed.
    QTest::newRow("identity one over") << QByteArray() << thousand << 999 << Result::TooLarge << QByteArray() << true;
    QTest::newRow("gzip at the cap") << QByteArray("gzip") << gzip(thousand) << 1000 << Result::Ok << thousand << true;
    QTest::newRow("gzip one over")
        << QByteArray("gzip") << gzip(thousand) << 999 << Result::TooLarge << thousand << true;
    // The cap counts all members together: 1000 bytes and then 1 are one too many, though each
    // member alone would fit.
    QTest::newRow("two members one over")
        << QByteArray("gzip") << gzip(thousand) + gzip("x") << 1000 << Result::TooLarge << thousand + "x" << true;
}

void ContentDecoderTest::bodies()
{
    QFETCH(QByteArray, encoding);
    QFETCH(QByteArray, body);
    QFETCH(int, limit);
    QFETCH(ContentDecoder::Result, result);
    QFETCH(QByteArray, expected);
    QFETCH(bool, complete);

    for (const qsizetype pieceSize : {0, 1}) {
        const Decoded decoded = decodeBody(encoding, body, pieceSize, limit);
        const QByteArray how = pieceSize == 0 ? "in one piece" : "byte by byte";
        QVERIFY2(decoded.result == result, how);
        // On a failure, how far the output got depends on where the pieces
        // were cut; all at once it is exact.
        if (result == ContentDecoder::Result::Ok || pieceSize == 0)
            QVERIFY2(decoded.bytes == expected, how + ": " + decoded.bytes.left(80).toPercentEncoding());
        if (result == ContentDecoder::Result::Ok)
            QVERIFY2(decoded.complete == complete, how);
    }
}

void ContentDecoderTest::unknownEncodingsAreRefused_data()
{
    QTest::addColumn<QByteArray>("encoding");
    QTest::newRow("brotli") << QByteArray("br");
    QTest::newRow("compress") << QByteArray("compress");
    QTest::newRow("zstd") << QByteArray("zstd");
    // Each of the two is known by itself, but a list of encodings is refused as a whole.
    QTest::newRow("two encodings") << QByteArray("gzip, deflate");
}

void ContentDecoderTest::unknownEncodingsAreRefused()
{
    QFETCH(QByteArray, encoding);
    ContentDecoder decoder;
    QVERIFY(!decoder.start(encoding));
}

// Ten megabytes of zeros in ten kilobytes: decoding stops one step past the cap.
void ContentDecoderTest::aBombStopsAtTheCap()
{
    constexpr qsizetype Limit = 1 << 20;
    const QByteArray bomb = gzip(QByteArray(10 << 20, '\0'));
    for (const qsizetype pieceSize : {0, 4096}) {
        const Decoded decoded = decodeBody("gzip", bomb, pieceSize, Limit);
        QCOMPARE(decoded.result, ContentDecoder::Result::TooLarge);
        QVERIFY(decoded.bytes.size() > Limit);
        // The output may pass the cap by one step of at most 64 KiB, so it ends at 1114112 bytes
        // at the latest, not at ten megabytes.
        QVERIFY(decoded.bytes.size() <= Limit + 64 * 1024);
        QVERIFY(!decoded.complete);
    }
}

// The view decodes a little per pass of its event loop: each call adds
// about the budget and leaves the rest pending.
void ContentDecoderTest::eachCallKeepsToItsBudget()
{
    constexpr qsizetype Budget = 100 * 1024;
    constexpr qsizetype Size = 1 << 20;
    ContentDecoder decoder;
    QVERIFY(decoder.start("gzip"));
    decoder.push(gzip(QByteArray(Size, 'x')));
    QByteArray out;
    int calls = 0;
    // A call adds at most 164 KiB, so 1 MiB takes at least seven. The bound of 100 ends the loop
    // if calls stop making progress, and the comparison after it then fails.
    while (decoder.hasPending() && calls < 100) {
        const qsizetype before = out.size();
        // The limit equals the decoded size, so reaching the cap exactly must still give Ok.
        QCOMPARE(decoder.decode(out, Size, Budget), ContentDecoder::Result::Ok);
        QVERIFY(out.size() - before <= Budget + 64 * 1024);
        ++calls;
    }
    QCOMPARE(out, QByteArray(Size, 'x'));
    QVERIFY(decoder.complete());
}

QTEST_GUILESS_MAIN(ContentDecoderTest)
#include "ContentDecoderTest.moc"
