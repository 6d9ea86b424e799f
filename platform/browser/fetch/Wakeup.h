#pragma once

#include <condition_variable>
#include <memory>
#include <mutex>

// What a get() waiting for work on another thread sleeps on: the work's end
// and the fetcher's wake() both notify it. Shared with that work, which may
// outlive the fetcher.
struct Wakeup {
    std::mutex mutex;
    std::condition_variable changed;

    void notify()
    {
        // Taken so that a waiter between its check and its sleep misses nothing.
        { std::lock_guard<std::mutex> lock(mutex); }
        changed.notify_all();
    }
};

using SharedWakeup = std::shared_ptr<Wakeup>;
