#include "MyIniFiles.h"
#include "TestFiles.h"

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

// A process that saves the settings over and over is killed at random
// moments; whatever moment it dies, the file must hold one whole content,
// and beside it there is at most the one copy of the last killed save.
TEST(SettingsEndurance, KilledSaveLeavesOldOrNewContentAndAtMostOneCopy)
{
    constexpr int Kills = 1000;
    constexpr auto TimeLimit = std::chrono::seconds(40);

    TTempDir dir;
    const std::string path = dir.Path("Tallovex.ini");
    // Large values make every save take long enough to be hit mid-way.
    const std::string first(100'000, 'a'), second(200'000, 'b'), third(150'000, 'c');
    const auto content = [](const std::string& value) { return "[S]\r\nv=" + value + "\r\n"; };
    const std::set<std::string> whole = {content(first), content(second), content(third)};
    WriteBytes(path, content(first));

    // Kill moments spread over a few saves' time, however fast the disk is.
    const auto saveStart = std::chrono::steady_clock::now();
    TIniFile(path).WriteString("S", "v", second);
    const auto saveTime = std::chrono::duration_cast<std::chrono::microseconds>(
        std::chrono::steady_clock::now() - saveStart);
    WriteBytes(path, content(first));
    const int longestDelay = static_cast<int>(std::clamp<long long>(3 * saveTime.count() + 500, 1000, 30000));

    const unsigned seed = std::random_device{}();
    std::mt19937 random(seed);
    std::uniform_int_distribution<int> delayMicroseconds(0, longestDelay);

    const auto start = std::chrono::steady_clock::now();
    int kills = 0, changes = 0, leftovers = 0;
    std::vector<std::string> left;
    std::string last = content(first);
    for (; kills < Kills && std::chrono::steady_clock::now() - start < TimeLimit; ++kills) {
        const pid_t child = ::fork();
        ASSERT_GE(child, 0);
        if (child == 0) {
            TIniFile ini(path);
            for (unsigned i = 0;; ++i)
                ini.WriteString("S", "v", i % 2 ? second : third);
        }
        std::this_thread::sleep_for(std::chrono::microseconds(delayMicroseconds(random)));
        ::kill(child, SIGKILL);
        int status = 0;
        ASSERT_EQ(::waitpid(child, &status, 0), child);

        const std::string now = ReadBytes(path).value_or("(unreadable)");
        ASSERT_TRUE(whole.contains(now)) << "after " << kills << " kills (seed " << seed
                                         << ") the file holds " << now.size() << " bytes";
        changes += now != last;
        last = now;
        // The next save removes what this one left; nothing is cleared here.
        left = Entries(dir.Dir);
        std::erase(left, "Tallovex.ini");
        ASSERT_LE(left.size(), 1u) << "after " << kills << " kills (seed " << seed << "): " << left.front()
                                   << " and " << left.size() - 1 << " more";
        leftovers += !left.empty();
    }
    const auto seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    std::printf("%d kills within %d us each, in %.1f s (seed %u): content changed %d times, "
                "a copy was left beside it after %d kills\n",
                kills, longestDelay, seconds, seed, changes, leftovers);
    EXPECT_GT(changes, 0) << "the saving process never got to save";
}

}  // namespace
