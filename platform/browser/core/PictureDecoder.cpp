#include "PictureDecoder.h"

#include "ExpansionCount.h"
#include "RationedDevice.h"
#include "ThreadCpuTime.h"

#include <QImageReader>

#include <algorithm>

namespace {

using Failure = PictureDecoder::Failure;
using Sanitised = PictureDecoder::Sanitised;

const QByteArray PngSignature("\x89PNG\r\n\x1a\n", 8);

quint8 byteAt(const QByteArray& data, qsizetype at)
{
    return quint8(data[at]);
}

quint32 littleEndian16(const QByteArray& data, qsizetype at)
{
    return byteAt(data, at) | quint32(byteAt(data, at + 1)) << 8;
}

quint32 bigEndian16(const QByteArray& data, qsizetype at)
{
    return quint32(byteAt(data, at)) << 8 | byteAt(data, at + 1);
}

quint32 bigEndian32(const QByteArray& data, qsizetype at)
{
    return bigEndian16(data, at) << 16 | bigEndian16(data, at + 2);
}

Sanitised failed(Sanitised facts, Failure failure)
{
    facts.failure = failure;
    facts.bytes.clear();
    return facts;
}

bool isAsciiLetter(char c)
{
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z');
}

bool tooManyPixels(qint64 width, qint64 height)
{
    return width * height > PictureDecoder::MaximumPixels;
}

// Bits per pixel for a PNG colour type and bit depth; 0 for a pairing the
// format does not have.
int pngBitsPerPixel(quint8 colourType, quint8 bitDepth)
{
    const auto depthIn = [bitDepth](std::initializer_list<int> depths) {
        return std::find(depths.begin(), depths.end(), bitDepth) != depths.end();
    };
    switch (colourType) {
    case 0: // grey
        return depthIn({1, 2, 4, 8, 16}) ? bitDepth : 0;
    case 2: // red, green, blue
        return depthIn({8, 16}) ? 3 * bitDepth : 0;
    case 3: // palette
        return depthIn({1, 2, 4, 8}) ? bitDepth : 0;
    case 4: // grey and alpha
        return depthIn({8, 16}) ? 2 * bitDepth : 0;
    case 6: // red, green, blue and alpha
        return depthIn({8, 16}) ? 4 * bitDepth : 0;
    }
    return 0;
}

// Bytes the IDAT stream must inflate to: each row of pixels and its filter
// byte, for each of the seven passes of an interlaced picture.
qint64 pngRowData(qint64 width, qint64 height, int bitsPerPixel, bool interlaced)
{
    const auto rows = [bitsPerPixel](qint64 columns, qint64 lines) {
        return columns == 0 || lines == 0 ? 0 : ((columns * bitsPerPixel + 7) / 8 + 1) * lines;
    };
    if (!interlaced)
        return rows(width, height);
    struct Pass {
        int x, y, dx, dy;
    };
    static constexpr Pass passes[] = {{0, 0, 8, 8}, {4, 0, 8, 8}, {0, 4, 4, 8}, {2, 0, 4, 4}, {0, 2, 2, 4}, {1, 0, 2, 2}, {0, 1, 1, 2}};
    qint64 total = 0;
    for (const Pass& pass : passes)
        total += rows((width - pass.x + pass.dx - 1) / pass.dx, (height - pass.y + pass.dy - 1) / pass.dy);
    return total;
}

// PNG: a signature, then length-prefixed chunks from IHDR to IEND. Only the
// chunks that make the pixels and their colour are copied; text, ICC
// profiles (compressed, of any size) and everything else ancillary stay out.
// The pixel data may inflate to what the rows need and the slack, no more.
Sanitised sanitisePng(const QByteArray& data)
{
    static const QList<QByteArray> kept{"IHDR", "PLTE", "tRNS", "IDAT", "IEND", "gAMA", "cHRM", "sRGB"};
    Sanitised result;
    result.format = PictureDecoder::Format::Png;
    result.bytes = PngSignature;
    const qsizetype size = data.size();
    qsizetype at = PngSignature.size();
    qint64 rowData = 0;
    QList<QByteArrayView> pixelData;
    for (int chunks = 0;; ++chunks) {
        if (chunks == PictureDecoder::MaximumPngChunks)
            return failed(result, Failure::TooCostly);
        if (at + 8 > size)
            return failed(result, Failure::Incomplete);
        const quint32 length = bigEndian32(data, at);
        const QByteArray type = data.mid(at + 4, 4);
        if (length > 0x7fffffffu || !std::all_of(type.begin(), type.end(), isAsciiLetter))
            return failed(result, Failure::Damaged);
        const qsizetype end = at + 12 + qsizetype(length);
        if (end > size)
            return failed(result, Failure::Incomplete);
        if ((chunks == 0) != (type == "IHDR"))
            return failed(result, Failure::Damaged);
        if (type == "IHDR") {
            if (length != 13)
                return failed(result, Failure::Damaged);
            const quint32 width = bigEndian32(data, at + 8);
            const quint32 height = bigEndian32(data, at + 12);
            if (width == 0 || height == 0 || width > 0x7fffffffu || height > 0x7fffffffu)
                return failed(result, Failure::Damaged);
            result.size = QSize(int(width), int(height));
            if (tooManyPixels(width, height))
                return failed(result, Failure::TooLarge);
            const int bitsPerPixel = pngBitsPerPixel(byteAt(data, at + 17), byteAt(data, at + 16));
            const quint8 interlace = byteAt(data, at + 20);
            if (bitsPerPixel == 0 || interlace > 1)
                return failed(result, Failure::Damaged);
            rowData = pngRowData(width, height, bitsPerPixel, interlace == 1);
        }
        if (type == "IDAT")
            pixelData.append(QByteArrayView(data).sliced(at + 8, length));
        if (kept.contains(type))
            result.bytes += QByteArrayView(data).sliced(at, end - at);
        else if (type[0] >= 'A' && type[0] <= 'Z')
            return failed(result, Failure::Damaged); // a critical chunk no decoder knows
        if (type == "IEND")
            break; // whatever follows is not part of the picture
        at = end;
    }
    const qint64 limit = rowData + PictureDecoder::ExpansionSlack;
    if (ExpansionCount::inflatedBytes(pixelData, limit) > limit)
        return failed(result, Failure::TooCostly);
    result.frames = 1;
    return result;
}

// JPEG: marker segments, each scan followed by its entropy-coded data, up to
// the end marker; bytes after it are not part of the picture. Tables, frame
// and scan headers are kept; comments and application data are dropped,
// except the two small headers that say how the colours are stored.
Sanitised sanitiseJpeg(const QByteArray& data)
{
    Sanitised result;
    result.format = PictureDecoder::Format::Jpeg;
    result.bytes = QByteArray("\xff\xd8", 2);
    const qsizetype size = data.size();
    qsizetype at = 2;
    qsizetype markerBytes = 0;
    int scans = 0;
    // Each pass consumes at least two bytes, so the walk ends within the data.
    for (;;) {
        if (at >= size)
            return failed(result, Failure::Incomplete);
        if (byteAt(data, at) != 0xff)
            return failed(result, Failure::Damaged);
        while (at < size && byteAt(data, at) == 0xff)
            ++at; // fill bytes before a marker
        if (at >= size)
            return failed(result, Failure::Incomplete);
        const quint8 marker = byteAt(data, at++);
        if (marker == 0xd9) {
            if (scans == 0)
                return failed(result, Failure::Damaged);
            result.bytes += QByteArray("\xff\xd9", 2);
            break;
        }
        if (marker == 0x00 || marker == 0xd8 || (marker >= 0xd0 && marker <= 0xd7) || marker == 0x01)
            return failed(result, Failure::Damaged); // no segment starts with these here
        if (at + 2 > size)
            return failed(result, Failure::Incomplete);
        const qsizetype length = bigEndian16(data, at);
        if (length < 2)
            return failed(result, Failure::Damaged);
        const qsizetype end = at + length;
        if (end > size)
            return failed(result, Failure::Incomplete);
        const QByteArrayView segment = QByteArrayView(data).sliced(at + 2, length - 2);
        const bool frameHeader = marker >= 0xc0 && marker <= 0xcf && marker != 0xc4 && marker != 0xc8 && marker != 0xcc;
        bool keep = false;
        if (frameHeader) {
            if (result.size.isValid() || segment.size() < 6)
                return failed(result, Failure::Damaged);
            const quint32 height = bigEndian16(data, at + 3);
            const quint32 width = bigEndian16(data, at + 5);
            if (width == 0 || height == 0)
                return failed(result, Failure::Damaged); // a height given only after the scan is not supported
            result.size = QSize(int(width), int(height));
            if (tooManyPixels(width, height))
                return failed(result, Failure::TooLarge);
            keep = true;
        } else if (marker == 0xe0) {
            keep = segment.startsWith(QByteArrayView("JFIF\0", 5)); // colours are YCbCr
        } else if (marker == 0xee) {
            keep = segment.startsWith("Adobe"); // colour transform of RGB and CMYK files
        } else {
            // Quantisation and Huffman tables, arithmetic coding conditions,
            // restart interval, scan header, line count.
            keep = marker == 0xdb || marker == 0xc4 || marker == 0xcc || marker == 0xdd || marker == 0xda || marker == 0xdc;
        }
        if (keep) {
            markerBytes += length + 2;
            if (markerBytes > PictureDecoder::MaximumJpegMarkerBytes)
                return failed(result, Failure::TooCostly);
            result.bytes += QByteArrayView(data).sliced(at - 2, length + 2);
        }
        at = end;
        if (marker != 0xda)
            continue;
        if (!result.size.isValid())
            return failed(result, Failure::Damaged);
        if (++scans > PictureDecoder::MaximumJpegScans)
            return failed(result, Failure::TooCostly);
        // Entropy-coded data runs to the first marker that is neither a
        // stuffed 0xff nor a restart marker.
        const qsizetype start = at;
        for (;;) {
            const qsizetype mark = data.indexOf('\xff', at);
            if (mark < 0 || mark + 1 >= size)
                return failed(result, Failure::Incomplete);
            const quint8 next = byteAt(data, mark + 1);
            if (next == 0x00 || (next >= 0xd0 && next <= 0xd7)) {
                at = mark + 2;
            } else if (next == 0xff) {
                at = mark + 1;
            } else {
                at = mark;
                break;
            }
        }
        result.bytes += QByteArrayView(data).sliced(start, at - start);
    }
    result.frames = 1;
    return result;
}

// Skips a chain of length-prefixed sub-blocks up to its empty one; -1 when
// the data stops first.
qsizetype skipSubBlocks(const QByteArray& data, qsizetype at)
{
    while (at < data.size()) {
        const quint8 length = byteAt(data, at++);
        if (length == 0)
            return at;
        at += length;
    }
    return -1;
}

// GIF: a header with the canvas and its colour table, then image and
// extension blocks up to the trailer. Image blocks and the extensions that
// time and loop them are kept; comments, plain text and other application
// data are dropped. Each frame's codes may make the frame's pixels and the
// slack, no more.
Sanitised sanitiseGif(const QByteArray& data)
{
    Sanitised result;
    result.format = PictureDecoder::Format::Gif;
    const qsizetype size = data.size();
    if (size < 13)
        return failed(result, Failure::Incomplete);
    const auto colourTable = [](quint8 flags) { return flags & 0x80 ? 3 * (2 << (flags & 7)) : 0; };
    qint64 width = littleEndian16(data, 6);
    qint64 height = littleEndian16(data, 8);
    if (width == 0 || height == 0)
        return failed(result, Failure::Damaged);
    result.size = QSize(int(width), int(height));
    if (tooManyPixels(width, height))
        return failed(result, Failure::TooLarge);
    qsizetype at = 13 + colourTable(byteAt(data, 10));
    if (at > size)
        return failed(result, Failure::Incomplete);
    result.bytes = data.left(at);
    int frames = 0;
    quint32 delayCs = 0; // from the control block before the next frame
    for (;;) {
        if (at >= size)
            return failed(result, Failure::Incomplete);
        const quint8 block = byteAt(data, at);
        if (block == 0x3b) {
            result.bytes += char(0x3b);
            break;
        }
        qsizetype end = -1;
        bool keep = true;
        if (block == 0x21) {
            if (at + 2 > size)
                return failed(result, Failure::Incomplete);
            const quint8 label = byteAt(data, at + 1);
            end = skipSubBlocks(data, at + 2);
            if (label == 0xf9 && at + 6 <= size && byteAt(data, at + 2) == 4)
                delayCs = littleEndian16(data, at + 4);
            keep = label == 0xf9 || (label == 0xff && data.mid(at + 2, 12) == QByteArray("\x0bNETSCAPE2.0", 12));
        } else if (block == 0x2c) {
            if (at + 10 > size)
                return failed(result, Failure::Incomplete);
            if (++frames > PictureDecoder::MaximumFrames)
                return failed(result, Failure::TooCostly);
            // A frame reaching past the canvas widens what the decoder draws on.
            width = qMax<qint64>(width, littleEndian16(data, at + 1) + littleEndian16(data, at + 5));
            height = qMax<qint64>(height, littleEndian16(data, at + 3) + littleEndian16(data, at + 7));
            result.size = QSize(int(width), int(height));
            if (tooManyPixels(width, height) || frames * width * height > PictureDecoder::MaximumTotalPixels)
                return failed(result, Failure::TooLarge);
            const qsizetype pixelData = at + 10 + colourTable(byteAt(data, at + 9)) + 1; // after the LZW code size
            end = pixelData <= size ? skipSubBlocks(data, pixelData) : -1;
            if (end < 0)
                return failed(result, Failure::Incomplete);
            const int codeSize = byteAt(data, pixelData - 1);
            if (codeSize < 1 || codeSize > 11)
                return failed(result, Failure::Damaged); // beyond what a 12-bit code table holds
            const qint64 limit = qint64(littleEndian16(data, at + 5)) * littleEndian16(data, at + 7) + PictureDecoder::ExpansionSlack;
            if (ExpansionCount::gifPixels(data, pixelData, codeSize, limit) > limit)
                return failed(result, Failure::TooCostly);
            result.delaysMs.append(int(delayCs) * 10);
            delayCs = 0;
        } else {
            return failed(result, Failure::Damaged);
        }
        if (end < 0 || end > size)
            return failed(result, Failure::Incomplete);
        if (keep)
            result.bytes += QByteArrayView(data).sliced(at, end - at);
        at = end;
    }
    if (frames == 0)
        return failed(result, Failure::Damaged);
    result.frames = frames;
    return result;
}

const char* decoderName(PictureDecoder::Format format)
{
    switch (format) {
    case PictureDecoder::Format::Gif:
        return "gif";
    case PictureDecoder::Format::Png:
        return "png";
    case PictureDecoder::Format::Jpeg:
        return "jpeg";
    case PictureDecoder::Format::Unsupported:
        break;
    }
    return "";
}

} // namespace

