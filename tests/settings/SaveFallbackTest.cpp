#include "MyIniFiles.h"
#include "SaveScripts.h"
#include "SaveTable.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <utility>

#include <sys/wait.h>

namespace {

// What the calls answer where the file systems people keep their settings
// on lack them. The kernel here may mount none of these; the answers are
// given to the saving process instead. A plain rename is on every one, so
// a copy takes the file's place on all of them.
const TWhere Missing[] = {
    {.Name = "vfat", .Faults = {.Linkat = EPERM, .Fallocate = EOPNOTSUPP, .Exchange = EINVAL}},
    {.Name = "exFAT and FUSE",
     .Faults = {.Linkat = EPERM, .Fallocate = EOPNOTSUPP, .Exchange = EINVAL, .NoReplace = EINVAL}},
    {.Name = "NFSv3", .Faults = {.Fallocate = EOPNOTSUPP, .Exchange = EINVAL, .NoReplace = EINVAL, .Flock = EBADF}},
    {.Name = "NFSv4.2", .Faults = {.Exchange = EINVAL, .NoReplace = EINVAL, .Flock = EBADF}},
    {.Name = "no locks", .Faults = {.Flock = ENOLCK, .OfdLocks = ENOLCK}},
    {.Name = "no /proc", .Faults = {.HideProc = true}, .SameMachineTag = false},
};

class SettingsSaveWithout : public testing::TestWithParam<TWhere> {};

TEST_P(SettingsSaveWithout, TouchesOnlyTheFileItLoaded)
{
    for (const TSaveCase& c : NeighbourCases())
        RunSaveCase(c, GetParam());
}

TEST_P(SettingsSaveWithout, RemovesOnlyItsOwnLeftovers)
{
    for (const TSaveCase& c : CleanUpCases())
        RunSaveCase(c, GetParam());
}

TEST_P(SettingsSaveWithout, CreatesOnlyWhileTheNameIsFree)
{
    for (const TSaveCase& c : NewFileCases())
        RunSaveCase(c, GetParam());
}

TEST_P(SettingsSaveWithout, TwoObjectsOnOneFileLaterContentWins)
{
    // Each script runs twice per row, with secondName off and on.
    for (const TScript& script : Scripts())
        for (const bool secondName : {false, true})
            RunScript(script, GetParam(), secondName);
}

// Test names may not hold blanks or punctuation, so "NFSv4.2" becomes "NFSv42" and "no /proc"
// becomes "noproc". Two rows must not end up with the same name.
std::string CaseName(const testing::TestParamInfo<TWhere>& info)
{
    std::string name;
    for (const char c : info.param.Name)
        if (std::isalnum(static_cast<unsigned char>(c)))
            name += c;
    return name;
}

INSTANTIATE_TEST_SUITE_P(Calls, SettingsSaveWithout, testing::ValuesIn(Missing), CaseName);

// A save stopped before one of its steps, as a kill stops it: the call
// fails, and the file still loads as the old content or the new, with
// nothing but zeros after it. In place (a second name) the cut comes last;
// a copy's rename is what puts the new content there.
TEST(SettingsSaveStopped, BeforeAnyStepTheFileLoadsAsOldOrNew)
{
    struct TStop {
        const char* Name;
        TFaults Faults;
    };
    const TStop stops[] = {
        {"before the cut", {.Ftruncate = EIO}},
        {"before the rename", {.Rename = EIO}},
        {"before the room is reserved", {.Fallocate = ENOSPC}},
    };
    const auto content = [](std::size_t length) { return "[S]\r\nv=" + std::string(length, 'v') + "\r\n"; };
    for (const TStop& stop : stops)
        for (const bool secondName : {false, true})
            for (const auto& [before, after] : {std::pair{40, 20}, {20, 40}, {30, 30}}) {
                SCOPED_TRACE(std::string(stop.Name) + (secondName ? ", second name" : "") + ", "
                             + std::to_string(before) + " to " + std::to_string(after) + " bytes");
                TScene scene;
                scene.Folder("home", 0755);
                const std::string path = scene.File("home/Tallovex.ini", content(before));
                if (secondName)
                    scene.HardLink("home/zweitname.ini", "home/Tallovex.ini");
                ASSERT_TRUE(scene.Skip.empty()) << scene.Skip;
                const pid_t child = ::fork();
                ASSERT_GE(child, 0);
                if (child == 0) {
                    if (!ApplyFaults(stop.Faults).empty() || !BecomeSaver())
                        ::_exit(4);
                    TIniFile(path).WriteString("S", "v", std::string(after, 'v'));
                    ::_exit(0);
                }
                int status = -1;
                ASSERT_EQ(::waitpid(child, &status, 0), child);
                ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "saver status " << status;
                const std::string bytes = ReadBytes(path).value_or("");
                const std::string loaded = bytes.substr(0, bytes.find('\0'));
                EXPECT_TRUE(loaded == content(before) || loaded == content(after)) << loaded;
                EXPECT_EQ(bytes.find_first_not_of('\0', loaded.size()), std::string::npos) << "more after the zeros";
            }
}

}  // namespace
