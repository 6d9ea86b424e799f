#include "MountedFileSystem.h"
#include "SaveScripts.h"
#include "SaveTable.h"

#include <gtest/gtest.h>

namespace {

// The kind, and whether new files there belong to the server's user
// (sshfs), so that only root's copy can take the file's place. Everywhere
// else a copy takes it by a plain rename, which the FUSE file systems of
// Debian 12 have too, though they lack RENAME_EXCHANGE and fallocate.
struct TKind {
    const char* Name;
    bool ServerOwnsNewFiles;
};

const TKind Kinds[] = {
    {"ext4", false}, {"xfs", false}, {"btrfs", false}, {"tmpfs", false},
    {"bindfs", false}, {"exfat", false}, {"ntfs-3g", false}, {"sshfs", true},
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
        Where = {.Name = GetParam().Name, .Parent = Mounted.MountPoint, .ServerOwnsNewFiles = GetParam().ServerOwnsNewFiles};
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

// A full home partition: a small ext4 on a loop device and a tmpfs, each
// filled to its last block before the save.
class SettingsSaveOnFullDisk : public testing::TestWithParam<const char*> {};

TEST_P(SettingsSaveOnFullDisk, TakesEverySaveThatFits)
{
    const TMountedFileSystem mounted(GetParam(), "4M");
    if (!mounted.Skip.empty())
        GTEST_SKIP() << mounted.Skip;
    for (const TSaveCase& c : FullDiskCases())
        RunSaveCase(c, {.Name = GetParam(), .Parent = mounted.MountPoint});
}

INSTANTIATE_TEST_SUITE_P(FileSystems, SettingsSaveOnFullDisk, testing::Values("ext4", "tmpfs"),
                         [](const testing::TestParamInfo<const char*>& info) { return std::string(info.param); });

}  // namespace