PictureDecoder::Format PictureDecoder::formatOf(const QByteArray& data)
{
    if (data.startsWith("GIF87a") || data.startsWith("GIF89a"))
        return Format::Gif;
    if (data.startsWith(PngSignature))
        return Format::Png;
    if (data.startsWith("\xff\xd8\xff"))
        return Format::Jpeg;
    return Format::Unsupported;
}

PictureDecoder::Sanitised PictureDecoder::sanitise(const QByteArray& data)
{
    switch (formatOf(data)) {
    case Format::Gif:
        return sanitiseGif(data);
    case Format::Png:
        return sanitisePng(data);
    case Format::Jpeg:
        return sanitiseJpeg(data);
    case Format::Unsupported:
        break;
    }
    Sanitised result;
    result.failure = Failure::Unsupported;
    return result;
}

PictureDecoder::Picture PictureDecoder::decode(QByteArray data, const std::atomic_bool* cancel, std::chrono::nanoseconds cpuBudget)
{
    const std::chrono::nanoseconds start = ThreadCpuTime::now();
    const std::chrono::nanoseconds deadline = cpuBudget == NoBudget ? NoBudget : start + cpuBudget;
    const Sanitised sanitised = sanitise(data);
    data = QByteArray();
    if (sanitised.failure != Failure::None) {
        Picture picture;
        picture.failure = sanitised.failure;
        return picture;
    }
    return decodeSanitised(sanitised, cancel, deadline);
}

