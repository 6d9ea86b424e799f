#pragma once

#include <QtGlobal>

#include <ctime>

// The calling thread's own processor time: unlike the wall clock, not
// stretched when other processes keep the machine busy.
inline qint64 threadCpuMs()
{
    timespec now{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
    return qint64(now.tv_sec) * 1000 + now.tv_nsec / 1000000;
}
