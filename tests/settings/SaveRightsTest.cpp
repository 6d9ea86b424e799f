#include "MyIniFiles.h"
#include "TestFiles.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>

#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

namespace {

const std::string SettingsName = "Tallovex.ini";
const std::string Before = "[Regler]\nPosition=7\n";
const std::string Saved = "[Regler]\r\nPosition=42\r\n";

struct TRightsCase {
    const char* Name;
    uid_t Owner;                      // root (someone else) or the saving user
    mode_t Mode;
    bool ClearAttributes;
    bool BehindLink;                  // the name is a link into a folder only root may write
    std::optional<mode_t> SavedMode;  // nullopt: the save is dropped
};

// The saving user is uid 65534; every folder on the way is open to all,
// except the one a link leads into.
const TRightsCase RightsCases[] = {
    {"OthersFileLeftAlone", 0, 0644, true, false, std::nullopt},
    {"OthersReadOnlyFileLeftAlone", 0, 0444, true, false, std::nullopt},
    {"OthersWritableFileStaysTheirs", 0, 0666, true, false, 0666},
    {"OwnReadOnlyFileMadeWritable", Nobody, 0444, true, false, 0644},
    {"OwnReadOnlyFileLeftAloneWhenAttributesStay", Nobody, 0444, false, false, std::nullopt},
    {"LinkToWritableFileInLockedFolder", 0, 0666, true, true, 0666},
    {"LinkToOthersFileInLockedFolderLeftAlone", 0, 0644, true, true, std::nullopt},
};

bool SameTime(const timespec& a, const timespec& b) { return a.tv_sec == b.tv_sec && a.tv_nsec == b.tv_nsec; }

// A save never gains rights over a file that opening it for writing would
// not give: someone else's file is never handed over to the saving user,
// and a file that user may not write is left exactly as it was.
TEST(SettingsRights, SaveKeepsToWhoMayWriteTheFile)
{
    if (::geteuid() != 0)
        GTEST_SKIP() << "needs root to give files to another owner and to save as uid 65534";
    for (const TRightsCase& c : RightsCases) {
        SCOPED_TRACE(c.Name);
        const TTempDir dir("/tmp", 0777);
        const std::string folder = c.BehindLink ? dir.Path("locked") : dir.Dir;
        if (c.BehindLink) {
            ASSERT_EQ(::mkdir(folder.c_str(), 0755), 0);
            ASSERT_EQ(::symlink(("locked/" + SettingsName).c_str(), dir.Path(SettingsName).c_str()), 0);
        }
        const std::string file = folder + "/" + SettingsName;
        WriteBytes(file, Before);
        ASSERT_EQ(::chown(file.c_str(), c.Owner, c.Owner), 0);
        ASSERT_EQ(::chmod(file.c_str(), c.Mode), 0);
        const struct stat before = StatOf(file);
        const std::vector<std::string> entries = Entries(dir.Dir), entriesThere = Entries(folder);

        const pid_t child = ::fork();
        ASSERT_GE(child, 0);
        if (child == 0) {
            if (!BecomeNobody())
                ::_exit(2);
            if (::access(dir.Dir.c_str(), W_OK | X_OK) != 0)
                ::_exit(3);
            TIniFile ini(dir.Path(SettingsName));
            ini.ClearAttributes = c.ClearAttributes;
            ini.WriteInteger("Regler", "Position", 42);
            ::_exit(ini.ReadInteger("Regler", "Position", 0) == 42 ? 0 : 1);
        }
        int status = -1;
        ASSERT_EQ(::waitpid(child, &status, 0), child);
        if (WIFEXITED(status) && WEXITSTATUS(status) == 3)
            GTEST_SKIP() << "uid 65534 cannot reach " << dir.Dir;
        ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "child status " << status;

        const struct stat after = StatOf(file);
        EXPECT_EQ(after.st_uid, before.st_uid);
        EXPECT_EQ(after.st_gid, before.st_gid);
        EXPECT_EQ(Entries(dir.Dir), entries);
        EXPECT_EQ(Entries(folder), entriesThere);
        if (c.BehindLink) {
            EXPECT_TRUE(S_ISLNK(StatOf(dir.Path(SettingsName)).st_mode));
        }
        if (c.SavedMode) {
            EXPECT_EQ(ReadBytes(file), Saved);
            EXPECT_EQ(after.st_mode & 07777, *c.SavedMode);
        } else {
            EXPECT_EQ(ReadBytes(file), Before);
            EXPECT_EQ(after.st_ino, before.st_ino);
            EXPECT_EQ(after.st_mode, before.st_mode);
            EXPECT_TRUE(SameTime(after.st_mtim, before.st_mtim));
            EXPECT_TRUE(SameTime(after.st_ctim, before.st_ctim));
        }
    }
}

}  // namespace
