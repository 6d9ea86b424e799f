/*
 * Feeds PictureDecoder::decode() with pictures built in memory or read from sample files, and
 * checks the failure it reports, the frames with their colours and delays, and the memory it
 * takes. Each test is a pair of slots: the one ending in _data fills a table, and Qt Test then
 * runs its partner once per row, which fetches the columns by name and type. Small builders
 * produce whole GIF, PNG and JPEG files, and the rows cut, patch or extend these at known byte
 * offsets. No row relies on what another left behind.
 */
#include "PictureDecoder.h"
#include "ProcessMemory.h"
#include "TestImages.h"

#include <QFile>
#include <QTest>

using Failure = PictureDecoder::Failure;

// Lets the enum be stored in a test table's column and fetched from it again.
Q_DECLARE_METATYPE(Failure)

namespace {

// Used both for the generated pictures and as an expected colour of the sample files, so changing
// it also changes what encoderVariants() demands of those files.
const QColor Orange(255, 140, 0);

QImage picture(QSize size)
{
    return TestImages::halves(size, Qt::darkGreen, Orange);
}

QByteArray png(QSize size)
{
    return TestImages::encode(picture(size), "png");
}

QByteArray jpeg(QSize size)
{
    return TestImages::encode(picture(size), "jpeg");
}

// The delay is in hundredths of a second, the unit GIF itself stores: the default 10 is 100 ms.
// Rows that cut or insert at 13 + 3 * 128 rely on the header and the 128-entry colour table this
// builder writes.
QByteArray gif(QSize size, int frames = 1, int delayCs = 10)
{
    return TestImages::flashingGif(size, frames, delayCs);
}

QByteArray cutInHalf(const QByteArray& data)
{
    return data.left(data.size() / 2);
}

// A GIF of `frames` one-pixel frames on a canvas of the given size: the
// decoder draws every frame on the whole canvas.
QByteArray gifOnCanvas(QSize canvas, int frames)
{
    return TestImages::withDeclaredSize(gif({1, 1}, frames), quint16(canvas.width()), quint32(canvas.height()));
}

// A lossless WebP of one pixel.
const char WebP[] = "RIFF\x1a\0\0\0WEBPVP8L\x0d\0\0\0\x2f\0\0\0\x10\x07\x10\x11\x11\x88\x88\xfe\x07\0";

// The pixel cap is 1024 x 1024; 17 x 61681 is one pixel more.
constexpr QSize AtCap(1024, 1024);
// 1024 * 1024 is 1048576 and 17 * 61681 is 1048577. Both sides still fit the 16-bit size fields of
// GIF and JPEG, so the same size can be declared in all three formats.
constexpr QSize OneOver(17, 61681);

} // namespace

class PictureFormatsTest : public QObject {
    Q_OBJECT

private slots:
    // A column's name and type here must match the QFETCH in the partner slot, otherwise the row
    // fails at run time and not when compiling.
    void decode_data();
    void decode();
    void onlyThePictureReachesTheDecoder_data();
    void onlyThePictureReachesTheDecoder();
    void encoderVariants_data();
    void encoderVariants();
    void frameDelays_data();
    void frameDelays();
    void metadataCostsNoMemory_data();
    void metadataCostsNoMemory();
};

