#pragma once

#include <QtGlobal>

// This process's memory as /proc/self/status tells it, in KiB; -1 where the
// file or the line is missing.
struct ProcessMemory {
    qint64 residentKiB = -1; // VmRSS
    qint64 peakKiB = -1;     // VmHWM

    static ProcessMemory now();
};
