/*
 * Reads a thread's CPU clock through POSIX calls, for the calling thread or a given one; a clock
 * that cannot be read gives zero.
 */
#include "ThreadCpuTime.h"

#include <ctime>

namespace ThreadCpuTime {

namespace {

std::chrono::nanoseconds read(clockid_t clock)
{
    timespec time{};
    if (clock_gettime(clock, &time) != 0)
        return {};
    return std::chrono::seconds(time.tv_sec) + std::chrono::nanoseconds(time.tv_nsec);
}

} // namespace

std::chrono::nanoseconds now()
{
    return read(CLOCK_THREAD_CPUTIME_ID);
}

std::chrono::nanoseconds of(pthread_t thread)
{
    clockid_t clock{};
    if (pthread_getcpuclockid(thread, &clock) != 0)
        return {};
    return read(clock);
}

} // namespace ThreadCpuTime