// Each row pairs a file with the failure it must give. Cut files are expected as Incomplete and
// wrongly built ones as Damaged, so a row that changes from one to the other is a change in what
// the decoder tells its caller.
void PictureFormatsTest::decode_data()
{
    QTest::addColumn<QByteArray>("data");
    QTest::addColumn<Failure>("failure");
    QTest::addColumn<QSize>("size");
    QTest::addColumn<int>("frames");

    const QSize small(30, 20);
    // A null size for the refused rows. decode() compares sizes only when frames are expected, so
    // it is a filler there.
    const QSize none;
    // Recognised from the bytes, whatever the server called them; the
    // plugins installed for these formats are never asked.
    QTest::newRow("mng looping 10^9 times") << TestImages::loopingMng(1000000000) << Failure::Unsupported << none << 0;
    QTest::newRow("svg") << TestImages::svgRectangles(20) << Failure::Unsupported << none << 0;
    QTest::newRow("bmp") << TestImages::encode(picture(small), "bmp") << Failure::Unsupported << none << 0;
    QTest::newRow("bmp cut") << TestImages::cutBmp(small) << Failure::Unsupported << none << 0;
    // The length is given because the data contains zero bytes, at which a plain C string would
    // end; the - 1 leaves out the literal's own terminator.
    QTest::newRow("webp") << QByteArray(WebP, sizeof(WebP) - 1)
                          << Failure::Unsupported << none << 0;
    QTest::newRow("text") << QByteArray("<html><body>Fehler 500</body></html>") << Failure::Unsupported << none << 0;
    QTest::newRow("empty") << QByteArray() << Failure::Unsupported << none << 0;
    // The eight signature bytes are enough to recognise a PNG, so this is a picture that stops
    // early and not an unknown format, unlike the empty data above.
    QTest::newRow("png signature alone") << QByteArray("\x89PNG\r\n\x1a\n", 8) << Failure::Incomplete << none << 0;

    QTest::newRow("gif whole") << gif(small) << Failure::None << small << 1;
    QTest::newRow("gif animated") << gif(small, 3) << Failure::None << small << 3;
    // The decoder would show the rows it got of a cut frame.
    QTest::newRow("gif cut") << cutInHalf(gif(small)) << Failure::Incomplete << none << 0;
    // The last three bytes are the final data byte, the zero that ends the sub-blocks and the
    // trailer, so the cut falls inside image data.
    QTest::newRow("gif cut in its last sub-block") << gif(small).chopped(3) << Failure::Incomplete << none << 0;
    // 13 bytes of signature and screen descriptor plus 128 colours of 3 bytes make 397: the data
    // ends exactly where the next block would start. No block is broken, and only the absent
    // trailer shows that something is missing.
    QTest::newRow("gif cut between blocks") << gif(small).left(13 + 3 * 128) << Failure::Incomplete << none << 0;
    QTest::newRow("gif without trailer") << gif(small).chopped(1) << Failure::Incomplete << none << 0;
    QTest::newRow("gif cut in header") << QByteArray("GIF89a\x1e\0", 8) << Failure::Incomplete << none << 0;
    // The same 397 bytes, now closed by the trailer ';'. The file is complete but holds no image,
    // hence Damaged where the row cut between blocks is Incomplete.
    QTest::newRow("gif without frames") << gif(small).left(13 + 3 * 128) + ';' << Failure::Damaged << none << 0;
    // The trailer is replaced by a byte that starts no GIF block, after a whole frame. That frame
    // must not be shown either.
    QTest::newRow("gif unknown block") << gif(small).chopped(1) + '\x99' << Failure::Damaged << none << 0;
    QTest::newRow("gif at cap") << gif(AtCap) << Failure::None << AtCap << 1;
    QTest::newRow("gif one over") << gifOnCanvas(OneOver, 1) << Failure::TooLarge << none << 0;
    // Every frame costs the whole canvas while the animation is shown.
    QTest::newRow("gif frames at total cap") << gifOnCanvas(AtCap, 4) << Failure::None << AtCap << 4;
    // Five frames of 1048576 pixels each are refused although the canvas alone is at the cap,
    // while four pass: the total over all frames has a limit of its own.
    QTest::newRow("gif frames over total cap") << gifOnCanvas(AtCap, 5) << Failure::TooLarge << none << 0;
    // A canvas of one pixel keeps the pixel totals small, so this row and the next test the frame
    // count alone. One frame over gives TooCostly, not TooLarge.
    QTest::newRow("gif most frames") << gif({1, 1}, PictureDecoder::MaximumFrames) << Failure::None << QSize(1, 1)
                                     << PictureDecoder::MaximumFrames;
    QTest::newRow("gif one frame too many") << gif({1, 1}, PictureDecoder::MaximumFrames + 1) << Failure::TooCostly
                                            << none << 0;

    QTest::newRow("png whole") << png(small) << Failure::None << small << 1;
    QTest::newRow("png cut") << cutInHalf(png(small)) << Failure::Incomplete << none << 0;
    // The closing IEND chunk is 12 bytes: length, type and checksum of 4 each, and no data.
    QTest::newRow("png without end chunk") << png(small).chopped(12) << Failure::Incomplete << none << 0;
    QTest::newRow("png with bytes after end") << png(small) + "\n" << Failure::None << small << 1;
    QTest::newRow("png at cap") << png(AtCap) << Failure::None << AtCap << 1;
    // Only the declared size is changed and the pixel data still belongs to 30 x 20, so the
    // refusal has to come from the size and not from the mismatch.
    QTest::newRow("png one over") << TestImages::withDeclaredSize(png(small), 17, 61681) << Failure::TooLarge << none << 0;
    // An upper-case first letter marks a PNG chunk as critical: a reader that does not know it may
    // not skip it.
    QTest::newRow("png unknown critical chunk")
        << TestImages::withPngChunks(png(small), TestImages::pngChunk("ZZZZ", "x")) << Failure::Damaged << none << 0;

    QTest::newRow("jpeg whole") << jpeg(small) << Failure::None << small << 1;
    QTest::newRow("jpeg with newline after end") << TestImages::jpegWithTrailingNewline(small) << Failure::None << small << 1;
    QTest::newRow("jpeg cut") << cutInHalf(jpeg(small)) << Failure::Incomplete << none << 0;
    QTest::newRow("jpeg cut in its scan") << jpeg(small).chopped(40) << Failure::Incomplete << none << 0;
    // Ends just before the start-of-scan marker, so every segment present is whole but no pixel
    // data follows.
    QTest::newRow("jpeg cut between segments") << jpeg(small).left(jpeg(small).indexOf("\xff\xda")) << Failure::Incomplete
                                               << none << 0;
    // The last two bytes are the end-of-image marker; all of the scan is still there.
    QTest::newRow("jpeg without end marker") << jpeg(small).chopped(2) << Failure::Incomplete << none << 0;
    // An end marker inside application data is not the picture's end.
    QTest::newRow("jpeg end marker only in app data")
        << TestImages::withJpegSegment(jpeg(small), 0xe1, "Exif\xff\xd9").chopped(2) << Failure::Incomplete << none << 0;
    QTest::newRow("jpeg at cap") << jpeg(AtCap) << Failure::None << AtCap << 1;
    QTest::newRow("jpeg one over") << TestImages::withDeclaredSize(jpeg(small), 17, 61681) << Failure::TooLarge << none << 0;
}

