#include "MountedFileSystem.h"
#include "MyIniFiles.h"
#include "SaveScene.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <random>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include <sys/wait.h>
#include <unistd.h>

namespace {

// Where the saving process works: its folder, and so the way its saves go.
struct TKillScene {
    const char* Name;
    mode_t FolderMode;
    bool RootsFolder;  // the folder belongs to root (where the tests run as root)
    bool SecondName;   // a hard link besides the settings file
    bool FileAtStart;  // else every save makes a new file
    bool WrittenInPlace;  // the content reaches the settings file by its own writes
    // In a sticky folder of someone else, only where a file without a name
    // shows that new files are the saver's (not on FUSE) is a copy renamed.
    bool StickyOfOthers = false;
};

const TKillScene Scenes[] = {
    {"copy renamed, own folder", 0755, false, false, true, false},
    {"copy renamed, sticky folder", 01777, true, false, true, false, true},
    {"in place, second name", 0755, false, true, true, true},
    {"in place, folder the user may not write", 0555, false, false, true, true},
    {"in place, folder others may write", 0777, false, false, true, true},
    {"new file renamed, own folder", 0755, false, false, false, false},
    {"new file under its name, folder others may write", 0777, false, false, false, true},
};

// The file systems the save tables mount, and the temporary folder.
struct TPlaceKind {
    const char* Name;
    bool Fuse;
};

const TPlaceKind Places[] = {{"", false}, {"ext4", false}, {"bindfs", true}, {"ntfs-3g", true}, {"exfat", true}, {"sshfs", true}};

void PrintTo(const TPlaceKind& place, std::ostream* out) { *out << (*place.Name ? place.Name : "tmp"); }

std::string Content(const std::string& value) { return "[S]\r\nv=" + value + "\r\n"; }

struct TTally {
    int Kills = 0, Changes = 0, ZeroTails = 0, Torn = 0, MostLeftovers = 0;
};

// The saver loads, then saves `second` and `third` by turns until killed.
[[noreturn]] void SaveForever(const std::string& path, const std::string& second, const std::string& third,
                              int saves = -1)
{
    ::umask(022);
    if (!BecomeSaver())
        ::_exit(2);
    TIniFile ini(path);
    for (int i = 0; saves < 0 || i < saves; ++i)
        ini.WriteString("S", "v", i % 2 ? third : second);
    ::_exit(0);
}

// Kills a saving process at random moments, `kills` times, and looks at
// the file after each: what a load reads (up to the first NUL) is one
// whole content and nothing but zeros may follow it. `strict`: a torn file
// fails the test, else it is counted. At most one copy of a killed save is
// left beside the file, as the next save removes the older ones.
TTally KillSaves(TScene& scene, const TKillScene& kind, const std::string& first, const std::string& second,
                 const std::string& third, int kills, bool strict, const std::string& where, bool fuse)
{
    // Where new files get the server's user (sshfs), a save learns that
    // owner from its own copy and only then removes leftovers of it, so
    // kills in between leave one copy each until a save gets that far.
    const std::size_t mostLeft = where == "sshfs" ? kills : 1;
    const std::string path = scene.Path("home/Tallovex.ini");
    std::set<std::string> whole = {Content(second), Content(third)};
    whole.insert(kind.FileAtStart ? Content(first) : "");
    const auto start = [&] {
        if (kind.FileAtStart)
            WriteBytes(path, Content(first));
        else
            ::unlink(path.c_str());
    };
    start();
    // Kill moments spread over a few saves' time, however fast the disk is.
    const auto began = std::chrono::steady_clock::now();
    pid_t child = ::fork();
    if (child == 0)
        SaveForever(path, second, third, 2);
    ::waitpid(child, nullptr, 0);
    const auto saveTime = std::chrono::duration_cast<std::chrono::microseconds>(std::chrono::steady_clock::now() - began);
    const int longestDelay = static_cast<int>(std::clamp<long long>(2 * saveTime.count() + 500, 1000, 50000));
    start();

    const unsigned seed = std::random_device{}();
    std::mt19937 random(seed);
    std::uniform_int_distribution<int> delayMicroseconds(0, longestDelay);
    TTally tally;
    std::string last = kind.FileAtStart ? Content(first) : "";
    for (; tally.Kills < kills; ++tally.Kills) {
        child = ::fork();
        if (child < 0) {
            ADD_FAILURE() << "no fork";
            break;
        }
        if (child == 0)
            SaveForever(path, second, third);
        std::this_thread::sleep_for(std::chrono::microseconds(delayMicroseconds(random)));
        ::kill(child, SIGKILL);
        int status = 0;
        ::waitpid(child, &status, 0);

        const std::string bytes = ReadBytes(path).value_or("");
        const std::string loaded = bytes.substr(0, bytes.find('\0'));
        const bool zerosOnly = bytes.find_first_not_of('\0', loaded.size()) == std::string::npos;
        const bool ok = whole.contains(loaded) && zerosOnly;
        if (strict) {
            EXPECT_TRUE(ok) << kind.Name << " on " << where << ", kill " << tally.Kills << " (seed " << seed
                            << "): the file holds " << bytes.size() << " bytes, " << loaded.size()
                            << " before the first zero";
        }
        tally.Torn += !ok;
        tally.ZeroTails += loaded.size() != bytes.size();
        tally.Changes += loaded != last;
        last = loaded;
        // FUSE keeps each name's length apart for a while, so the second
        // name is read back only where the kernel knows both are one file.
        if (kind.SecondName && !fuse) {
            const std::string other = ReadBytes(scene.Path("home/zweitname.ini")).value_or("");
            EXPECT_EQ(other, bytes) << "the second name differs";
        }
        // The next save removes what this one left; nothing is cleared here.
        std::vector<std::string> left = Entries(scene.Path("home"));
        std::erase_if(left, [](const std::string& name) { return name == "Tallovex.ini" || name == "zweitname.ini"; });
        tally.MostLeftovers = std::max(tally.MostLeftovers, static_cast<int>(left.size()));
        EXPECT_LE(left.size(), mostLeft) << kind.Name << " on " << where << ", kill " << tally.Kills << ": "
                                   << left.front() << " and " << left.size() - 1 << " more";
        if (!kind.FileAtStart) {
            start();
            last.clear();
        }
    }
    // A save that writes and runs to its end leaves no copy at all.
    child = ::fork();
    if (child == 0)
        SaveForever(path, first + "z", first + "z", 1);
    ::waitpid(child, nullptr, 0);
    std::vector<std::string> left = Entries(scene.Path("home"));
    std::erase_if(left, [](const std::string& name) { return name == "Tallovex.ini" || name == "zweitname.ini"; });
    EXPECT_TRUE(left.empty()) << kind.Name << " on " << where << ": " << left.size() << " copies after a whole save";
    std::printf("%-50s %-8s %6zu bytes: %3d kills within %5d us (seed %u), changed %3d times, "
                "zero tail %2d, torn %2d, at most %d copy left\n",
                kind.Name, where.c_str(), Content(second).size(), tally.Kills, longestDelay, seed, tally.Changes,
                tally.ZeroTails, tally.Torn, tally.MostLeftovers);
    return tally;
}

class SettingsEndurance : public testing::TestWithParam<TPlaceKind> {};

// Whatever moment a save dies, on each route and file system, the file
// loads as one whole content, and beside it there is at most the one copy
// of the last killed save. Settings of a few lines are written with one
// write; a file too large for one is held to that on the routes that
// rename a copy, and its tears in place are counted.
TEST_P(SettingsEndurance, KilledSaveLeavesOldOrNewContent)
{
    constexpr int Kills = 100;
    const std::string kindName = GetParam().Name;
    const std::string where = kindName.empty() ? "tmp" : kindName;
    std::optional<TMountedFileSystem> mounted;
    if (!kindName.empty()) {
        mounted.emplace(kindName);
        if (!mounted->Skip.empty())
            GTEST_SKIP() << mounted->Skip;
    }
    const std::filesystem::path parent = mounted ? std::filesystem::path(mounted->MountPoint) : std::filesystem::temp_directory_path();
    // Longer, shorter and of the same length by turns.
    const std::string small[] = {std::string(45, 'a'), std::string(60, 'b'), std::string(30, 'c')};
    const std::string large[] = {std::string(100'000, 'a'), std::string(150'000, 'b'), std::string(60'000, 'c')};
    int changes = 0;
    for (const TKillScene& kind : Scenes) {
        for (const auto* contents : {small, large}) {
            TScene scene(parent);
            scene.Folder("home", 0755);
            if (kind.FileAtStart)
                scene.File("home/Tallovex.ini", Content(contents[0]));
            if (kind.SecondName)
                scene.HardLink("home/zweitname.ini", "home/Tallovex.ini");
            scene.Folder("home", kind.FolderMode, kind.RootsFolder && AsRoot ? 0 : SaverUid);
            if (!scene.Skip.empty()) {
                std::printf("[ SKIPPED  ] %s on %s: %s\n", kind.Name, where.c_str(), scene.Skip.c_str());
                continue;
            }
            const bool inPlace = kind.WrittenInPlace || (kind.StickyOfOthers && GetParam().Fuse && AsRoot);
            const bool strict = contents == small || !inPlace;
            changes += KillSaves(scene, kind, contents[0], contents[1], contents[2], Kills, strict, where,
                                 GetParam().Fuse).Changes;
        }
    }
    EXPECT_GT(changes, 0) << "the saving process never got to save";
}

std::string PlaceName(const testing::TestParamInfo<TPlaceKind>& info)
{
    std::string name;
    for (const char* c = info.param.Name; *c; ++c)
        if (std::isalnum(static_cast<unsigned char>(*c)))
            name += *c;
    return name.empty() ? "TemporaryFolder" : name;
}

INSTANTIATE_TEST_SUITE_P(Places, SettingsEndurance, testing::ValuesIn(Places), PlaceName);

}  // namespace
