#pragma once

#include <QByteArray>
#include <QImage>
#include <QList>
#include <QSize>
#include <QString>

#include <atomic>
#include <chrono>

// Turns the bytes of a picture from a server into finished frames. Only GIF,
// PNG and JPEG are taken, recognised from the bytes themselves, and each goes
// to its own decoder by name: which image plugins are installed changes
// nothing. Before decoding, the file is rebuilt from the parts that make the
// pixels, within the limits below, so the decoder's cost is bounded by them.
// Pure and thread-safe: meant to run on a worker thread.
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

    // The picture stripped down to what the decoder needs.
    struct Sanitised {
        Format format = Format::Unsupported;
        Failure failure = Failure::None;
        QByteArray bytes; // empty unless failure is None
        QSize size;       // the declared size (a GIF's canvas), invalid when unknown
        int frames = 0;   // image blocks kept (1 for PNG and JPEG)
        QList<int> delaysMs; // per frame of a GIF, as the file gives them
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
    // Chunks in a PNG; an encoder splits pixel data into a few dozen.
    static constexpr int MaximumPngChunks = 4096;
    // Scans in a JPEG: a progressive encoder uses about ten, and each scan
    // makes the decoder pass over the whole picture again (32 scans of a
    // busy 1024 x 1024 picture take about half a second).
    static constexpr int MaximumJpegScans = 32;
    // Bytes of the JPEG's tables and headers that reach the decoder (entropy
    // data excluded); real tables need a few KiB.
    static constexpr qsizetype MaximumJpegMarkerBytes = 64 * 1024;
    // What one frame's compressed data may make beyond what its pixels need
    // (LZW pixels of a GIF frame, inflated bytes of a PNG's rows). Encoders
    // make exactly what is needed; this spares a code that runs past the
    // last pixel, and is the most one LZW code can stand for.
    static constexpr qint64 ExpansionSlack = 4096;
    // Delays below this are what encoders write for "as fast as possible";
    // such frames are shown for FloorDelayMs instead, as browsers do.
    static constexpr int MinimumDelayMs = 20;
    static constexpr int FloorDelayMs = 100;

    // No limit on the CPU time of a decode.
    static constexpr std::chrono::nanoseconds NoBudget = std::chrono::nanoseconds::max();

    static Format formatOf(const QByteArray& data);
    static Sanitised sanitise(const QByteArray& data);
    // Sanitises and decodes. Stops when cancel becomes true or once the
    // calling thread has spent cpuBudget of CPU time on it, sanitising
    // included; the result is then TooCostly and no frames. The data is let
    // go of once sanitised: a caller that moves it in frees it then.
    static Picture decode(QByteArray data, const std::atomic_bool* cancel = nullptr, std::chrono::nanoseconds cpuBudget = NoBudget);
    // The decoding step alone, on what sanitise() gave, stopping as decode()
    // does once the calling thread's CPU time (ThreadCpuTime::now()) passes
    // cpuDeadline. The decoder pulls its input in small pieces and gets
    // nothing more once it must stop, so it stops within what one piece costs
    // (RationedDevice), whatever the bytes are.
    static Picture decodeSanitised(const Sanitised& sanitised, const std::atomic_bool* cancel, std::chrono::nanoseconds cpuDeadline);
};