// The frame count is compared before the first frame is read. A failed QCOMPARE leaves the
// function, so constFirst() is not reached on an empty list.
void PictureFormatsTest::decode()
{
    QFETCH(QByteArray, data);
    QFETCH(Failure, failure);
    QFETCH(QSize, size);
    QFETCH(int, frames);

    const PictureDecoder::Picture decoded = PictureDecoder::decode(data);
    QCOMPARE(decoded.failure, failure);
    QCOMPARE(decoded.frames.size(), frames);
    if (frames > 0) {
        QCOMPARE(decoded.frames.constFirst().image.size(), size);
        // Whatever the source's own pixel format, the frames come out in this one.
        QCOMPARE(decoded.frames.constFirst().image.format(), QImage::Format_ARGB32_Premultiplied);
    }
}

// Each row gives the same picture twice, plain and with extra data a decoder does not need for the
// pixels.
void PictureFormatsTest::onlyThePictureReachesTheDecoder_data()
{
    QTest::addColumn<QByteArray>("plain");
    QTest::addColumn<QByteArray>("dressed");

    const QSize small(30, 20);
    const QByteArray plainPng = png(small);
    QTest::newRow("png text chunks") << plainPng << TestImages::pngWithHugeText(4, 1024 * 1024);
    // Lower-case first letters mark these chunks as ancillary. Their contents are not valid: the
    // profile is a name, two zero bytes and 100 letters that are no zlib stream, and the animation
    // chunk announces zero frames. The picture must come out unchanged all the same.
    QTest::newRow("png ancillary chunks")
        << plainPng
        << TestImages::withPngChunks(plainPng, TestImages::pngChunk("iCCP", QByteArray("icc\0\0", 5) + QByteArray(100, 'x'))
                                                   + TestImages::pngChunk("eXIf", "MM") + TestImages::pngChunk("acTL", QByteArray(8, '\0')));

    const QByteArray plainJpeg = jpeg(small);
    // 0xfe is a comment, 0xe1 and 0xe2 are application segments. The 60000 letters stay below the
    // 65533 bytes a segment can carry, since its 16-bit length counts itself too.
    const QByteArray dressedJpeg = TestImages::withJpegSegment(
        TestImages::withJpegSegment(TestImages::withJpegSegment(plainJpeg, 0xfe, QByteArray(60000, 'c')), 0xe1,
                                    "Exif\0\0" + QByteArray(60000, 'e')),
        0xe2, "ICC_PROFILE\0" + QByteArray(1000, 'i'));
    QTest::newRow("jpeg comment and application data") << plainJpeg << dressedJpeg;

    const QByteArray plainGif = gif(small, 2);
    // Offset 397, the first byte after the global colour table, where GIF allows extension blocks.
    // An insertion anywhere earlier would shift the header or the colours.
    const qsizetype afterColours = 13 + 3 * 128;
    QByteArray dressedGif = plainGif;
    // The lengths 9 and 19 count the closing zero byte of each block: 3 + 5 + 1 for the comment,
    // and 3 + 11 + 1 + 3 + 1 for the application block.
    dressedGif.insert(afterColours, QByteArray("\x21\xfe\x05Hallo\x00", 9)                      // comment
                                        + QByteArray("\x21\xff\x0bXMP DataXMP\x03xml\x00", 19)); // other application data
    QTest::newRow("gif comment and application data") << plainGif << dressedGif;
}

