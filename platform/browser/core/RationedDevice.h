#pragma once

#include <QByteArray>
#include <QIODevice>

#include <atomic>
#include <chrono>

// Hands a decoder its input in small pieces, and nothing more once the
// decode is cancelled or the thread reading has used up its CPU time. The
// decoders pull their input piece by piece as they go, so a decode that
// must stop does so at its next read, whatever it makes of the data. Not a
// QBuffer on purpose: some decoders read a QBuffer's memory directly.
class RationedDevice : public QIODevice {
    Q_OBJECT
public:
    // Small enough that what a decoder does with one piece takes
    // milliseconds, large enough that asking costs nothing.
    static constexpr qint64 SmallPiece = 512;

    // cpuDeadline: the reading thread's CPU time (ThreadCpuTime::now())
    // past which it hands out nothing more. largestPiece: at most this many
    // bytes per read, for a decoder that takes a short read for what it is;
    // 0 hands out what is asked, for one that does not (Qt's PNG reader).
    RationedDevice(const QByteArray& data, const std::atomic_bool* cancel, std::chrono::nanoseconds cpuDeadline,
                   qint64 largestPiece, QObject* parent = nullptr);

    // Whether the device refused to go on; what the decoder made is then not the picture.
    bool stopped() const { return m_stopped; }

    bool seek(qint64 position) override;
    qint64 size() const override;

protected:
    qint64 readData(char* data, qint64 maxSize) override;
    qint64 writeData(const char* data, qint64 maxSize) override;

private:
    const QByteArray m_data;
    const std::atomic_bool* m_cancel;
    const std::chrono::nanoseconds m_cpuDeadline;
    const qint64 m_largestPiece;
    qint64 m_at = 0;
    bool m_stopped = false;
};
