/*
 * Turns a small SVG of solid rectangles into a list of shapes and paints that list at a given
 * pixel size with hard edges. readIconDesign() checks the file as it parses and stops at the first
 * problem, so the later steps can rely on non-empty areas inside the grid and on plain colours.
 * paintIconDesign() gets its pixel areas from fitIconDesign(), which scales with whole-number
 * arithmetic. The order of the shapes in the file is the painting order, so later ones cover
 * earlier ones.
 */
#include "IconDesign.h"

#include <QIODevice>
#include <QXmlStreamReader>

#include <algorithm>

namespace {

// The icon is a handful of rectangles; a file far beyond that is not ours.
constexpr qint64 MaximumFileBytes = 64 * 1024;
constexpr int MaximumShapes = 64;
// Grid and output sizes stay in the range of desktop icons.
constexpr int MaximumGridSize = 1024;

// A missing attribute reads as empty text, fails the conversion and is refused like a fraction or
// a negative number. The upper bound keeps the sums and products made from these values well
// inside an int.
std::optional<int> wholeNumber(const QXmlStreamAttributes& attributes, QLatin1String name)
{
    bool ok = false;
    const int value = attributes.value(name).toInt(&ok);
    if (!ok || value < 0 || value > MaximumGridSize)
        return std::nullopt;
    return value;
}

std::optional<QRect> shapeArea(const QXmlStreamAttributes& attributes, int gridSize)
{
    const auto x = wholeNumber(attributes, QLatin1String("x"));
    const auto y = wholeNumber(attributes, QLatin1String("y"));
    const auto width = wholeNumber(attributes, QLatin1String("width"));
    const auto height = wholeNumber(attributes, QLatin1String("height"));
    // Reaching the edge of the grid is allowed: x 24 and width 8 fit a grid of 32, x 25 and width
    // 8 do not.
    if (!x || !y || !width || !height || *width == 0 || *height == 0
        || *x + *width > gridSize || *y + *height > gridSize)
        return std::nullopt;
    return QRect(*x, *y, *width, *height);
}

std::optional<int> squareViewBox(const QXmlStreamAttributes& attributes)
{
    // Takes exactly one space between the numbers: "0 0 32 32" gives 32, while a doubled space
    // adds an empty part and is refused.
    const QStringList parts = attributes.value(QLatin1String("viewBox")).toString().split(QLatin1Char(' '));
    if (parts.size() != 4 || parts[0] != QLatin1String("0") || parts[1] != QLatin1String("0")
        || parts[2] != parts[3])
        return std::nullopt;
    bool ok = false;
    const int size = parts[2].toInt(&ok);
    if (!ok || size <= 0 || size > MaximumGridSize)
        return std::nullopt;
    return size;
}

// Rounds the design length to pixels, half up, but never below one pixel.
int fittedLength(int length, int size, int gridSize)
{
    // Adding half the divisor first does the rounding. On a grid of 32 at size 16, length 3 gives
    // (96 + 32) / 64 = 2; at size 8, length 1 gives 48 / 64 = 0 and is raised to 1.
    return std::max(1, (2 * length * size + gridSize) / (2 * gridSize));
}

QRect fittedArea(const QRect& area, int size, int gridSize)
{
    // The position rounds down and the length is rounded by itself: on a grid of 32 at size 16, x
    // 29 and width 3 become 14 and 2, which ends exactly at 16.
    const QRect fitted(area.x() * size / gridSize, area.y() * size / gridSize,
                       fittedLength(area.width(), size, gridSize), fittedLength(area.height(), size, gridSize));
    return fitted.intersected(QRect(0, 0, size, size));
}

// Sharing an edge or a corner, or overlapping.
bool touch(const QRect& a, const QRect& b)
{
    // Intersecting needs a shared pixel, so one rectangle is grown by a pixel all round: one
    // covering columns 0 and 1 touches a neighbour that starts at column 2, but not one that
    // starts at 3.
    return a.adjusted(-1, -1, 1, 1).intersects(b);
}

} // namespace