// The counts are compared before the images, which keeps at() in range for both lists.
void PictureFormatsTest::onlyThePictureReachesTheDecoder()
{
    QFETCH(QByteArray, plain);
    QFETCH(QByteArray, dressed);

    const PictureDecoder::Picture fromPlain = PictureDecoder::decode(plain);
    const PictureDecoder::Picture fromDressed = PictureDecoder::decode(dressed);
    QCOMPARE(fromDressed.failure, Failure::None);
    QCOMPARE(fromDressed.frames.size(), fromPlain.frames.size());
    for (qsizetype frame = 0; frame < fromPlain.frames.size(); ++frame)
        QCOMPARE(fromDressed.frames.at(frame).image, fromPlain.frames.at(frame).image);
}

// Pictures as real encoders write them (samples/make_samples.sh): each is
// 62 x 46 in four quadrants of one colour, read at a point of each quadrant
// (top left, top right, bottom left, bottom right) that lies in a JPEG block
// of that quadrant alone. The colours of every frame follow one another.
void PictureFormatsTest::encoderVariants_data()
{
    QTest::addColumn<QString>("file");
    QTest::addColumn<int>("frames");
    QTest::addColumn<QList<int>>("delaysMs");
    QTest::addColumn<QList<QColor>>("colours");
    QTest::addColumn<int>("tolerance"); // per channel, for lossy encoders

    // Qt::darkGreen, which the generated pictures use, is (0, 128, 0); the samples' green is (0,
    // 100, 0), so the two cannot be swapped.
    const QColor green(0, 100, 0);
    const QColor blue(0, 0, 255);
    const QColor white(255, 255, 255);
    const QColor black(0, 0, 0);
    const QList<QColor> quadrants{Orange, green, blue, white};
    // The quadrants after a quarter turn anticlockwise, and below after a half turn. Every
    // position changes colour from frame to frame, so a repeated or misplaced frame is noticed.
    const QList<QColor> turned{green, white, Orange, blue};
    const QList<QColor> turnedTwice{white, blue, green, Orange};
    // A picture of one frame has delay 0.
    const QList<int> still{0};

    QTest::newRow("gif87a") << "gif87a.gif" << 1 << still << quadrants << 0;
    QTest::newRow("gif89a, global colour table") << "gif89a.gif" << 1 << still << quadrants << 0;
    QTest::newRow("gif interlaced") << "gif-interlaced.gif" << 1 << still << quadrants << 0;
    // Two frames need two delays and eight colours: the lists are joined in frame order.
    QTest::newRow("gif frames with local colour tables")
        << "gif-local-tables.gif" << 2 << QList<int>{300, 700} << quadrants + turned << 0;
    QTest::newRow("gif frames with different delays")
        << "gif-delays.gif" << 3 << QList<int>{100, 500, 2000} << quadrants + turned + turnedTwice << 0;
    QTest::newRow("gif with a transparent colour")
        << "gif-transparent.gif" << 1 << still << QList<QColor>{Orange, QColor(0, 0, 0, 0), blue, white} << 0;

    QTest::newRow("png palette of two bits") << "png-palette.png" << 1 << still << quadrants << 0;
    QTest::newRow("png grey") << "png-grey.png" << 1 << still
                              << QList<QColor>{black, QColor(85, 85, 85), QColor(170, 170, 170), white} << 0;
    QTest::newRow("png grey of one bit") << "png-grey-1bit.png" << 1 << still << QList<QColor>{black, white, white, black} << 0;
    // The tolerance covers premultiplied storage: level 85 at alpha 128 is kept as 85 * 128 / 255,
    // rounded to 43, and 43 * 255 / 128 gives about 85.7 on the way back.
    QTest::newRow("png grey and alpha")
        << "png-grey-alpha.png" << 1 << still
        << QList<QColor>{black, QColor(85, 85, 85, 128), QColor(0, 0, 0, 0), white} << 2;
    QTest::newRow("png palette with a transparent entry")
        << "png-palette-trns.png" << 1 << still << QList<QColor>{Orange, QColor(0, 0, 0, 0), blue, white} << 0;
    QTest::newRow("png grey with a transparent level")
        << "png-grey-trns.png" << 1 << still << QList<QColor>{black, QColor(0, 0, 0, 0), QColor(170, 170, 170), white} << 0;
    QTest::newRow("png 16 bits") << "png-16bit.png" << 1 << still << quadrants << 0;
    QTest::newRow("png interlaced") << "png-interlaced.png" << 1 << still << quadrants << 0;
    QTest::newRow("png 16 bits with alpha, interlaced") << "png-16bit-alpha-interlaced.png" << 1 << still << quadrants << 0;

    QTest::newRow("jpeg baseline") << "jpeg-baseline.jpg" << 1 << still << quadrants << 8;
    QTest::newRow("jpeg progressive") << "jpeg-progressive.jpg" << 1 << still << quadrants << 8;
    QTest::newRow("jpeg restart markers") << "jpeg-restart.jpg" << 1 << still << quadrants << 8;
    QTest::newRow("jpeg progressive with restart markers") << "jpeg-progressive-restart.jpg" << 1 << still << quadrants << 8;
    QTest::newRow("jpeg without chroma subsampling") << "jpeg-444.jpg" << 1 << still << quadrants << 8;
    // The luminance of the four colours, 0.299 R + 0.587 G + 0.114 B. For orange that is 76.2 +
    // 82.2 + 0, so 158.
    QTest::newRow("jpeg grey") << "jpeg-grey.jpg" << 1 << still
                               << QList<QColor>{QColor(158, 158, 158), QColor(59, 59, 59), QColor(29, 29, 29), white} << 8;
    QTest::newRow("jpeg cmyk") << "jpeg-cmyk.jpg" << 1 << still << quadrants << 12;
}

