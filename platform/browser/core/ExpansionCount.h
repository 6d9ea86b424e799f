#pragma once

#include <QByteArray>
#include <QByteArrayView>
#include <QList>

// How much a picture's compressed data expands to, counted without keeping
// what it expands to, and only up to a limit: the work a decoder does grows
// with this count, not with the size of the file.
namespace ExpansionCount {

// Pixels that the LZW codes of one GIF frame make, walked as Qt's decoder
// walks its code table (codes after the end code make nothing). `data`
// holds the frame's sub-blocks from `at`, up to their empty block. Returns
// the count, or limit + 1 as soon as it is past the limit. A code that
// refers to a table entry not yet made counts as the longest string the
// decoder would follow before it gives up.
qint64 gifPixels(QByteArrayView data, qsizetype at, int minimumCodeSize, qint64 limit);

// Bytes that a zlib stream split into `pieces` (a PNG's IDAT payloads)
// inflates to, up to the end of the stream or the first error in it.
// Returns the count, or limit + 1 as soon as it is past the limit.
qint64 inflatedBytes(const QList<QByteArrayView>& pieces, qint64 limit);

} // namespace ExpansionCount
