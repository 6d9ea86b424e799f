#pragma once

#include "PictureDecoder.h"

#include <QByteArray>
#include <QObject>

#include <chrono>
#include <memory>

// Decodes pictures on a thread of its own, one at a time, and only the one
// asked for last: a new request drops the one still waiting, whose data goes
// at once, and cancels the one running, which stops within milliseconds
// (PictureDecoder::decode). Nothing waits for the thread: when this object
// goes, the thread stops what it decodes and ends by itself. At exit the
// application waits at most ExitWaitMs for such threads to end, so that none
// runs while the libraries it uses are torn down.
class PictureDecodeThread : public QObject {
    Q_OBJECT
public:
    static constexpr int ExitWaitMs = 500;

    explicit PictureDecodeThread(QObject* parent = nullptr);
    ~PictureDecodeThread() override;

    // Decodes data next, within cpuBudget of the thread's CPU time.
    // finished() follows, from the event loop, unless decode() or cancel()
    // comes first.
    void decode(QByteArray data, std::chrono::nanoseconds cpuBudget);
    // Drops the decode waiting and cancels the one running; no finished() follows for either.
    void cancel();

    // For tests and benchmarks: decode threads of any owner that have not
    // yet ended, and those of them decoding right now.
    static int threadsAlive();
    static int decodesRunning();

signals:
    void finished(const PictureDecoder::Picture& picture);

private:
    struct Shared;
    void deliver(quint64 request, const PictureDecoder::Picture& picture);

    std::shared_ptr<Shared> m_shared;
    quint64 m_request = 0; // the latest decode() or cancel()
};
