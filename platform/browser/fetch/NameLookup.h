#pragma once

#include "Wakeup.h"

#include <QByteArray>
#include <QByteArrayList>

#include <atomic>
#include <chrono>

// A name looked up for libcurl before it connects, so that no transfer ever
// waits on a resolver: IPv4 and IPv6 are asked separately, each on a thread
// of its own that nobody waits for, and the first family to answer gives the
// other a short grace, then the transfer goes on with what has come. A
// resolver that drops one family's questions costs that grace, not its
// own time-outs; a newer press, Offline and the end of the program go on at
// once whatever the resolver does.
namespace NameLookup {

enum class Result { Found, NotFound, NotAnswering, Cancelled };

struct Answer {
    Result result = Result::NotAnswering;
    QByteArrayList addresses; // numeric, IPv6 first as the system orders them
};

// Lookup threads alive at once, hung ones included; past this a lookup fails
// as not answering until some end (each ends with the resolver's own time-out).
inline constexpr int MaximumThreads = 16;
// How long the second family may take once the first has answered.
inline constexpr std::chrono::milliseconds SecondFamilyGrace{250};

Answer run(const QByteArray& host, std::chrono::steady_clock::time_point deadline, const std::atomic_bool& cancelled,
           const SharedWakeup& wakeup);

} // namespace NameLookup
