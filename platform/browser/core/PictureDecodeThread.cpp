#include "PictureDecodeThread.h"

#include <QCoreApplication>
#include <QPointer>

#include <condition_variable>
#include <mutex>
#include <optional>
#include <thread>

namespace {

// Every decode thread of the process, so that the application's end can
// wait for the few milliseconds a cancelled one needs to stop. Never
// destroyed: a thread that outlives the wait still finds it intact.
struct Threads {
    std::mutex mutex;
    std::condition_variable ended;
    int alive = 0;
    int decoding = 0;
    QPointer<QCoreApplication> exitWatched;
};

Threads& threads()
{
    static auto* all = new Threads;
    return *all;
}

void waitForThreadsAtExit()
{
    Threads& all = threads();
    std::unique_lock lock(all.mutex);
    all.ended.wait_for(lock, std::chrono::milliseconds(PictureDecodeThread::ExitWaitMs), [&all] { return all.alive == 0; });
}

// Called with the mutex held, as a thread starts.
void watchExit(Threads& all)
{
    QCoreApplication* application = QCoreApplication::instance();
    if (application && all.exitWatched != application) {
        all.exitWatched = application;
        qAddPostRoutine(waitForThreadsAtExit);
    }
}

} // namespace

struct PictureDecodeThread::Shared {
    struct Request {
        QByteArray data;
        std::chrono::nanoseconds cpuBudget;
        quint64 number;
    };

    std::mutex mutex;
    std::condition_variable wake;
    std::optional<Request> waiting;
    std::shared_ptr<std::atomic_bool> runningCancel; // of the decode running now
    PictureDecodeThread* owner = nullptr;             // null once the owner is gone
    bool started = false;

    void run();
};

void PictureDecodeThread::Shared::run()
{
    for (;;) {
        Request request;
        std::shared_ptr<std::atomic_bool> cancel = std::make_shared<std::atomic_bool>(false);
        {
            std::unique_lock lock(mutex);
            wake.wait(lock, [this] { return !owner || waiting; });
            if (!owner)
                return;
            request = std::move(*waiting);
            waiting.reset();
            runningCancel = cancel;
        }
        {
            std::lock_guard count(threads().mutex);
            ++threads().decoding;
        }
        PictureDecoder::Picture picture = PictureDecoder::decode(std::move(request.data), cancel.get(), request.cpuBudget);
        {
            std::lock_guard count(threads().mutex);
            --threads().decoding;
        }
        std::lock_guard lock(mutex);
        runningCancel.reset();
        // The owner clears itself under this mutex before it goes, so it is
        // alive while the result is posted; a result posted to an object
        // deleted before it arrives is dropped by Qt.
        if (owner && !cancel->load()) {
            QMetaObject::invokeMethod(
                owner, [owner = owner, number = request.number, picture = std::move(picture)] { owner->deliver(number, picture); },
                Qt::QueuedConnection);
        }
    }
}

PictureDecodeThread::PictureDecodeThread(QObject* parent)
    : QObject(parent)
    , m_shared(std::make_shared<Shared>())
{
    m_shared->owner = this;
}

PictureDecodeThread::~PictureDecodeThread()
{
    {
        std::lock_guard lock(m_shared->mutex);
        m_shared->owner = nullptr;
        m_shared->waiting.reset();
        if (m_shared->runningCancel)
            m_shared->runningCancel->store(true);
    }
    m_shared->wake.notify_all();
}

void PictureDecodeThread::decode(QByteArray data, std::chrono::nanoseconds cpuBudget)
{
    const quint64 number = ++m_request;
    bool start = false;
    {
        std::lock_guard lock(m_shared->mutex);
        // A request replaced while it waits is freed here and now.
        m_shared->waiting = Shared::Request{std::move(data), cpuBudget, number};
        if (m_shared->runningCancel)
            m_shared->runningCancel->store(true);
        start = !std::exchange(m_shared->started, true);
    }
    m_shared->wake.notify_all();
    if (!start)
        return;
    {
        Threads& all = threads();
        std::lock_guard lock(all.mutex);
        ++all.alive;
        watchExit(all);
    }
    std::thread([shared = m_shared]() mutable {
        shared->run();
        shared.reset();
        Threads& all = threads();
        std::lock_guard lock(all.mutex);
        --all.alive;
        all.ended.notify_all();
    }).detach();
}

void PictureDecodeThread::cancel()
{
    ++m_request;
    {
        std::lock_guard lock(m_shared->mutex);
        m_shared->waiting.reset();
        if (m_shared->runningCancel)
            m_shared->runningCancel->store(true);
    }
}

int PictureDecodeThread::threadsAlive()
{
    std::lock_guard lock(threads().mutex);
    return threads().alive;
}

int PictureDecodeThread::decodesRunning()
{
    std::lock_guard lock(threads().mutex);
    return threads().decoding;
}

void PictureDecodeThread::deliver(quint64 request, const PictureDecoder::Picture& picture)
{
    if (request == m_request)
        emit finished(picture);
}
