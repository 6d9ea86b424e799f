#include "TestImages.h"

#include <QBuffer>
#include <QPainter>

namespace TestImages {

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

        // Minimum code size 7 makes every code 8 bits wide; a clear code
        // every 100 pixels keeps the decoder's table below 256 entries, so
        // each pixel can go out as a plain byte.
        out += char(7);
        QByteArray codes;
        int written = 0;
        for (int y = 0; y < size.height(); ++y) {
            for (int x = 0; x < size.width(); ++x) {
                if (written++ % 100 == 0)
                    codes += char(0x80);
                codes += char(palette.indexOf(frame.pixel(x, y) | 0xff000000));
            }
        }
        codes += char(0x81);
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
