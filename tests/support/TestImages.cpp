#include "TestImages.h"

#include <QBuffer>
#include <QHash>
#include <QImageWriter>
#include <QPainter>

#include <zlib.h>

namespace TestImages {

namespace {

// 128 colours: codes start 8 bits wide, with 128 as the clear code and 129
// as the end.
constexpr int MinimumCodeSize = 7;
constexpr int MaximumCodes = 4096;

// Codes go out least significant bit first, as GIF packs them.
class CodeWriter {
public:
    // At most 7 bits wait between calls, so a 12-bit code makes 19 and fits the 32. Codes 4, 0 and
    // 6 at width 3 give 0x184: byte 0x84 goes out and one bit waits.
    void put(int code, int width)
    {
        m_bits |= quint32(code) << m_count;
        m_count += width;
        while (m_count >= 8) {
            m_out += char(m_bits & 0xff);
            m_bits >>= 8;
            m_count -= 8;
        }
    }
    QByteArray finish()
    {
        if (m_count > 0)
            m_out += char(m_bits & 0xff);
        return m_out;
    }

private:
    QByteArray m_out;
    quint32 m_bits = 0;
    int m_count = 0;
};

// Variable-width LZW as GIF decoders expect it: the width grows when the
// code just added needs another bit, and a full table starts over with a
// clear code.
QByteArray lzw(const QList<uchar>& indices)
{
    const int clear = 1 << MinimumCodeSize;
    const int end = clear + 1;
    QHash<quint32, int> table; // (prefix code << 8 | next index) -> code
    int next = end + 1;
    int width = MinimumCodeSize + 1;
    CodeWriter writer;
    writer.put(clear, width);
    // -1 marks empty input, which then yields just the clear and end codes.
    int prefix = indices.isEmpty() ? -1 : indices.constFirst();
    for (qsizetype i = 1; i < indices.size(); ++i) {
        const quint32 key = quint32(prefix) << 8 | indices.at(i);
        const auto found = table.constFind(key);
        if (found != table.constEnd()) {
            prefix = *found;
            continue;
        }
        writer.put(prefix, width);
        if (next < MaximumCodes) {
            table.insert(key, next);
            // Entry 256 is the first that needs 9 bits. The decoder makes its entries one code
            // later than this table, so the width grows once 256 is added here, not after 255.
            if (next == (1 << width) && width < 12)
                ++width;
            ++next;
        } else {
            // The clear code still goes out 12 bits wide; the decoder drops back to 8 only after
            // reading it.
            writer.put(clear, width);
            table.clear();
            next = end + 1;
            width = MinimumCodeSize + 1;
        }
        prefix = indices.at(i);
    }
    if (prefix >= 0) {
        writer.put(prefix, width);
        // The decoder adds an entry for this last code before it reads the end.
        if (next == (1 << width) && width < 12)
            ++width;
    }
    writer.put(end, width);
    return writer.finish();
}

// Little-endian, as GIF stores its numbers: 300 becomes 2c 01.
void put16(QByteArray& out, int value)
{
    out += char(value & 0xff);
    out += char((value >> 8) & 0xff);
}

// LZW codes packed into sub-blocks of at most 255 bytes, with the empty
// block that ends them.
QByteArray subBlocks(const QByteArray& codes)
{
    // 600 bytes become blocks of 255, 255 and 90, each behind its length byte, and then the zero
    // byte.
    QByteArray out;
    for (qsizetype offset = 0; offset < codes.size(); offset += 255) {
        const QByteArray block = codes.mid(offset, 255);
        out += char(block.size());
        out += block;
    }
    return out + char(0);
}

// An image block at the canvas's top left: the descriptor (no colour table
// of its own) and the indices' codes for 128 colours.
QByteArray imageBlock(QSize size, const QList<uchar>& indices)
{
    QByteArray out(1, char(0x2c));
    put16(out, 0);
    put16(out, 0);
    // The size is not checked against the number of indices; gifWithSurplus() relies on that to
    // store more pixels than it declares.
    put16(out, size.width());
    put16(out, size.height());
    out += char(0);
    out += char(MinimumCodeSize);
    return out + subBlocks(lzw(indices));
}

// The GIF header for a canvas with a global table of 128 colours.
QByteArray gifHeader(QSize size, QList<QRgb> palette)
{
    // Pads with black, or cuts, to the 128 entries that the flag byte below promises. With a
    // shorter table a decoder would read the image block as colours.
    palette.resize(128, qRgb(0, 0, 0));
    QByteArray out("GIF89a");
    put16(out, size.width());
    put16(out, size.height());
    out += char(0xf6); // global colour table of 128 entries
    out += char(0);
    out += char(0);
    for (QRgb colour : palette) {
        out += char(qRed(colour));
        out += char(qGreen(colour));
        out += char(qBlue(colour));
    }
    return out;
}

// Gives a whole zlib stream. compressBound() makes room for the worst case; compress2() then sets
// length to the bytes it used, and the rest is cut off.
QByteArray inflatable(const QByteArray& raw)
{
    uLongf length = compressBound(uLong(raw.size()));
    QByteArray packed(qsizetype(length), '\0');
    compress2(reinterpret_cast<Bytef*>(packed.data()), &length, reinterpret_cast<const Bytef*>(raw.constData()),
              uLong(raw.size()), Z_BEST_COMPRESSION);
    packed.truncate(qsizetype(length));
    return packed;
}

} // namespace

// Needs four bytes from at on. The quint8 casts keep a signed char from spreading its sign bits:
// 00 00 01 2c gives 300.
quint32 bigEndian32(const QByteArray& data, qsizetype at)
{
    return quint32(quint8(data[at])) << 24 | quint32(quint8(data[at + 1])) << 16
        | quint32(quint8(data[at + 2])) << 8 | quint8(data[at + 3]);
}

QByteArray bigEndian32Bytes(quint32 value)
{
    QByteArray out(4, '\0');
    for (int i = 0; i < 4; ++i)
        out[i] = char(value >> (24 - 8 * i));
    return out;
}

// Start-of-scan markers found by walking the segments; entropy data is
// skipped up to the next marker that is not stuffing or a restart.
QList<qsizetype> scanStarts(const QByteArray& jpeg)
{
    QList<qsizetype> starts;
    qsizetype at = 2;
    while (at + 4 <= jpeg.size() && quint8(jpeg[at]) == 0xff) {
        const quint8 marker = quint8(jpeg[at + 1]);
        if (marker == 0xd9)
            break;
        const qsizetype length = quint8(jpeg[at + 2]) << 8 | quint8(jpeg[at + 3]);
        if (marker == 0xda)
            starts.append(at);
        // The length field counts its own two bytes but not the two of the marker.
        at += 2 + length;
        if (marker != 0xda)
            continue;
        for (;;) {
            at = jpeg.indexOf('\xff', at);
            if (at < 0 || at + 1 >= jpeg.size())
                return starts;
            const quint8 next = quint8(jpeg[at + 1]);
            if (next != 0x00 && (next < 0xd0 || next > 0xd7))
                break;
            at += 2;
        }
    }
    return starts;
}

// An odd width gives the right side the extra column: 5 splits into 2 and 3.
QImage halves(QSize size, QColor left, QColor right)
{
    QImage image(size, QImage::Format_RGB32);
    image.fill(right);
    QPainter(&image).fillRect(0, 0, size.width() / 2, size.height(), left);
    return image;
}

QByteArray encode(const QImage& image, const char* format)
{
    QByteArray data;
    QBuffer buffer(&data);
    buffer.open(QIODevice::WriteOnly);
    image.save(&buffer, format);
    return data;
}

// Collects one palette for the frames in order of first appearance, then writes each frame as
// indices into it. Needs at least one frame, and none smaller than the first, whose size sets the
// canvas and the pixels read. A single frame gives a still picture without the loop and delay
// blocks. delayCs counts hundredths of a second.
QByteArray gif(const QList<QImage>& frames, int delayCs)
{
    QList<QRgb> palette;
    for (const QImage& frame : frames) {
        for (int y = 0; y < frame.height(); ++y) {
            for (int x = 0; x < frame.width(); ++x) {
                const QRgb colour = frame.pixel(x, y) | 0xff000000;
                if (!palette.contains(colour))
                    palette.append(colour);
            }
        }
    }
    // Index 128 would be taken for the clear code.
    Q_ASSERT(palette.size() <= 128);

    const QSize size = frames.constFirst().size();
    QByteArray out = gifHeader(size, palette);
    if (frames.size() > 1)
        out += QByteArray("\x21\xff\x0bNETSCAPE2.0\x03\x01\x00\x00\x00", 19);

    for (const QImage& frame : frames) {
        if (frames.size() > 1) {
            // The graphic control block: flag byte 04 leaves the frame in place under the next one
            // and makes no colour transparent.
            out += QByteArray("\x21\xf9\x04\x04", 4);
            put16(out, delayCs);
            out += QByteArray("\x00\x00", 2);
        }
        QList<uchar> indices;
        indices.reserve(qsizetype(size.width()) * size.height());
        for (int y = 0; y < size.height(); ++y) {
            for (int x = 0; x < size.width(); ++x)
                indices.append(uchar(palette.indexOf(frame.pixel(x, y) | 0xff000000)));
        }
        out += imageBlock(size, indices);
    }
    out += char(0x3b);
    return out;
}

// A small file that decodes to far more pixels than its 1 by 1 canvas holds. bytes is the length
// of the repeated part: 3000 gives 2000 codes of 12 bits, each naming 4091 pixels, more than 8
// million together.
QByteArray lzwBombGif(qsizetype bytes)
{
    // Two-bit codes to start: 4 is the clear code, 5 the end.
    constexpr int codeSize = 2;
    constexpr int clear = 1 << codeSize;
    QByteArray out("GIF89a\x01\x00\x01\x00\x81\x00\x00", 13);
    out += QByteArray("\x00\x00\x00\xff\x8c\x00\x00\x00\x00\x00\x00\x00", 12); // four colours
    out += QByteArray("\x2c\x00\x00\x00\x00\x01\x00\x01\x00\x00", 10);
    out += char(codeSize);
    CodeWriter writer;
    int width = codeSize + 1;
    writer.put(clear, width);
    writer.put(0, width);
    // Each code names the entry the decoder is about to make: the string
    // before it and one pixel more, until the table is full.
    int next = clear + 2;
    // Code 6 stands for 2 pixels, 7 for 3, and so on up to 4095 for 4091. The width is raised
    // ahead of the code that needs it: after 7 it turns 4, ready for 8.
    for (; next < MaximumCodes; ++next) {
        writer.put(next, width);
        if (next + 1 == (1 << width) && width < 12)
            ++width;
    }
    // Then the longest entry again and again, two 12-bit codes in three bytes.
    for (qsizetype code = 0; code < bytes * 2 / 3; ++code)
        writer.put(MaximumCodes - 1, width);
    writer.put(clear + 1, width);
    return out + subBlocks(writer.finish()) + char(0x3b);
}

// The length counts the payload alone, while the checksum covers type and payload. The type has to
// be four bytes long.
QByteArray pngChunk(const QByteArray& type, const QByteArray& payload)
{
    QByteArray body = type + payload;
    const quint32 crc = quint32(crc32(0, reinterpret_cast<const Bytef*>(body.constData()), uInt(body.size())));
    return bigEndian32Bytes(quint32(payload.size())) + body + bigEndian32Bytes(crc);
}

QByteArray withPngChunks(const QByteArray& png, const QByteArray& chunks)
{
    // The signature takes 8 bytes, a chunk's length, type and checksum 12, and the payload as many
    // as the length at offset 8 says: with IHDR's 13 that makes 33. IHDR must stay the first
    // chunk, so new ones go right behind it.
    const qsizetype afterHeader = 8 + 12 + bigEndian32(png, 8);
    return png.left(afterHeader) + chunks + png.mid(afterHeader);
}

QByteArray compressedTextChunk(qsizetype inflatedSize)
{
    // The keyword, its closing zero and compression method 0 make 9 bytes; the explicit size keeps
    // both zeros in.
    return pngChunk("zTXt", QByteArray("Comment\0\0", 9) + inflatable(QByteArray(inflatedSize, 'a')));
}

QByteArray pngWithHugeText(int count, qsizetype inflatedSize)
{
    const QByteArray zText = compressedTextChunk(inflatedSize);
    // The literals hold zero bytes as separators, so their length comes from sizeof, less the
    // closing zero.
    QByteArray chunks = pngChunk("tEXt", QByteArray("Title\0Fortschritt", sizeof("Title\0Fortschritt") - 1))
        + pngChunk("iTXt", QByteArray("Author\0\0\0de\0Autor\0Kampagne", sizeof("Author\0\0\0de\0Autor\0Kampagne") - 1));
    // Each copy costs the file just the packed size, but a reader that inflates it gets
    // inflatedSize bytes more.
    for (int i = 0; i < count; ++i)
        chunks += zText;
    return withPngChunks(encode(halves(QSize(30, 20), Qt::darkGreen, QColor(255, 140, 0)), "png"), chunks);
}

QByteArray pngWithTrailingZeros(qsizetype compressedBytes)
{
    // One orange pixel, then a raw deflate stream of zeros: compressed once
    // after a window full of zeros, that piece can be repeated as it is.
    constexpr qsizetype Piece = 1024 * 1024;
    const QByteArray firstRow("\x00\xff\x8c\x00", 4);
    const QByteArray zeros(Piece, '\0');
    z_stream stream{};
    // Negative window bits give raw deflate without zlib's header and checksum. Both are added by
    // hand below, because the checksum must also count the copies that this stream has not seen.
    deflateInit2(&stream, Z_BEST_COMPRESSION, Z_DEFLATED, -15, 9, Z_DEFAULT_STRATEGY);
    // The calls share one stream, so their order matters: a piece may refer back to the input
    // before it. A sync flush ends a piece on a byte boundary, which lets the pieces be joined as
    // bytes.
    const auto deflated = [&stream](const QByteArray& input, int flush) {
        QByteArray out(qsizetype(deflateBound(&stream, uLong(input.size()))) + 64, '\0');
        stream.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(input.constData()));
        stream.avail_in = uInt(input.size());
        stream.next_out = reinterpret_cast<Bytef*>(out.data());
        stream.avail_out = uInt(out.size());
        deflate(&stream, flush);
        out.truncate(out.size() - stream.avail_out);
        return out;
    };
    QByteArray body = deflated(firstRow + zeros, Z_SYNC_FLUSH);
    const QByteArray repeated = deflated(zeros, Z_SYNC_FLUSH);
    const QByteArray last = deflated({}, Z_FINISH);
    deflateEnd(&stream);
    uLong check = adler32(adler32(1, reinterpret_cast<const Bytef*>(firstRow.constData()), 4),
                          reinterpret_cast<const Bytef*>(zeros.constData()), uInt(Piece));
    const uLong zerosCheck = adler32(adler32(0, nullptr, 0), reinterpret_cast<const Bytef*>(zeros.constData()), uInt(Piece));
    // Adds copies as long as body stays below compressedBytes. adler32_combine() extends the
    // checksum by a mebibyte of zeros per copy without reading them again.
    while (body.size() + repeated.size() < compressedBytes) {
        body += repeated;
        check = adler32_combine(check, zerosCheck, Piece);
    }
    const QByteArray zlibStream = QByteArray("\x78\xda", 2) + body + last + bigEndian32Bytes(quint32(check));
    QByteArray header = bigEndian32Bytes(1) + bigEndian32Bytes(1) + QByteArray("\x08\x02\x00\x00\x00", 5);
    return QByteArray("\x89PNG\r\n\x1a\n", 8) + pngChunk("IHDR", header) + pngChunk("IDAT", zlibStream) + pngChunk("IEND", {});
}

