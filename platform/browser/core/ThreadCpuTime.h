#pragma once

#include <chrono>

#include <pthread.h>

// CPU time a thread has used. A budget counted this way does not run out
// because other programs keep the machine busy.
namespace ThreadCpuTime {

// The calling thread's.
std::chrono::nanoseconds now();
// Another running thread's, for tests and benchmarks that watch a worker.
std::chrono::nanoseconds of(pthread_t thread);

} // namespace ThreadCpuTime