PictureDecoder::Picture PictureDecoder::decodeSanitised(const Sanitised& sanitised, const std::atomic_bool* cancel,
                                                        std::chrono::nanoseconds cpuDeadline)
{
    Picture picture;
    // Qt's GIF and JPEG readers take a short read as it comes; its PNG
    // reader asks for at most 8 KiB of pixel data at a time, and needs it whole.
    const qint64 piece = sanitised.format == Format::Png ? 0 : RationedDevice::SmallPiece;
    RationedDevice input(sanitised.bytes, cancel, cpuDeadline, piece);
    QImageReader reader(&input, decoderName(sanitised.format));
    reader.setAutoDetectImageFormat(false);
    reader.setDecideFormatFromContent(false);
    const bool animated = sanitised.frames > 1;
    while (picture.frames.size() < sanitised.frames) {
        QImage image;
        const bool read = reader.read(&image);
        if (input.stopped()) {
            picture.frames.clear();
            picture.failure = Failure::TooCostly;
            return picture;
        }
        if (!read)
            break;
        if (tooManyPixels(image.width(), image.height())) {
            picture.frames.clear();
            picture.failure = Failure::TooLarge;
            return picture;
        }
        // The delays come from the file's own blocks, not from the decoder.
        int delay = 0;
        if (animated) {
            delay = sanitised.delaysMs.value(picture.frames.size());
            if (delay < MinimumDelayMs)
                delay = FloorDelayMs;
        }
        picture.frames.append({image.convertToFormat(QImage::Format_ARGB32_Premultiplied), delay});
    }
    if (picture.frames.isEmpty())
        picture.failure = Failure::Damaged;
    return picture;
}
