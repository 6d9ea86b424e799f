/*
 * Resolves a host with one detached thread per address family and gathers both results in a shared
 * Pending. run() starts the threads, then sleeps on the wakeup until both families have answered,
 * the grace or the deadline has passed, or the lookup is cancelled. decide() then merges whatever
 * has arrived. The threads hold their own references to Pending and the wakeup, so they can finish
 * after run() has returned.
 */
#include "NameLookup.h"

#include <netdb.h>
#include <sys/socket.h>

#include <optional>
#include <system_error>
#include <thread>

namespace NameLookup {

namespace {

std::atomic_int liveThreads{0};

struct FamilyAnswer {
    int error = 0; // getaddrinfo's, 0 when found
    QByteArrayList addresses;
};

// Guarded by the wakeup's mutex.
struct Pending {
    // Unset means no answer yet, which differs from an answer that carries an error.
    std::optional<FamilyAnswer> ipv4;
    std::optional<FamilyAnswer> ipv6;
};

FamilyAnswer lookUp(const QByteArray& host, int family)
{
    addrinfo hints {};
    hints.ai_family = family;
    hints.ai_socktype = SOCK_STREAM;
    addrinfo* found = nullptr;
    FamilyAnswer answer;
    answer.error = ::getaddrinfo(host.constData(), nullptr, &hints, &found);
    // The resolver's list is bounded by its answer's size; keep a few.
    int kept = 0;
    for (addrinfo* entry = found; entry && kept < 16; entry = entry->ai_next) {
        char text[NI_MAXHOST];
        // Turns the address into numeric text without asking a name server. Repeated addresses are
        // dropped and don't count towards the limit.
        if (::getnameinfo(entry->ai_addr, entry->ai_addrlen, text, sizeof text, nullptr, 0, NI_NUMERICHOST) == 0
            && !answer.addresses.contains(QByteArray(text))) {
            answer.addresses.append(QByteArray(text));
            ++kept;
        }
    }
    if (found)
        ::freeaddrinfo(found);
    return answer;
}

bool start(const QByteArray& host, int family, const std::shared_ptr<Pending>& pending, const SharedWakeup& wakeup)
{
    // Adding first reserves the place atomically, so two callers can't both take the last one.
    // With 16 alive, fetch_add returns 16 and the reservation is given back.
    if (liveThreads.fetch_add(1) >= MaximumThreads) {
        liveThreads.fetch_sub(1);
        return false;
    }
    try {
        // Everything is captured by value because the caller may be gone before getaddrinfo
        // returns.
        std::thread([host, family, pending, wakeup] {
            FamilyAnswer answer = lookUp(host, family);
            {
                std::lock_guard<std::mutex> lock(wakeup->mutex);
                (family == AF_INET ? pending->ipv4 : pending->ipv6) = std::move(answer);
            }
            wakeup->changed.notify_all();
            liveThreads.fetch_sub(1);
        }).detach();
    } catch (const std::system_error&) {
        liveThreads.fetch_sub(1);
        return false;
    }
    return true;
}

bool saysNoSuchName(const std::optional<FamilyAnswer>& answer)
{
    return answer && (answer->error == EAI_NONAME || answer->error == EAI_NODATA);
}

// Called with the wakeup's mutex held. Addresses from one family outweigh an error from the other;
// with no addresses, a single "no such name" is enough for NotFound, even if the other family is
// still silent.
Answer decide(const Pending& pending)
{
    Answer answer;
    for (const std::optional<FamilyAnswer>* family : {&pending.ipv6, &pending.ipv4}) {
        if (*family)
            answer.addresses += (*family)->addresses;
    }
    if (!answer.addresses.isEmpty())
        answer.result = Result::Found;
    else if (saysNoSuchName(pending.ipv4) || saysNoSuchName(pending.ipv6))
        answer.result = Result::NotFound;
    else
        answer.result = Result::NotAnswering;
    return answer;
}

} // namespace

Answer run(const QByteArray& host, std::chrono::steady_clock::time_point deadline, const std::atomic_bool& cancelled,
           const SharedWakeup& wakeup)
{
    auto pending = std::make_shared<Pending>();
    const bool ipv4 = start(host, AF_INET, pending, wakeup);
    const bool ipv6 = start(host, AF_INET6, pending, wakeup);
    std::unique_lock<std::mutex> lock(wakeup->mutex);
    // A family whose thread could not start counts as answered, so the loop doesn't wait for it.
    // EAI_AGAIN keeps it from being taken for a missing name.
    if (!ipv4)
        pending->ipv4 = FamilyAnswer{EAI_AGAIN, {}};
    if (!ipv6)
        pending->ipv6 = FamilyAnswer{EAI_AGAIN, {}};
    std::optional<std::chrono::steady_clock::time_point> graceEnds;
    for (;;) {
        if (cancelled.load())
            return {Result::Cancelled, {}};
        if (pending->ipv4 && pending->ipv6)
            return decide(*pending);
        const auto now = std::chrono::steady_clock::now();
        // Set once, so later wakeups don't extend the grace. The deadline still caps it: with 100
        // ms left, the second family gets 100 ms, not 250.
        if (!graceEnds && (pending->ipv4 || pending->ipv6))
            graceEnds = now + SecondFamilyGrace;
        const auto until = graceEnds ? std::min(deadline, *graceEnds) : deadline;
        if (now >= until)
            return decide(*pending);
        wakeup->changed.wait_until(lock, until);
    }
}

} // namespace NameLookup
