#pragma once

#include "Wakeup.h"

#include <QByteArray>

#include <atomic>
#include <chrono>
#include <optional>

// The proxy the desktop's settings give for a URL (GNOME's or KDE's, manual
// or a PAC script), through libproxy. libproxy is not safe to call from two
// threads and a PAC script may never end, so every question goes to one
// thread of its own that no load waits for: a question is abandoned at the
// deadline or on cancel, and at most MaximumWaiting wait behind a hung one.
namespace DesktopProxy {

inline constexpr int MaximumWaiting = 4;

enum class Result { Answered, NotAnswering, Cancelled };

struct Answer {
    Result result = Result::NotAnswering;
    QByteArray proxy; // as libcurl takes it; empty: directly
};

Answer forUrl(const QByteArray& url, std::chrono::steady_clock::time_point deadline, const std::atomic_bool& cancelled,
              const SharedWakeup& wakeup);

} // namespace DesktopProxy
