#include "SaveScripts.h"
#include "SaveTable.h"

#include <gtest/gtest.h>

#include <cerrno>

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
    for (const TScript& script : Scripts())
        for (const bool secondName : {false, true})
            RunScript(script, GetParam(), secondName);
}

std::string CaseName(const testing::TestParamInfo<TWhere>& info)
{
    std::string name;
    for (const char c : info.param.Name)
        if (std::isalnum(static_cast<unsigned char>(c)))
            name += c;
    return name;
}

INSTANTIATE_TEST_SUITE_P(Calls, SettingsSaveWithout, testing::ValuesIn(Missing), CaseName);

}  // namespace