QImage busyPicture(QSize size)
{
    QImage image(size, QImage::Format_RGB32);
    for (int y = 0; y < image.height(); ++y) {
        auto* line = reinterpret_cast<QRgb*>(image.scanLine(y));
        for (int x = 0; x < image.width(); ++x)
            line[x] = qRgb((x * 7 + y) & 0xff, (x ^ y) & 0xff, (x * y) & 0xff);
    }
    return image;
}

// Repeats the last scan, from its marker up to the end marker, until the picture has the wanted
// number: with 10 scans written and 100 asked for, 90 copies are added. A number below what the
// writer made leaves the scans as they are. The writer must have made at least one scan, as
// constLast() needs an element.
QByteArray progressiveJpeg(const QImage& image, int scans)
{
    QByteArray jpeg;
    QBuffer buffer(&jpeg);
    buffer.open(QIODevice::WriteOnly);
    QImageWriter writer(&buffer, "jpeg");
    writer.setProgressiveScanWrite(true);
    writer.write(image);
    const qsizetype lastScan = scanStarts(jpeg).constLast();
    const qsizetype end = jpeg.lastIndexOf("\xff\xd9");
    const QByteArray repeated = jpeg.mid(lastScan, end - lastScan);
    QByteArray out = jpeg.left(end);
    for (int extra = int(scanStarts(jpeg).size()); extra < scans; ++extra)
        out += repeated;
    return out + "\xff\xd9";
}

