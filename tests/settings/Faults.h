#pragma once

#include <string>

// The answers a file system gives where it lacks a call, given to a saving
// child process by a seccomp filter, so that every fallback of the save runs
// here whatever the machine mounts. 0: the call works.
struct TFaults {
    int Linkat = 0;
    int Fallocate = 0;
    int Exchange = 0;   // renameat2 with RENAME_EXCHANGE
    int NoReplace = 0;  // renameat2 with RENAME_NOREPLACE
    int Flock = 0;
    int OfdLocks = 0;   // fcntl F_OFD_SETLK and F_OFD_SETLKW
    // Calls every file system has, failing as a kill would stop the save
    // just before them.
    int Ftruncate = 0;
    int Rename = 0;     // rename, renameat, renameat2
    bool HideProc = false;  // an empty folder over /proc; needs root
};

// In a child process, before it gives up root. Empty when every fault is in
// place, else why not.
std::string ApplyFaults(const TFaults& faults);