IconDesignResult readIconDesign(QIODevice& file)
{
    if (file.size() > MaximumFileBytes)
        return {std::nullopt, QStringLiteral("larger than %1 bytes").arg(MaximumFileBytes)};
    QXmlStreamReader xml(file.read(MaximumFileBytes));
    if (!xml.readNextStartElement() || xml.name() != QLatin1String("svg"))
        return {std::nullopt, QStringLiteral("the root element is not svg")};
    IconDesign design;
    const auto gridSize = squareViewBox(xml.attributes());
    if (!gridSize)
        return {std::nullopt, QStringLiteral("no square view box from 0 0")};
    design.gridSize = *gridSize;

    static const QStringList knownAttributes = {QStringLiteral("x"), QStringLiteral("y"), QStringLiteral("width"),
                                                QStringLiteral("height"), QStringLiteral("fill")};
    while (xml.readNextStartElement()) {
        const QString where = QStringLiteral("line %1: ").arg(xml.lineNumber());
        if (xml.name() != QLatin1String("rect"))
            return {std::nullopt, where + QStringLiteral("%1 is not a rectangle").arg(xml.name())};
        if (design.shapes.size() == MaximumShapes)
            return {std::nullopt, where + QStringLiteral("more than %1 shapes").arg(MaximumShapes)};
        const QXmlStreamAttributes attributes = xml.attributes();
        // An attribute such as a corner radius or an opacity would change the picture, so it is
        // refused rather than ignored.
        for (const QXmlStreamAttribute& attribute : attributes) {
            if (!knownAttributes.contains(attribute.name().toString()))
                return {std::nullopt, where + QStringLiteral("unknown attribute %1").arg(attribute.name())};
        }
        const auto area = shapeArea(attributes, design.gridSize);
        if (!area)
            return {std::nullopt, where + QStringLiteral("a rectangle not on whole units inside the view box")};
        const QString fill = attributes.value(QLatin1String("fill")).toString();
        // QColor would also accept colour names and other lengths of hex digits; the length and
        // the leading # rule these out.
        if (fill.size() != 7 || !fill.startsWith(QLatin1Char('#')) || !QColor::isValidColorName(fill))
            return {std::nullopt, where + QStringLiteral("fill is not #rrggbb")};
        // Anything inside a rectangle (an animation, a transform) would change it.
        if (xml.readNextStartElement())
            return {std::nullopt, where + QStringLiteral("the rectangle has content")};
        // In a well-formed file the failed step into the rectangle has also moved past its end
        // tag, so the loop goes on with the next one.
        design.shapes.append({*area, QColor::fromString(fill)});
    }
    // The loop ends on a parse error just as it does at the end of the svg element, so a file that
    // breaks off halfway is only noticed here.
    if (xml.hasError())
        return {std::nullopt, xml.errorString()};
    if (design.shapes.isEmpty())
        return {std::nullopt, QStringLiteral("no shapes")};
    return {design, {}};
}

QList<IconShape> fitIconDesign(const IconDesign& design, int size)
{
    QList<IconShape> fitted;
    QList<QRect> designAreas;
    for (const IconShape& shape : design.shapes) {
        const QRect area = fittedArea(shape.area, size, design.gridSize);
        bool runsTogether = false;
        // Compares with the shapes kept so far, not with those left out. With ticks one unit wide
        // at x 0, 2 and 4 on a grid of 32, size 16 puts them at 0, 1 and 2: the second touches the
        // first and goes, the third is clear of the first and stays.
        for (qsizetype i = 0; i < fitted.size() && !runsTogether; ++i) {
            runsTogether = fitted[i].colour == shape.colour && !touch(designAreas[i], shape.area)
                           && touch(fitted[i].area, area);
        }
        if (runsTogether || area.isEmpty())
            continue;
        // Both lists grow together, so that one index finds a kept shape's pixel area and its area
        // in the design.
        fitted.append({area, shape.colour});
        designAreas.append(shape.area);
    }
    return fitted;
}

QImage paintIconDesign(const IconDesign& design, int size)
{
    QImage image(size, size, QImage::Format_RGB32);
    image.fill(Qt::white);
    for (const IconShape& shape : fitIconDesign(design, size)) {
        const QRgb colour = shape.colour.rgb();
        // bottom() and right() of a QRect are the last pixels inside it, hence the <= here and the
        // + 1 for the end of the fill. Nothing checks bounds here; the areas were already cut to
        // the image.
        for (int y = shape.area.top(); y <= shape.area.bottom(); ++y) {
            auto* line = reinterpret_cast<QRgb*>(image.scanLine(y));
            std::fill(line + shape.area.left(), line + shape.area.right() + 1, colour);
        }
    }
    return image;
}
