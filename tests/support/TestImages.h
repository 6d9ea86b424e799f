#pragma once

#include <QByteArray>
#include <QColor>
#include <QImage>
#include <QList>

// Pictures for the view's tests. Qt writes PNG and JPEG but not GIF, so GIF
// has a small encoder of its own here.
namespace TestImages {

// A picture of the given size, its left half one colour and its right half another.
QImage halves(QSize size, QColor left, QColor right);

// PNG, JPEG and the like through Qt's writers.
QByteArray encode(const QImage& image, const char* format);

// A GIF of one or more frames (an animation looping forever when more),
// each shown for delayCs hundredths of a second. All frames together may
// use at most 128 colours; transparency is dropped.
QByteArray gif(const QList<QImage>& frames, int delayCs = 10);

} // namespace TestImages
