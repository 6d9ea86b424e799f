/*
 * Runs every libproxy call on one detached thread and lets the caller give up on it. forUrl() puts
 * a shared Question on the Asker's queue and sleeps on the caller's wakeup; serve() pops questions
 * in order, stores the chosen proxy under that wakeup's mutex and notifies. The question is held
 * by shared pointer, so either side may finish first. The queue's mutex and a wakeup's mutex are
 * never held together.
 */
#include "DesktopProxy.h"

#include "ProxyChoice.h"

#include <proxy.h>

#include <deque>
#include <system_error>
#include <thread>

namespace DesktopProxy {

namespace {

struct Question {
    QByteArray url;
    SharedWakeup wakeup;
    std::atomic_bool abandoned{false};
    // Unset means still unanswered; set but empty is a real answer, meaning directly.
    std::optional<QByteArray> proxy; // guarded by wakeup's mutex
};

// The one thread that talks to libproxy, and the questions waiting for it.
// Never destroyed: the thread may still be inside a script at exit.
struct Asker {
    std::mutex mutex;
    std::condition_variable queued;
    std::deque<std::shared_ptr<Question>> questions;
    bool started = false;

    void serve()
    {
        pxProxyFactory* factory = px_proxy_factory_new();
        for (;;) {
            std::shared_ptr<Question> question;
            {
                std::unique_lock<std::mutex> lock(mutex);
                queued.wait(lock, [this] { return !questions.empty(); });
                question = std::move(questions.front());
                questions.pop_front();
            }
            // The lock is already released here, so ask() can still queue or refuse questions
            // while libproxy is busy.
            if (question->abandoned.load())
                continue;
            QByteArrayList answers;
            // Without a factory the list stays empty, and firstUsable() turns that into a direct
            // connection.
            if (char** proxies = factory ? px_proxy_factory_get_proxies(factory, question->url.constData()) : nullptr) {
                for (char** proxy = proxies; *proxy; ++proxy)
                    answers.append(QByteArray(*proxy));
                px_proxy_factory_free_proxies(proxies);
            }
            {
                std::lock_guard<std::mutex> lock(question->wakeup->mutex);
                question->proxy = ProxyChoice::firstUsable(answers);
            }
            question->wakeup->changed.notify_all();
        }
    }

    bool ask(const std::shared_ptr<Question>& question)
    {
        std::lock_guard<std::mutex> lock(mutex);
        // Questions abandoned while a hung one holds the thread make room.
        std::erase_if(questions, [](const std::shared_ptr<Question>& waiting) { return waiting->abandoned.load(); });
        // The question being served has already left the queue, so four may wait besides it.
        if (questions.size() >= size_t(MaximumWaiting))
            return false;
        if (!started) {
            try {
                std::thread([this] { serve(); }).detach();
            } catch (const std::system_error&) {
                return false;
            }
            // Set only once the thread exists, so a failed start is tried again by the next
            // question.
            started = true;
        }
        questions.push_back(question);
        queued.notify_one();
        return true;
    }
};

Asker& asker()
{
    static Asker* const instance = new Asker;
    return *instance;
}

} // namespace

Answer forUrl(const QByteArray& url, std::chrono::steady_clock::time_point deadline, const std::atomic_bool& cancelled,
              const SharedWakeup& wakeup)
{
    auto question = std::make_shared<Question>();
    question->url = url;
    question->wakeup = wakeup;
    if (!asker().ask(question))
        return {Result::NotAnswering, {}};
    std::unique_lock<std::mutex> lock(wakeup->mutex);
    for (;;) {
        // Tested before cancel and deadline, so an answer that is already there wins over both.
        if (question->proxy)
            return {Result::Answered, *question->proxy};
        if (cancelled.load() || std::chrono::steady_clock::now() >= deadline) {
            question->abandoned = true;
            return {cancelled.load() ? Result::Cancelled : Result::NotAnswering, {}};
        }
        // Any notification on the shared wakeup, or a spurious one, ends this wait; the loop then
        // tests everything again.
        wakeup->changed.wait_until(lock, deadline);
    }
}

} // namespace DesktopProxy
