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
// Every pixel different from its neighbours: compresses badly and takes
// its decoder a while.
QImage busyPicture(QSize size);

// PNG, JPEG and the like through Qt's writers.
QByteArray encode(const QImage& image, const char* format);

// A GIF of one or more frames (an animation looping forever when more),
// each shown for delayCs hundredths of a second. All frames together may
// use at most 128 colours; transparency is dropped.
QByteArray gif(const QList<QImage>& frames, int delayCs = 10);

// A GIF of one 1 x 1 frame with about `bytes` bytes of LZW codes: the
// codes fill the table with ever longer strings, then repeat the longest
// one, each making over 4000 pixels.
QByteArray lzwBombGif(qsizetype bytes);

// A PNG of one pixel whose pixel data goes on with about compressedBytes
// bytes of compressed zeros after its row (a stream that stays valid).
QByteArray pngWithTrailingZeros(qsizetype compressedBytes);

// A PNG chunk of the given type and payload, with its length and checksum.
QByteArray pngChunk(const QByteArray& type, const QByteArray& payload);

// The PNG with the given chunks inserted right after its header chunk.
QByteArray withPngChunks(const QByteArray& png, const QByteArray& chunks);

// A zTXt chunk of a few KiB whose text inflates to inflatedSize bytes.
QByteArray compressedTextChunk(qsizetype inflatedSize);

// A small PNG carrying `count` zTXt chunks of inflatedSize bytes each, and
// one tEXt and one iTXt chunk: the text bomb a server may send as a picture.
QByteArray pngWithHugeText(int count, qsizetype inflatedSize);

// A progressive JPEG of the picture whose last scan is repeated until the
// file holds `scans` scans (at least the encoder's own number).
QByteArray progressiveJpeg(const QImage& image, int scans);
// Scans for a picture that is slow to decode and still one to show: each
// scan passes over the whole picture again, so a busyPicture of 1024 x 1024
// with this many takes its decoder a tenth of a second or more.
constexpr int ManyScans = 32;

// Number of scans (start-of-scan markers) in a JPEG.
int jpegScans(const QByteArray& jpeg);

// A 16 x 16 MNG whose one frame loops `loops` times: a decoder that takes it
// runs for as long as the count says.
QByteArray loopingMng(quint32 loops);

// An SVG of `rectangles` rectangles, the cost of drawing growing with them.
QByteArray svgRectangles(int rectangles);

// An animated GIF of `frames` frames of the given size, alternating two
// colours, each shown for delayCs hundredths of a second.
QByteArray flashingGif(QSize size, int frames, int delayCs);

// A BMP of the given size cut in the middle of its pixels.
QByteArray cutBmp(QSize size);

// A whole JPEG followed by one newline, as some servers send it.
QByteArray jpegWithTrailingNewline(QSize size);

// The picture with the size its header declares changed, pixels untouched:
// a GIF's canvas, a PNG's header chunk (checksum left stale), a JPEG's frame
// header. For size limits without encoding a picture that large.
QByteArray withDeclaredSize(const QByteArray& picture, quint16 width, quint32 height);

// A JPEG with the given segment (marker and payload) inserted after its
// start marker; the length is filled in.
QByteArray withJpegSegment(const QByteArray& jpeg, quint8 marker, const QByteArray& payload);

} // namespace TestImages