void PictureFormatsTest::encoderVariants()
{
    QFETCH(QString, file);
    QFETCH(int, frames);
    QFETCH(QList<int>, delaysMs);
    QFETCH(QList<QColor>, colours);
    QFETCH(int, tolerance);

    // SAMPLES_DIR has to be defined by the build as a string literal, because it is joined with
    // "/" at compile time.
    QFile sample(QStringLiteral(SAMPLES_DIR "/") + file);
    QVERIFY2(sample.open(QIODevice::ReadOnly), qPrintable(sample.fileName()));
    const PictureDecoder::Picture decoded = PictureDecoder::decode(sample.readAll());
    QCOMPARE(decoded.failure, Failure::None);
    QCOMPARE(decoded.frames.size(), frames);
    // The order must be that of the colour lists. The quadrants meet at x = 31 and y = 23, so with
    // blocks of 16 x 16 those from 16 to 31 mix colours; 8, 40 and 56 lie in the blocks starting
    // at 0, 32 and 48.
    const QList<QPoint> probes{{8, 8}, {56, 8}, {8, 40}, {56, 40}};
    for (int frame = 0; frame < frames; ++frame) {
        const QImage& image = decoded.frames.at(frame).image;
        QCOMPARE(image.size(), QSize(62, 46));
        QCOMPARE(decoded.frames.at(frame).delayMs, delaysMs.at(frame));
        for (int probe = 0; probe < probes.size(); ++probe) {
            const QColor actual = image.pixelColor(probes.at(probe));
            // Four colours per frame: frame 2, probe 1 reads entry 9, the second of the third
            // group.
            const QColor expected = colours.at(frame * probes.size() + probe);
            // Where full transparency is expected only alpha counts, and it must be exactly 0,
            // because a pixel that is not visible has no meaningful colour.
            const bool near = expected.alpha() == 0
                ? actual.alpha() == 0
                : qAbs(actual.red() - expected.red()) <= tolerance && qAbs(actual.green() - expected.green()) <= tolerance
                    && qAbs(actual.blue() - expected.blue()) <= tolerance && qAbs(actual.alpha() - expected.alpha()) <= tolerance;
            QVERIFY2(near, qPrintable(QStringLiteral("frame %1 at (%2, %3): %4, expected %5")
                                          .arg(frame)
                                          .arg(probes.at(probe).x())
                                          .arg(probes.at(probe).y())
                                          .arg(actual.name(QColor::HexArgb), expected.name(QColor::HexArgb))));
        }
    }
}

