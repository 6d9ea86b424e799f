#include "TestImages.h"

#include <QBuffer>
#include <QHash>
#include <QPainter>

namespace TestImages {

namespace {

// 128 colours: codes start 8 bits wide, with 128 as the clear code and 129
// as the end.
constexpr int MinimumCodeSize = 7;
constexpr int MaximumCodes = 4096;

// Codes go out least significant bit first, as GIF packs them.
class CodeWriter {
public:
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
            if (next == (1 << width) && width < 12)
                ++width;
            ++next;
        } else {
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

} // namespace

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
    Q_ASSERT(palette.size() <= 128);
    palette.resize(128, qRgb(0, 0, 0));

    QByteArray out("GIF89a");
    const auto put16 = [&out](int value) {
        out += char(value & 0xff);
        out += char((value >> 8) & 0xff);
    };
    const QSize size = frames.constFirst().size();
    put16(size.width());
    put16(size.height());
    out += char(0xf6); // global colour table of 128 entries
    out += char(0);
    out += char(0);
    for (QRgb colour : palette) {
        out += char(qRed(colour));
        out += char(qGreen(colour));
        out += char(qBlue(colour));
    }
    if (frames.size() > 1)
        out += QByteArray("\x21\xff\x0bNETSCAPE2.0\x03\x01\x00\x00\x00", 19);

    for (const QImage& frame : frames) {
        if (frames.size() > 1) {
            out += QByteArray("\x21\xf9\x04\x04", 4);
            put16(delayCs);
            out += QByteArray("\x00\x00", 2);
        }
        out += char(0x2c);
        put16(0);
        put16(0);
        put16(size.width());
        put16(size.height());
        out += char(0);

        QList<uchar> indices;
        indices.reserve(qsizetype(size.width()) * size.height());
        for (int y = 0; y < size.height(); ++y) {
            for (int x = 0; x < size.width(); ++x)
                indices.append(uchar(palette.indexOf(frame.pixel(x, y) | 0xff000000)));
        }
        out += char(MinimumCodeSize);
        const QByteArray codes = lzw(indices);
        for (qsizetype offset = 0; offset < codes.size(); offset += 255) {
            const QByteArray block = codes.mid(offset, 255);
            out += char(block.size());
            out += block;
        }
        out += char(0);
    }
    out += char(0x3b);
    return out;
}

} // namespace TestImages
