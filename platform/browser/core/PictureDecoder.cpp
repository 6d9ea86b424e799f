#include "PictureDecoder.h"

#include "RationedDevice.h"
#include "ThreadCpuTime.h"

#include <QImageReader>
#include <QSize>

#include <algorithm>

namespace {

using Failure = PictureDecoder::Failure;
using Format = PictureDecoder::Format;

// What the walk over a file's blocks found, and what goes to the decoder.
struct Layout {
    Format format = Format::Unsupported;
    Failure failure = Failure::None;
    QByteArray bytes; // empty unless failure is None
    QSize size;       // the declared size (a GIF's canvas), invalid when unknown
    int frames = 0;   // image blocks (1 for PNG and JPEG)
    QList<int> delaysMs; // per frame of a GIF, as the file gives them
};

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

Layout failed(Layout facts, Failure failure)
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

// PNG: a signature, then length-prefixed chunks from IHDR to IEND. Only the
// chunks that make the pixels and their colour are copied; text, ICC
// profiles (compressed, of any size) and everything else ancillary stay out:
// the decoder would inflate and keep them all.
Layout rebuildPng(const QByteArray& data)
{
    static const QList<QByteArray> kept{"IHDR", "PLTE", "tRNS", "IDAT", "IEND", "gAMA", "cHRM", "sRGB"};
    Layout result;
    result.format = Format::Png;
    // Never more than the file; pages not written to cost nothing.
    result.bytes.reserve(data.size());
    result.bytes += PngSignature;
    const qsizetype size = data.size();
    qsizetype at = PngSignature.size();
    // Each pass consumes at least twelve bytes, so the walk ends within the data.
    for (bool first = true;; first = false) {
        if (at + 8 > size)
            return failed(result, Failure::Incomplete);
        const quint32 length = bigEndian32(data, at);
        const QByteArray type = data.mid(at + 4, 4);
        if (length > 0x7fffffffu || !std::all_of(type.begin(), type.end(), isAsciiLetter))
            return failed(result, Failure::Damaged);
        const qsizetype end = at + 12 + qsizetype(length);
        if (end > size)
            return failed(result, Failure::Incomplete);
        if (first != (type == "IHDR"))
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
        }
        if (kept.contains(type))
            result.bytes += QByteArrayView(data).sliced(at, end - at);
        else if (type[0] >= 'A' && type[0] <= 'Z')
            return failed(result, Failure::Damaged); // a critical chunk no decoder knows
        if (type == "IEND")
            break; // whatever follows is not part of the picture
        at = end;
    }
    result.frames = 1;
    return result;
}

