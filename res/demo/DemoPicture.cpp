// Draws the sample progress picture Bilder/anzeige.gif: 110 x 286 pixels on a
// light ground, a scale from 0 at the bottom to 10000 at the top and an
// orange bar filled from the bottom. The scale runs over the same rows as the
// slider beside the picture (y 16 to 256), so the slider set to the bar's top
// reads the right counts.
//
//     demo_picture OUTPUT.gif [STILL_NEEDED]   writes the picture (default 6000)
//     demo_picture --check FILE.gif            fails unless FILE is that picture
#include "TestImages.h"

#include <QByteArray>
#include <QFile>
#include <QImage>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdio>
#include <cstring>

namespace {

constexpr int Width = 110;
constexpr int Height = 286;
constexpr int Goal = 10000;
constexpr int ScaleTop = 16;     // row of 10000
constexpr int ScaleBottom = 256; // row of 0
constexpr int DefaultStillNeeded = 6000;

const QRgb Ground = qRgb(0xf4, 0xf2, 0xea);
const QRgb Ink = qRgb(0x00, 0x00, 0x00);
const QRgb Bar = qRgb(0xff, 0x8c, 0x00);
const QRgb Outline = qRgb(0x80, 0x80, 0x80);
const QRgb Empty = qRgb(0xff, 0xff, 0xff);
const QRgb BarTop = qRgb(0xc8, 0x64, 0x00);

// 3 x 5 digits, one string per row.
constexpr std::array<std::array<const char*, 5>, 10> Digits = {{
    {"111", "101", "101", "101", "111"},
    {"010", "110", "010", "010", "111"},
    {"111", "001", "111", "100", "111"},
    {"111", "001", "111", "001", "111"},
    {"101", "101", "111", "001", "001"},
    {"111", "100", "111", "001", "111"},
    {"111", "100", "111", "101", "111"},
    {"111", "001", "010", "010", "010"},
    {"111", "101", "111", "101", "111"},
    {"111", "101", "111", "001", "111"},
}};

// The row on the scale for a number already received.
int rowOf(int received)
{
    return ScaleBottom - int(std::lround(double(ScaleBottom - ScaleTop) * received / Goal));
}

// Inclusive corners.
void fill(QImage& image, int x0, int y0, int x1, int y1, QRgb colour)
{
    for (int y = y0; y <= y1; ++y)
        for (int x = x0; x <= x1; ++x)
            image.setPixel(x, y, colour);
}

// A number right-aligned at column right, centred on row middle.
void text(QImage& image, int right, int middle, const QByteArray& label)
{
    int x = right - (4 * int(label.size()) - 1) + 1;
    for (char digit : label) {
        const auto& rows = Digits[std::size_t(digit - '0')];
        for (int dy = 0; dy < 5; ++dy)
            for (int dx = 0; dx < 3; ++dx)
                if (rows[std::size_t(dy)][dx] == '1')
                    image.setPixel(x + dx, middle - 2 + dy, Ink);
        x += 4;
    }
}

QImage draw(int stillNeeded)
{
    QImage image(Width, Height, QImage::Format_RGB32);
    image.fill(Ground);

    // Scale: a line with a tick every 1000, long ones with numbers at 0, 5000, 10000.
    fill(image, 30, ScaleTop, 30, ScaleBottom, Ink);
    for (int received = 0; received <= Goal; received += 1000) {
        const int y = rowOf(received);
        const bool longTick = received % 5000 == 0;
        fill(image, longTick ? 25 : 27, y, 30, y, Ink);
        if (longTick)
            text(image, 22, y, QByteArray::number(received));
    }

    // Bar: an outlined channel, orange from the bottom up to what has come in.
    fill(image, 36, ScaleTop - 1, 64, ScaleBottom + 1, Outline);
    fill(image, 37, ScaleTop, 63, ScaleBottom, Empty);
    const int top = rowOf(Goal - stillNeeded);
    if (top <= ScaleBottom) {
        fill(image, 37, top, 63, ScaleBottom, Bar);
        fill(image, 37, top, 63, top, BarTop);
    }
    return image;
}

} // namespace

int main(int argc, char* argv[])
{
    const bool check = argc == 3 && std::strcmp(argv[1], "--check") == 0;
    if (!check && (argc < 2 || argc > 3)) {
        std::fprintf(stderr, "usage: %s OUTPUT.gif [STILL_NEEDED]\n       %s --check FILE.gif\n", argv[0], argv[0]);
        return 2;
    }
    const int stillNeeded = !check && argc == 3 ? std::clamp(std::atoi(argv[2]), 0, Goal) : DefaultStillNeeded;
    const QByteArray picture = TestImages::gif({draw(stillNeeded)});

    QFile file(QString::fromLocal8Bit(argv[check ? 2 : 1]));
    if (check) {
        // Reads at most a little more than the picture: a larger file is not it.
        if (!file.open(QIODevice::ReadOnly) || file.read(picture.size() + 1) != picture) {
            std::fprintf(stderr, "%s is not the picture this program draws; regenerate it\n", argv[2]);
            return 1;
        }
        return 0;
    }
    if (!file.open(QIODevice::WriteOnly) || file.write(picture) != picture.size()) {
        std::fprintf(stderr, "cannot write %s\n", argv[1]);
        return 1;
    }
    return 0;
}
