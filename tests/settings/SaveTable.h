#pragma once

#include "Faults.h"
#include "SaveScene.h"

#include <filesystem>
#include <functional>
#include <optional>
#include <ostream>
#include <span>
#include <string>

// Where a table of saves runs: the folder its scenes are made in, the faults
// the saver meets there, and so which way its saves can go.
struct TWhere {
    std::string Name = "the temporary folder";
    std::filesystem::path Parent = std::filesystem::temp_directory_path();
    TFaults Faults = {};
    // New files belong to the server's user (sshfs), so that only root's
    // copy can get the file's owner and take its place.
    bool ServerOwnsNewFiles = false;
    // The saver's copy names tell its machine as the tests' names do (the
    // process-id namespace is read from /proc).
    bool SameMachineTag = true;
};

// Test names and failures show it by name.
inline void PrintTo(const TWhere& where, std::ostream* out) { *out << where.Name; }

// Replaced: a copy takes the file's place, except on a file system where
// `TWhere::ServerOwnsNewFiles` for a saver other than root, which rewrites
// the file in place.
enum class TRoute { Any, Replaced, InPlace };

// One save by the saver: it loads the settings, the case may then change
// the folder (as another user would), and the save writes Position=42.
struct TSaveCase {
    const char* Name;
    bool NeedsRoot;  // plants files of other users or mounts a file system
    std::function<void(TScene&)> Plant;
    std::function<void(TScene&)> BetweenLoadAndSave = {};
    std::optional<mode_t> SavedMode = {};  // the target's mode afterwards; unset: as before
    TRoute Route = TRoute::Any;
    bool ClearAttributes = true;
    off_t FileSizeLimit = 0;  // RLIMIT_FSIZE of the saver; 0: none
    bool SaverIsRoot = false;
    const char* Removed = nullptr;  // the one entry the save removes
    const char* Created = nullptr;  // the one entry the save makes, a new settings file
    std::string SavedBytes = {};    // what the target holds afterwards; empty: Position=42 alone
};

void RunSaveCase(const TSaveCase& c, const TWhere& where = {});

// Whose files a save touches: only the one it loaded.
std::span<const TSaveCase> NeighbourCases();
// Copies that killed saves left, and names that only look like them.
std::span<const TSaveCase> CleanUpCases();
// Where no file was loaded: created only while the name is free.
std::span<const TSaveCase> NewFileCases();
// On a small file system filled to its last block.
std::span<const TSaveCase> FullDiskCases();