int jpegScans(const QByteArray& jpeg)
{
    return int(scanStarts(jpeg).size());
}

QByteArray loopingMng(quint32 loops)
{
    const QByteArray png = encode(halves(QSize(16, 16), Qt::black, Qt::white), "png");
    QByteArray header = bigEndian32Bytes(16) + bigEndian32Bytes(16) + bigEndian32Bytes(1000);
    for (int field = 0; field < 4; ++field)
        header += bigEndian32Bytes(0);
    // LOOP and ENDL carry the same nesting level, 0, which pairs them around the PNG's chunks.
    QByteArray out = QByteArray("\x8aMNG\r\n\x1a\n", 8) + pngChunk("MHDR", header)
        + pngChunk("LOOP", QByteArray(1, '\0') + bigEndian32Bytes(loops));
    out += png.mid(8); // the PNG's chunks, IHDR to IEND
    return out + pngChunk("ENDL", QByteArray(1, '\0')) + pngChunk("MEND", {});
}

QByteArray svgRectangles(int rectangles)
{
    QByteArray out = "<svg xmlns=\"http://www.w3.org/2000/svg\" width=\"100\" height=\"100\">\n";
    for (int i = 0; i < rectangles; ++i)
        out += "<rect x=\"" + QByteArray::number(i % 100) + "\" y=\"0\" width=\"50\" height=\"50\" fill=\"orange\"/>\n";
    return out + "</svg>\n";
}

