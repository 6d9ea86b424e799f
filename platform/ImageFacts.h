#pragma once

#include <QByteArray>
#include <QSize>

// What an image file says about itself before anything is decoded: its
// largest declared size and whether it reaches its end mark. Known for GIF,
// PNG and JPEG from their own structure; for other formats the size is
// Qt's reading of the header and the file counts as whole.
struct ImageFacts {
    QSize size;        // invalid when the header does not tell
    int frames = 1;    // more than one for an animated GIF
    bool whole = true; // false when the data stops before the format's end
    bool damaged = false; // a block that the format does not have

    // Walks the file's blocks once, without decoding any pixels.
    static ImageFacts of(const QByteArray& data);
};
