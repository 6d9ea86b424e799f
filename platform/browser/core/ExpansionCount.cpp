#include "ExpansionCount.h"

#include <zlib.h>

#include <algorithm>
#include <array>

namespace ExpansionCount {

namespace {

constexpr int TableSize = 4096;
// Qt's decoder stops with an error once it has stacked this many pixels for
// one code, so no code costs more.
constexpr qint64 LongestWalk = 2 * TableSize;

} // namespace

qint64 gifPixels(QByteArrayView data, qsizetype at, int minimumCodeSize, qint64 limit)
{
    const int clear = 1 << minimumCodeSize;
    const int end = clear + 1;
    // Each table entry's string length: its prefix's plus one.
    std::array<qint64, TableSize> lengths{};
    int codeSize = minimumCodeSize + 1;
    int nextCode = clear + 2;
    int growAt = 2 * clear;
    bool needFirst = true;
    int previous = 0;
    const auto lengthOf = [&](int code) {
        if (code < clear)
            return qint64(1);
        return code >= clear + 2 && code < nextCode ? lengths[code] : LongestWalk;
    };

    qint64 pixels = 0;
    quint32 bits = 0;
    int bitCount = 0;
    while (at < data.size()) {
        const qsizetype blockLength = quint8(data[at++]);
        if (blockLength == 0)
            break;
        const qsizetype blockEnd = std::min(data.size(), at + blockLength);
        for (; at < blockEnd; ++at) {
            bits |= quint32(quint8(data[at])) << bitCount;
            bitCount += 8;
            while (bitCount >= codeSize) {
                const int code = int(bits & ((1u << codeSize) - 1));
                bits >>= codeSize;
                bitCount -= codeSize;
                if (code == clear) {
                    codeSize = minimumCodeSize + 1;
                    nextCode = clear + 2;
                    growAt = 2 * clear;
                    needFirst = true;
                    continue;
                }
                if (code == end)
                    return pixels;
                if (needFirst) {
                    ++pixels;
                    needFirst = false;
                } else {
                    // A code not yet in the table stands for the previous
                    // string and its first pixel again.
                    pixels += code >= nextCode ? lengthOf(previous) + 1 : lengthOf(code);
                    if (nextCode < TableSize) {
                        lengths[nextCode] = std::min(lengthOf(previous) + 1, LongestWalk);
                        ++nextCode;
                        if (nextCode >= growAt && growAt < TableSize) {
                            growAt *= 2;
                            ++codeSize;
                        }
                    }
                }
                previous = code;
                if (pixels > limit)
                    return limit + 1;
            }
        }
    }
    return pixels;
}

qint64 inflatedBytes(const QList<QByteArrayView>& pieces, qint64 limit)
{
    z_stream stream{};
    if (inflateInit(&stream) != Z_OK)
        return 0;
    std::array<Bytef, 32 * 1024> scratch;
    qint64 total = 0;
    int status = Z_OK;
    for (const QByteArrayView piece : pieces) {
        // zlib counts in uInt; a PNG chunk is below 2^31 bytes.
        stream.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(piece.data()));
        stream.avail_in = uInt(piece.size());
        // A full scratch buffer may leave output pending inside zlib.
        do {
            stream.next_out = scratch.data();
            stream.avail_out = uInt(scratch.size());
            status = inflate(&stream, Z_NO_FLUSH);
            total += qint64(scratch.size() - stream.avail_out);
            if (total > limit) {
                inflateEnd(&stream);
                return limit + 1;
            }
            if (status == Z_BUF_ERROR) {
                status = Z_OK; // nothing more to do with this piece
                break;
            }
        } while (status == Z_OK && (stream.avail_in > 0 || stream.avail_out == 0));
        if (status != Z_OK)
            break; // the stream's end, or an error the decoder will meet at the same place
    }
    inflateEnd(&stream);
    return total;
}

} // namespace ExpansionCount
