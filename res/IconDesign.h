#pragma once

#include <QColor>
#include <QImage>
#include <QList>
#include <QRect>
#include <QString>

#include <optional>

class QIODevice;

// The program icon as the rectangles of Tallovex.svg, painted in order on a
// square grid, and its rendering at any pixel size with every edge on a whole
// pixel, so that no size has blurred edges.
struct IconShape {
    QRect area;
    QColor colour;
};

struct IconDesign {
    int gridSize = 0;
    QList<IconShape> shapes;
};

struct IconDesignResult {
    std::optional<IconDesign> design;
    QString error;
};

// Reads the icon file, which holds nothing but solid rectangles on whole
// units inside a square view box; anything else is refused with a reason.
IconDesignResult readIconDesign(QIODevice& file);

// The shapes placed on a size x size pixel grid: each edge snapped to a whole
// pixel, no shape thinner than a pixel. Where two shapes of one colour that
// are apart in the design would touch, the later one is left out, so the
// scale's ticks never run together into a block.
QList<IconShape> fitIconDesign(const IconDesign& design, int size);

// The fitted shapes painted without smoothing on an opaque image.
QImage paintIconDesign(const IconDesign& design, int size);