// GIF delays are hundredths of a second, so 2 becomes 20 ms and 50 becomes 500 ms. Of the values
// tried, 0 and 1 are raised to the floor and 2 is already kept as it is.
void PictureFormatsTest::frameDelays_data()
{
    QTest::addColumn<int>("delayCs");
    QTest::addColumn<int>("delayMs");

    QTest::newRow("none given") << 0 << PictureDecoder::FloorDelayMs;
    QTest::newRow("10 ms") << 1 << PictureDecoder::FloorDelayMs;
    QTest::newRow("20 ms") << 2 << 20;
    QTest::newRow("500 ms") << 50 << 500;
}

void PictureFormatsTest::frameDelays()
{
    QFETCH(int, delayCs);
    QFETCH(int, delayMs);

    // Two frames are needed for the delay to matter; the last check decodes the same delay with a
    // single frame and expects 0, without the floor.
    const PictureDecoder::Picture animated = PictureDecoder::decode(gif({4, 4}, 2, delayCs));
    QCOMPARE(animated.frames.size(), 2);
    for (const PictureDecoder::Frame& frame : animated.frames)
        QCOMPARE(frame.delayMs, delayMs);
    QCOMPARE(PictureDecoder::decode(gif({4, 4}, 1, delayCs)).frames.constFirst().delayMs, 0);
}

// Text the decoders would inflate or copy and keep beside the pixels: a few
// hundred KiB of bytes that would cost hundreds of MiB.
void PictureFormatsTest::metadataCostsNoMemory_data()
{
    QTest::addColumn<QByteArray>("data");

    // Four chunks that would inflate to almost 8 MB each, just under what the
    // PNG library itself would refuse.
    QTest::newRow("png, 4 zTXt of 7.9 MB") << TestImages::pngWithHugeText(4, 7900000);
    // 230 segments of 65000 bytes come to 14.95 MB around a 30 x 20 picture, whose own pixels take
    // 2400 bytes.
    QByteArray comments = jpeg({30, 20});
    for (int segment = 0; segment < 230; ++segment)
        comments = TestImages::withJpegSegment(comments, 0xfe, QByteArray(65000, 'c'));
    QTest::newRow("jpeg, 15 MB of comments") << comments;
}

// Compares the peak of resident memory during the decode with the level just before it. The input
// is already in memory by then and so counts in both figures.
void PictureFormatsTest::metadataCostsNoMemory()
{
    QFETCH(QByteArray, data);

    // On Linux, writing 5 to this file sets the process's peak resident mark back to its present
    // level. Without that, an earlier test's peak would be measured here.
    QFile clearRefs(QStringLiteral("/proc/self/clear_refs"));
    if (!clearRefs.open(QIODevice::WriteOnly) || clearRefs.write("5") != 1)
        QSKIP("cannot reset the peak memory mark");
    // QFile buffers the write, so the 5 reaches the kernel at the latest on closing. This has to
    // happen before the starting level is read.
    clearRefs.close();
    const qint64 before = ProcessMemory::now().residentKiB;
    const PictureDecoder::Picture decoded = PictureDecoder::decode(data);
    // A refused picture would need little memory as well, so the limit below means something only
    // if the decode succeeded.
    QCOMPARE(decoded.failure, Failure::None);
    // 4 MiB in KiB. Inflating all four PNG texts would take 31.6 MB and one copy of the JPEG
    // comments about 15 MB, so either would go well past it.
    QCOMPARE_LT(ProcessMemory::now().peakKiB - before, 4 * 1024);
}

// No display is needed: the tests work on QImage alone, without windows or pixmaps.
QTEST_GUILESS_MAIN(PictureFormatsTest)
#include "PictureFormatsTest.moc"
