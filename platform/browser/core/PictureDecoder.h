#pragma once

#include <QByteArray>
#include <QImage>
#include <QList>

#include <atomic>
#include <chrono>

// Turns the bytes of a picture from a server into finished frames. Only GIF,
// PNG and JPEG are taken, recognised from the bytes themselves, and each goes
// to its own decoder by name: which image plugins are installed changes
// nothing. Before decoding, the file's blocks are walked to its end mark, so
// that a cut file is told as such and a size past the limits below is
// refused before anything is allocated; PNG and JPEG files are rebuilt from
// the parts that make the pixels, as their decoders keep the text and
// profiles they meet in memory. The decode itself is bounded by its CPU
// budget. Pure and thread-safe: meant to run on a worker thread.
class PictureDecoder {
public:
    enum class Format { Unsupported, Gif, Png, Jpeg };

    enum class Failure {
        None,
        Unsupported, // not GIF, PNG or JPEG
        TooCostly,   // more work than a picture the view shows needs, or past the time budget
        TooLarge,    // more pixels than the limits allow
        Incomplete,  // the data stops before the format's end mark
        Damaged,     // the structure is broken or the decoder refuses it
    };

    struct Frame {
        QImage image;    // Format_ARGB32_Premultiplied, ready to paint
        int delayMs = 0; // how long it stays before the next one; 0 for a still picture
    };

    struct Picture {
        Failure failure = Failure::None;
        QList<Frame> frames; // empty unless failure is None
    };

    // A picture is at most this many pixels wide times high. A picture made
    // for a view of a few hundred pixels is far below; the cap stays where
    // it was when decoding ran on the GUI thread, because moving the decode
    // off that thread removes the stall but not the memory each frame costs.
    static constexpr qint64 MaximumPixels = 1024 * 1024;
    // All frames of an animation together, kept decoded for the whole time
    // it is shown: 4 full-size frames, 16 MiB.
    static constexpr qint64 MaximumTotalPixels = 4 * MaximumPixels;
    // Frames of an animation; each costs a decode and a timer step.
    static constexpr int MaximumFrames = 256;
    // Delays below this are what encoders write for "as fast as possible";
    // such frames are shown for FloorDelayMs instead, as browsers do.
    static constexpr int MinimumDelayMs = 20;
    static constexpr int FloorDelayMs = 100;

    // No limit on the CPU time of a decode.
    static constexpr std::chrono::nanoseconds NoBudget = std::chrono::nanoseconds::max();

    static Format formatOf(const QByteArray& data);
    // Stops when cancel becomes true or once the calling thread has spent
    // cpuBudget of CPU time on this call, counted from its start; the result
    // is then TooCostly and no frames. The decoder pulls its input in small
    // pieces and gets nothing more once it must stop (RationedDevice), so it
    // stops within what one piece costs, whatever the bytes are. The data is
    // let go of once walked: a caller that moves it in frees it then.
    static Picture decode(QByteArray data, const std::atomic_bool* cancel = nullptr, std::chrono::nanoseconds cpuBudget = NoBudget);
};
