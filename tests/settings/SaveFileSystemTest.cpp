#include "MountedFileSystem.h"
#include "SaveScripts.h"
#include "SaveTable.h"

#include <gtest/gtest.h>

namespace {

// The kind, and whether a copy can take the file's place there: the FUSE
// file systems of Debian 12 have neither RENAME_EXCHANGE nor fallocate,
// and exFAT has no links either.
struct TKind {
    const char* Name;
    bool Replaces;
};

const TKind Kinds[] = {
    {"ext4", true}, {"xfs", true}, {"btrfs", true}, {"tmpfs", true},
    {"bindfs", false}, {"exfat", false}, {"ntfs-3g", false}, {"sshfs", false},
};

void PrintTo(const TKind& kind, std::ostream* out) { *out << kind.Name; }

// The whole save table and the scripts of two objects, on a file system of
// that kind mounted for the test.
class SettingsSaveOn : public testing::TestWithParam<TKind> {
protected:
    void SetUp() override
    {
        if (!Mounted.Skip.empty())
            GTEST_SKIP() << Mounted.Skip;
        Where = {.Name = GetParam().Name, .Parent = Mounted.MountPoint, .Replaces = GetParam().Replaces};
    }
    TMountedFileSystem Mounted{GetParam().Name};
    TWhere Where;
};

TEST_P(SettingsSaveOn, WholeTable)
{
    for (const auto& table : {NeighbourCases(), CleanUpCases(), NewFileCases()})
        for (const TSaveCase& c : table)
            RunSaveCase(c, Where);
}

TEST_P(SettingsSaveOn, TwoObjectsOnOneFileLaterContentWins)
{
    for (const TScript& script : Scripts())
        for (const bool secondName : {false, true})
            RunScript(script, Where, secondName);
}

std::string KindName(const testing::TestParamInfo<TKind>& info)
{
    std::string name;
    for (const char* c = info.param.Name; *c; ++c)
        if (std::isalnum(static_cast<unsigned char>(*c)))
            name += *c;
    return name;
}

INSTANTIATE_TEST_SUITE_P(FileSystems, SettingsSaveOn, testing::ValuesIn(Kinds), KindName);

}  // namespace