// The left half is black on even frames and white on odd ones, while the right stays orange.
// frames must be at least 1, since gif() reads the first image.
QByteArray flashingGif(QSize size, int frames, int delayCs)
{
    QList<QImage> images;
    for (int i = 0; i < frames; ++i)
        images.append(halves(size, i % 2 ? Qt::white : Qt::black, QColor(255, 140, 0)));
    return gif(images, delayCs);
}

// The header still declares the full size, but the file ends halfway.
QByteArray cutBmp(QSize size)
{
    const QByteArray bmp = encode(halves(size, Qt::black, Qt::white), "bmp");
    return bmp.left(bmp.size() / 2);
}

QByteArray jpegWithTrailingNewline(QSize size)
{
    return encode(halves(size, Qt::black, QColor(255, 140, 0)), "jpeg") + "\n";
}

// Overwrites the declared size in place and changes no other byte. GIF and JPEG have 16 bits for
// it, so a height of 70000 becomes 4464 there, while PNG takes the 32 bits whole. What starts as
// neither GIF nor PNG is walked as JPEG.
QByteArray withDeclaredSize(const QByteArray& picture, quint16 width, quint32 height)
{
    QByteArray out = picture;
    if (out.startsWith("GIF")) {
        out[6] = char(width & 0xff);
        out[7] = char(width >> 8);
        out[8] = char(height & 0xff);
        out[9] = char((height >> 8) & 0xff);
    } else if (out.startsWith("\x89PNG")) {
        out.replace(16, 8, bigEndian32Bytes(width) + bigEndian32Bytes(height));
    } else {
        // The first frame header (SOF0 to SOF15 but DHT, JPG and DAC) after the start marker.
        qsizetype at = 2;
        while (at + 9 <= out.size()) {
            const quint8 marker = quint8(out[at + 1]);
            if (marker >= 0xc0 && marker <= 0xcf && marker != 0xc4 && marker != 0xc8 && marker != 0xcc) {
                // Behind the marker, the length and one precision byte comes the height and then
                // the width, both big-endian; GIF and PNG put the width first.
                out[at + 5] = char((height >> 8) & 0xff);
                out[at + 6] = char(height & 0xff);
                out[at + 7] = char(width >> 8);
                out[at + 8] = char(width & 0xff);
                break;
            }
            at += 2 + (quint8(out[at + 2]) << 8 | quint8(out[at + 3]));
        }
    }
    return out;
}

// Inserts the segment right behind the two-byte start marker. The length counts its own two bytes,
// so a payload of 300 gives 302, written 01 2e, and a payload can hold at most 65533 bytes.
QByteArray withJpegSegment(const QByteArray& jpeg, quint8 marker, const QByteArray& payload)
{
    const qsizetype length = payload.size() + 2;
    QByteArray segment;
    segment += char(0xff);
    segment += char(marker);
    segment += char(length >> 8);
    segment += char(length & 0xff);
    return jpeg.left(2) + segment + payload + jpeg.mid(2);
}

} // namespace TestImages