// JPEG: marker segments, each scan followed by its entropy-coded data, up to
// the end marker; bytes after it are not part of the picture. Tables, frame
// and scan headers are kept; comments and application data are dropped,
// except the two small headers that say how the colours are stored: the
// decoder keeps every comment it meets as the picture's text.
Layout rebuildJpeg(const QByteArray& data)
{
    Layout result;
    result.format = Format::Jpeg;
    result.bytes.reserve(data.size()); // as for PNG
    result.bytes += QByteArrayView("\xff\xd8", 2);
    const qsizetype size = data.size();
    qsizetype at = 2;
    bool scanned = false;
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
            if (!scanned)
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
            // restart interval, scan header. A line count says nothing once
            // the frame header gave the height.
            keep = marker == 0xdb || marker == 0xc4 || marker == 0xcc || marker == 0xdd || marker == 0xda;
        }
        if (keep)
            result.bytes += QByteArrayView(data).sliced(at - 2, length + 2);
        at = end;
        if (marker != 0xda)
            continue;
        if (!result.size.isValid())
            return failed(result, Failure::Damaged);
        scanned = true;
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
// extension blocks up to the trailer. The decoder takes the file as it is
// (it keeps no comment or application data) and draws each frame on the
// canvas, cut to it, so the canvas is what each frame costs.
Layout walkGif(const QByteArray& data)
{
    Layout result;
    result.format = Format::Gif;
    const qsizetype size = data.size();
    if (size < 13)
        return failed(result, Failure::Incomplete);
    const auto colourTable = [](quint8 flags) { return flags & 0x80 ? 3 * (2 << (flags & 7)) : 0; };
    const qint64 width = littleEndian16(data, 6);
    const qint64 height = littleEndian16(data, 8);
    if (width == 0 || height == 0)
        return failed(result, Failure::Damaged);
    result.size = QSize(int(width), int(height));
    if (tooManyPixels(width, height))
        return failed(result, Failure::TooLarge);
    qsizetype at = 13 + colourTable(byteAt(data, 10));
    int frames = 0;
    quint32 delayCs = 0; // from the control block before the next frame
    // Each pass consumes at least one byte, so the walk ends within the data.
    for (;;) {
        if (at >= size)
            return failed(result, Failure::Incomplete);
        const quint8 block = byteAt(data, at);
        if (block == 0x3b)
            break;
        qsizetype end = -1;
        if (block == 0x21) {
            if (at + 2 > size)
                return failed(result, Failure::Incomplete);
            if (byteAt(data, at + 1) == 0xf9 && at + 6 <= size && byteAt(data, at + 2) == 4)
                delayCs = littleEndian16(data, at + 4);
            end = skipSubBlocks(data, at + 2);
        } else if (block == 0x2c) {
            if (at + 10 > size)
                return failed(result, Failure::Incomplete);
            if (++frames > PictureDecoder::MaximumFrames)
                return failed(result, Failure::TooCostly);
            if (frames * width * height > PictureDecoder::MaximumTotalPixels)
                return failed(result, Failure::TooLarge);
            const qsizetype pixelData = at + 10 + colourTable(byteAt(data, at + 9)) + 1; // after the LZW code size
            if (pixelData > size)
                return failed(result, Failure::Incomplete);
            const int codeSize = byteAt(data, pixelData - 1);
            if (codeSize < 1 || codeSize > 11)
                return failed(result, Failure::Damaged); // beyond what a 12-bit code table holds
            end = skipSubBlocks(data, pixelData);
            result.delaysMs.append(int(delayCs) * 10);
            delayCs = 0;
        } else {
            return failed(result, Failure::Damaged);
        }
        if (end < 0 || end > size)
            return failed(result, Failure::Incomplete);
        at = end;
    }
    if (frames == 0)
        return failed(result, Failure::Damaged);
    result.bytes = data;
    result.frames = frames;
    return result;
}

const char* decoderName(Format format)
{
    switch (format) {
    case Format::Gif:
        return "gif";
    case Format::Png:
        return "png";
    case Format::Jpeg:
        return "jpeg";
    case Format::Unsupported:
        break;
    }
    return "";
}

Layout layoutOf(const QByteArray& data)
{
    switch (PictureDecoder::formatOf(data)) {
    case Format::Gif:
        return walkGif(data);
    case Format::Png:
        return rebuildPng(data);
    case Format::Jpeg:
        return rebuildJpeg(data);
    case Format::Unsupported:
        break;
    }
    Layout result;
    result.failure = Failure::Unsupported;
    return result;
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

PictureDecoder::Picture PictureDecoder::decode(QByteArray data, const std::atomic_bool* cancel, std::chrono::nanoseconds cpuBudget)
{
    // An amount from now, whatever the thread spent before.
    const std::chrono::nanoseconds start = ThreadCpuTime::now();
    const std::chrono::nanoseconds deadline = cpuBudget >= NoBudget - start ? NoBudget : start + cpuBudget;
    Picture picture;
    const Layout layout = layoutOf(data);
    data = QByteArray();
    if (layout.failure != Failure::None) {
        picture.failure = layout.failure;
        return picture;
    }

    // Qt's GIF and JPEG readers take a short read as it comes; its PNG
    // reader asks for at most 8 KiB of pixel data at a time, and needs it whole.
    const qint64 piece = layout.format == Format::Png ? 0 : RationedDevice::SmallPiece;
    RationedDevice input(layout.bytes, cancel, deadline, piece);
    QImageReader reader(&input, decoderName(layout.format));
    reader.setAutoDetectImageFormat(false);
    reader.setDecideFormatFromContent(false);
    const bool animated = layout.frames > 1;
    while (picture.frames.size() < layout.frames) {
        QImage image;
        const bool read = reader.read(&image);
        if (input.stopped()) {
            picture.frames.clear();
            picture.failure = Failure::TooCostly;
            return picture;
        }
        if (!read)
            break;
        // The delays come from the file's own blocks, not from the decoder.
        int delay = 0;
        if (animated) {
            delay = layout.delaysMs.value(picture.frames.size());
            if (delay < MinimumDelayMs)
                delay = FloorDelayMs;
        }
        picture.frames.append({image.convertToFormat(QImage::Format_ARGB32_Premultiplied), delay});
    }
    if (picture.frames.isEmpty())
        picture.failure = Failure::Damaged;
    return picture;
}
