// Renders the icon design at the icon theme's sizes as PNG files, and at the
// window icon's sizes as XPM images in a header that the program compiles in.
#include "IconDesign.h"

#include <QDir>
#include <QFile>
#include <QImage>
#include <QSaveFile>
#include <QStringList>

#include <cstdio>

namespace {

// Desktop icons go no further; the header's images stay small.
constexpr int MaximumIconSize = 1024;
// Colour characters of the XPM images, one per colour of the design.
const char XpmCharacters[] = "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789";

// One bad part refuses the whole list: "16,32" gives both sizes, "16,,32" fails on the empty part.
// Order and repeats are kept as given.
std::optional<QList<int>> sizeList(const char* text)
{
    QList<int> sizes;
    for (const QString& part : QString::fromLocal8Bit(text).split(QLatin1Char(','))) {
        bool ok = false;
        const int size = part.toInt(&ok);
        if (!ok || size < 1 || size > MaximumIconSize)
            return std::nullopt;
        sizes.append(size);
    }
    return sizes;
}

// Builds the C text of one XPM image. The rows are collected first, because the lines that come
// before them need the full list of colours. Gives nothing when the image has more colours than
// there are characters.
std::optional<QByteArray> xpmImage(const QImage& image, const QByteArray& name)
{
    // Colours in the order they first appear, so that every build writes the same file.
    QList<QRgb> colours;
    QByteArray rows;
    for (int y = 0; y < image.height(); ++y) {
        rows += "    \"";
        for (int x = 0; x < image.width(); ++x) {
            const QRgb colour = image.pixel(x, y);
            qsizetype index = colours.indexOf(colour);
            if (index < 0) {
                // sizeof counts the closing zero too, so the limit is 62 colours.
                if (colours.size() == qsizetype(sizeof XpmCharacters) - 1)
                    return std::nullopt;
                index = colours.size();
                colours.append(colour);
            }
            // The first colour found is written as a, the second as b, and so on; the colour table
            // below uses the same index.
            rows += XpmCharacters[index];
        }
        // The last row closes the array instead of adding a comma.
        rows += y + 1 < image.height() ? "\",\n" : "\"};\n";
    }
    QByteArray text = "static const char* const " + name + "[] = {\n";
    // Width, height, number of colours and characters per pixel: 16 pixels with three colours give
    // "16 16 3 1". The width stands for both sides, so the image has to be square.
    text += QStringLiteral("    \"%1 %1 %2 1\",\n").arg(image.width()).arg(colours.size()).toLatin1();
    for (qsizetype i = 0; i < colours.size(); ++i)
        text += QStringLiteral("    \"%1 c %2\",\n").arg(QLatin1Char(XpmCharacters[i])).arg(QColor(colours[i]).name()).toLatin1();
    return text + rows;
}

bool writeFile(const QString& path, const QByteArray& contents)
{
    // QSaveFile puts the new contents in place only at commit(), so a failed or short write leaves
    // an existing file as it was.
    QSaveFile file(path);
    return file.open(QIODevice::WriteOnly) && file.write(contents) == contents.size() && file.commit();
}

} // namespace

// Exits with 2 for wrong arguments and with 1 when reading, rendering or writing fails. The design
// and both size lists are checked before anything is written.
int main(int argc, char* argv[])
{
    if (argc != 7) {
        std::fprintf(stderr, "usage: %s DESIGN.svg ICON_NAME THEME_DIR SIZE,... HEADER.h SIZE,...\n", argv[0]);
        return 2;
    }
    QFile file(QString::fromLocal8Bit(argv[1]));
    if (!file.open(QIODevice::ReadOnly)) {
        std::fprintf(stderr, "%s: %s\n", argv[1], qPrintable(file.errorString()));
        return 1;
    }
    const IconDesignResult read = readIconDesign(file);
    if (!read.design) {
        std::fprintf(stderr, "%s: %s\n", argv[1], qPrintable(read.error));
        return 1;
    }
    const QString iconName = QString::fromLocal8Bit(argv[2]);
    const QDir themeDir(QString::fromLocal8Bit(argv[3]));
    const auto themeSizes = sizeList(argv[4]);
    const QString header = QString::fromLocal8Bit(argv[5]);
    const auto windowSizes = sizeList(argv[6]);
    if (!themeSizes || !windowSizes) {
        std::fprintf(stderr, "sizes are whole numbers from 1 to %d, separated by commas\n", MaximumIconSize);
        return 2;
    }

    // Size 48 goes to 48x48/apps below the theme folder, which is created if needed. When one size
    // fails, the files already written stay.
    for (const int size : *themeSizes) {
        const QString folder = QStringLiteral("%1x%1/apps").arg(size);
        const QString path = themeDir.filePath(folder + QLatin1Char('/') + iconName + QLatin1String(".png"));
        if (!themeDir.mkpath(folder) || !paintIconDesign(*read.design, size).save(path, "PNG")) {
            std::fprintf(stderr, "cannot write %s\n", qPrintable(path));
            return 1;
        }
    }

    // The header is put together in memory and written only once every image has succeeded, so a
    // failure before that leaves the old one untouched.
    QByteArray images = "// Made by icon_render from the icon design: the window icon at each size.\n#pragma once\n\n";
    QByteArrayList names;
    for (const int size : *windowSizes) {
        const QByteArray name = "ProgramIcon" + QByteArray::number(size);
        // Each size is painted from the design itself, not scaled from another size, so the edges
        // stay on whole pixels.
        const auto xpm = xpmImage(paintIconDesign(*read.design, size), name);
        if (!xpm) {
            std::fprintf(stderr, "more colours than an XPM image here can name\n");
            return 1;
        }
        images += *xpm + "\n";
        names.append(name);
    }
    // Lists the images in the order of the sizes given: 16,32 makes {ProgramIcon16,
    // ProgramIcon32}. It has to follow the arrays, whose names it uses.
    images += "static const char* const* const ProgramIconImages[] = {" + names.join(", ") + "};\n";
    if (!writeFile(header, images)) {
        std::fprintf(stderr, "cannot write %s\n", qPrintable(header));
        return 1;
    }
    return 0;
}
