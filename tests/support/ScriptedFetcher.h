#pragma once

#include "HttpFetcher.h"

#include <QList>

#include <condition_variable>
#include <memory>
#include <mutex>
#include <optional>

// One answer of a script: what the server sends, or how the transfer fails.
struct ScriptedAnswer {
    int status = 200;
    HttpHeaderList headers;
    QByteArray body;
    HttpAnswer::Outcome outcome = HttpAnswer::Outcome::Complete;
    HttpAnswer::TlsProblem tlsProblem = HttpAnswer::TlsProblem::None;
    // The transfer never ends by itself: only the cancel flag ends it.
    bool hang = false;
    // The transfer heeds no cancel flag: it waits for FetchScript::release(),
    // then gives this answer.
    bool stuck = false;
};

// The answers a fetcher gives, in order, and the requests it was sent.
// Shared between a test and the fetcher a loader's thread owns.
struct FetchScript {
    std::mutex mutex;
    std::condition_variable changed;
    QList<ScriptedAnswer> answers;
    std::optional<ScriptedAnswer> otherwise; // once the answers are used up
    QList<HttpRequest> requests;
    int hanging = 0; // transfers waiting for their cancel flag or release right now
    bool released = false;

    explicit FetchScript(QList<ScriptedAnswer> script = {}) : answers(std::move(script)) {}

    void add(const ScriptedAnswer& answer)
    {
        const std::lock_guard lock(mutex);
        answers.append(answer);
    }
    void answerAlways(const ScriptedAnswer& answer)
    {
        const std::lock_guard lock(mutex);
        otherwise = answer;
    }
    void release()
    {
        const std::lock_guard lock(mutex);
        released = true;
        changed.notify_all();
    }
    QList<HttpRequest> sent()
    {
        const std::lock_guard lock(mutex);
        return requests;
    }
    int waiting()
    {
        const std::lock_guard lock(mutex);
        return hanging;
    }
};

// An HttpFetcher that answers from a script instead of the network. With
// no answer left and none to repeat, the server is unreachable.
class ScriptedFetcher : public HttpFetcher {
public:
    explicit ScriptedFetcher(std::shared_ptr<FetchScript> script) : m_script(std::move(script)) {}

    HttpAnswer get(const HttpRequest& request, const std::atomic_bool& cancelled) override
    {
        std::unique_lock lock(m_script->mutex);
        m_script->requests.append(request);
        HttpAnswer answer;
        if (m_script->answers.isEmpty() && !m_script->otherwise)
            return answer;
        const ScriptedAnswer next = m_script->answers.isEmpty() ? *m_script->otherwise : m_script->answers.takeFirst();
        if (next.hang) {
            ++m_script->hanging;
            m_script->changed.wait(lock, [&cancelled] { return cancelled.load(); });
            --m_script->hanging;
            answer.outcome = HttpAnswer::Outcome::Cancelled;
            return answer;
        }
        if (next.stuck) {
            ++m_script->hanging;
            m_script->changed.wait(lock, [this] { return m_script->released; });
            --m_script->hanging;
        }
        answer.outcome = next.outcome;
        answer.tlsProblem = next.tlsProblem;
        answer.status = next.status;
        answer.headers = next.headers;
        answer.body = next.body;
        return answer;
    }

    void wake() override
    {
        // Under the mutex, so that a transfer that is about to wait cannot miss it.
        const std::lock_guard lock(m_script->mutex);
        m_script->changed.notify_all();
    }

private:
    std::shared_ptr<FetchScript> m_script;
};
