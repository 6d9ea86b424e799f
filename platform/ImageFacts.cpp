#include "ImageFacts.h"

#include "PictureDecoder.h"

#include <QBuffer>
#include <QImageReader>

#include <climits>

namespace {

quint32 littleEndian16(const QByteArray& data, qsizetype at)
{
    return quint8(data[at]) | quint32(quint8(data[at + 1])) << 8;
}

quint32 bigEndian32(const QByteArray& data, qsizetype at)
{
    return quint32(quint8(data[at])) << 24 | quint32(quint8(data[at + 1])) << 16
        | quint32(quint8(data[at + 2])) << 8 | quint8(data[at + 3]);
}

QSize larger(QSize a, QSize b)
{
    return {qMax(a.width(), b.width()), qMax(a.height(), b.height())};
}

// A GIF is a header and colour table followed by extension and image blocks
// and a trailer byte; every block's data is a chain of length-prefixed parts.
ImageFacts gifFacts(const QByteArray& data)
{
    ImageFacts facts;
    facts.whole = false;
    int frames = 0;
    const qsizetype size = data.size();
    if (size < 13) {
        // Not even a header: nothing to show, whether cut or garbled.
        facts.damaged = true;
        return facts;
    }
    facts.size = QSize(int(littleEndian16(data, 6)), int(littleEndian16(data, 8)));
    const auto colourTable = [](quint8 flags) { return flags & 0x80 ? 3 * (2 << (flags & 7)) : 0; };
    qsizetype at = 13 + colourTable(quint8(data[10]));
    const auto skipParts = [&] {
        while (at < size) {
            const quint8 length = quint8(data[at++]);
            if (length == 0)
                return true;
            at += length;
        }
        return false;
    };
    while (at < size) {
        const quint8 block = quint8(data[at]);
        if (block == 0x3b) {
            facts.whole = true;
            break;
        }
        if (block == 0x21) {
            at += 2;
            if (!skipParts())
                break;
        } else if (block == 0x2c) {
            if (at + 10 > size)
                break;
            const QSize frame(int(littleEndian16(data, at + 1) + littleEndian16(data, at + 5)),
                              int(littleEndian16(data, at + 3) + littleEndian16(data, at + 7)));
            facts.size = larger(facts.size, frame);
            at += 10 + colourTable(quint8(data[at + 9])) + 1;
            if (!skipParts())
                break;
            ++frames;
        } else {
            facts.damaged = true;
            break;
        }
    }
    facts.frames = qMax(frames, 1);
    return facts;
}

// A PNG is a signature and length-prefixed chunks, the first IHDR with the
// size, the last IEND.
ImageFacts pngFacts(const QByteArray& data)
{
    ImageFacts facts;
    facts.whole = false;
    if (data.size() < 24)
        return facts;
    facts.size = QSize(int(qMin<quint32>(bigEndian32(data, 16), INT_MAX)), int(qMin<quint32>(bigEndian32(data, 20), INT_MAX)));
    qsizetype at = 8;
    while (at + 12 <= data.size()) {
        const qsizetype length = bigEndian32(data, at);
        if (data.mid(at + 4, 4) == "IEND") {
            facts.whole = true;
            break;
        }
        at += 12 + length;
    }
    return facts;
}

QSize sizeFromHeader(const QByteArray& data)
{
    QBuffer buffer;
    buffer.setData(data);
    buffer.open(QIODevice::ReadOnly);
    return QImageReader(&buffer).size();
}

} // namespace

ImageFacts ImageFacts::of(const QByteArray& data)
{
    if (data.startsWith("GIF87a") || data.startsWith("GIF89a"))
        return gifFacts(data);
    if (data.startsWith("\x89PNG\r\n\x1a\n"))
        return pngFacts(data);
    ImageFacts facts;
    // A JPEG ends at its end marker, wherever that lies: a newline or other
    // bytes after it do not cut the picture.
    if (PictureDecoder::formatOf(data) == PictureDecoder::Format::Jpeg) {
        const PictureDecoder::Sanitised jpeg = PictureDecoder::sanitise(data);
        facts.size = jpeg.size;
        facts.whole = jpeg.failure != PictureDecoder::Failure::Incomplete;
        return facts;
    }
    facts.size = sizeFromHeader(data);
    return facts;
}
