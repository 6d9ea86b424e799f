#pragma once

#include "SaveTable.h"

#include <span>

// Two objects on one settings file, created, saving and destroyed in the
// order a script gives; the later content never loses to a stale object.
struct TScript {
    const char* Name;
    bool FileAtStart;  // holding Position=0
    // "A+" creates object A (it loads), "A-" destroys it (it saves), "A5"
    // writes Position=5 through it; "E7": someone else writes the file with
    // Position=7 in place.
    const char* Steps;
    // Position in the file afterwards ("": an empty file) where copies take
    // the file's place, and where it is rewritten in place.
    const char* Replaced;
    const char* InPlace;
};

std::span<const TScript> Scripts();

// `secondName`: the file has another name too, so it is rewritten in place.
void RunScript(const TScript& script, const TWhere& where, bool secondName);
