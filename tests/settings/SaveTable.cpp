/*
 * Runs one settings save in a forked child and checks that nothing but the expected entries
 * changed. The child loads and reports through a pipe; the parent then makes the case's change
 * between load and save, takes a snapshot and lets the child write and save. A second snapshot is
 * compared with the first after the target, the removed and the created entry have been worked
 * into it. The tables at the end supply the cases, each planting its scene with a lambda; where a
 * case names no Target, Removed or Created entry, nothing may change.
 */
#include "SaveTable.h"

#include "MyIniFiles.h"
#include "TemporaryFile.h"

#include <gtest/gtest.h>

#include <csignal>
#include <cstdint>
#include <cstdio>
#include <string>

#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

namespace {

// Saved is one byte longer than Before, 23 bytes against 22. The cases on size limits and full
// disks rest on that one byte.
const std::string Before = "[Regler]\r\nPosition=7\r\n";
const std::string Saved = "[Regler]\r\nPosition=42\r\n";

// False also at the end of the pipe, which the parent meets when the child dies before it has
// loaded; this needs the parent's own write end closed.
bool WaitForByte(int fd)
{
    char byte = 0;
    return ::read(fd, &byte, 1) == 1;
}

// The route the case should take where `where` lets the save go.
TRoute Expected(const TSaveCase& c, const TWhere& where)
{
    // Where the server owns new files, a case that would be replaced is expected in place, unless
    // the saver is root. Routes other than Replaced are passed through as they are.
    return c.Route == TRoute::Replaced && where.ServerOwnsNewFiles && !c.SaverIsRoot ? TRoute::InPlace : c.Route;
}

}  // namespace

// Everything under the scene's folder stays exactly as it was, except that
// the target (under every name it has) holds the saved bytes with its owner,
// group, extended attributes and mode, the one entry named `Removed` is gone
// and the one named `Created` is new and holds the saved bytes.
void RunSaveCase(const TSaveCase& c, const TWhere& where)
{
    SCOPED_TRACE(c.Name);
    if (c.NeedsRoot && !AsRoot) {
        std::printf("[ SKIPPED  ] %s: needs root for other users' files and a tmpfs\n", c.Name);
        return;
    }
    TScene scene(where.Parent);
    // A scene without a folder is not planted at all; its reason for skipping is reported just
    // below.
    if (scene.Skip.empty())
        c.Plant(scene);
    if (!scene.Skip.empty()) {
        std::printf("[ SKIPPED  ] %s on %s: %s\n", c.Name, where.Name.c_str(), scene.Skip.c_str());
        return;
    }
    // `loaded` and `why` run from child to parent, `go` from parent to child.
    int loaded[2], go[2], why[2];
    ASSERT_EQ(::pipe(loaded), 0);
    ASSERT_EQ(::pipe(go), 0);
    ASSERT_EQ(::pipe(why), 0);
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        // Nothing in a save may wait on another process.
        ::alarm(10);
        ::umask(022);
        const std::string refused = ApplyFaults(where.Faults);
        if (!refused.empty()) {
            ::write(why[1], refused.data(), refused.size());
            ::_exit(4);
        }
        if (!c.SaverIsRoot && !BecomeSaver())
            ::_exit(2);
        // Zero means no limit. With SIGXFSZ ignored, a write past the limit fails with an error
        // the save can handle, where the signal would kill the child.
        if (c.FileSizeLimit) {
            const rlimit limit{static_cast<rlim_t>(c.FileSizeLimit), static_cast<rlim_t>(c.FileSizeLimit)};
            ::setrlimit(RLIMIT_FSIZE, &limit);
            ::signal(SIGXFSZ, SIG_IGN);
        }
        {
            // The object loads here and saves when this block ends. The block is needed because
            // _exit runs no destructors.
            TIniFile ini(scene.Settings);
            ini.ClearAttributes = c.ClearAttributes;
            // The child stops here until the parent has made its change and its snapshot. An "s"
            // makes it leave by _exit, so the object is not destroyed and nothing is saved.
            char next = 0;
            if (::write(loaded[1], "l", 1) != 1 || ::read(go[0], &next, 1) != 1)
                ::_exit(3);
            // The change after the load could not be made here.
            if (next == 's')
                ::_exit(0);
            ini.WriteInteger("Regler", "Position", 42);
        }
        ::_exit(0);
    }
    // The child's ends, so that a child that dies is seen at once.
    ::close(loaded[1]);
    ::close(go[0]);
    ::close(why[1]);
    const bool childLoaded = WaitForByte(loaded[0]);
    if (childLoaded && c.BetweenLoadAndSave)
        c.BetweenLoadAndSave(scene);
    // Taken after the change between load and save and before the go, so that this change counts
    // as the starting state and whatever the save does counts as a difference.
    const std::map<std::string, TEntry> before = Snapshot(scene.Root.Dir);
    // A child that never loaded is gone, and writing to a pipe without a reader would end this
    // process with SIGPIPE.
    if (childLoaded) {
        EXPECT_EQ(::write(go[1], scene.Skip.empty() ? "g" : "s", 1), 1);
    }
    int status = -1;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    char refused[256] = {};
    // The child has ended, so this read returns at once even if nothing was written. One byte of
    // the zeroed buffer stays free to end the text.
    const ssize_t refusedLength = ::read(why[0], refused, sizeof refused - 1);
    for (const int fd : {loaded[0], go[1], why[0]})
        ::close(fd);
    // Leases last until here, so the whole save has met them.
    scene.Held.clear();
    if (WIFEXITED(status) && WEXITSTATUS(status) == 4) {
        std::printf("[ SKIPPED  ] %s under %s: %s\n", c.Name, where.Name.c_str(),
                    refusedLength > 0 ? refused : "faults not in place");
        return;
    }
    ASSERT_TRUE(childLoaded && WIFEXITED(status) && WEXITSTATUS(status) == 0) << "saver status " << status;
    if (!scene.Skip.empty()) {
        std::printf("[ SKIPPED  ] %s on %s: %s\n", c.Name, where.Name.c_str(), scene.Skip.c_str());
        return;
    }

    std::map<std::string, TEntry> after = Snapshot(scene.Root.Dir);
    // Starts as the state before the save and is then edited to what the case allows; the two
    // loops at the end demand equality with it.
    std::map<std::string, TEntry> expected = before;
    if (!scene.Target.empty()) {
        ASSERT_TRUE(before.contains(scene.Target) && after.contains(scene.Target));
        // Both refer to the untouched snapshots, so `was` stays valid while entries of `expected`
        // are overwritten below. Since the target's own entry is overwritten too, its bytes,
        // owner, attributes, mode and route are judged by the checks here and not by the final
        // comparison.
        const TEntry& was = before.at(scene.Target);
        const TEntry& now = after.at(scene.Target);
        EXPECT_EQ(now.Bytes, c.SavedBytes.empty() ? Saved : c.SavedBytes);
        EXPECT_EQ(now.Uid, was.Uid);
        EXPECT_EQ(now.Gid, was.Gid);
        EXPECT_EQ(now.Attributes, was.Attributes);
        // The mask leaves the permissions together with the set-ID and sticky bits. Without a
        // SavedMode the old mode must have survived.
        EXPECT_EQ(now.Mode & 07777, c.SavedMode.value_or(was.Mode & 07777)) << std::oct << now.Mode;
        const TRoute route = Expected(c, where);
        if (route != TRoute::Any) {
            // A copy that takes the file's place brings an inode number of its own, while
            // rewriting in place keeps the old one.
            EXPECT_EQ(now.Inode == was.Inode, route == TRoute::InPlace) << "the file was not "
                << (route == TRoute::InPlace ? "rewritten in place" : "replaced");
        }
        // Every other name of the file shows what the target shows.
        for (auto& [path, entry] : expected)
            if (entry.Inode == was.Inode && !S_ISDIR(entry.Mode))
                entry = now;
    }
    // Where the machine tag differs, the entry stays in `expected`, so the save must then leave it
    // alone. An erase count of 1 also proves that the entry was there before the save.
    if (c.Removed && where.SameMachineTag) {
        EXPECT_EQ(expected.erase(scene.Path(c.Removed)), 1u);
    }
    // Mode 0644 is what the child's umask of 022 leaves of 0666.
    if (c.Created) {
        const std::string created = scene.Path(c.Created);
        EXPECT_TRUE(after.contains(created) && S_ISREG(after.at(created).Mode) && after.at(created).Bytes == Saved
                    && (after.at(created).Mode & 07777) == 0644)
            << created << " was not made as a new settings file";
        // Taken over as found, so that a wrong new file is reported above and not a second time
        // below.
        if (after.contains(created))
            expected[created] = after.at(created);
    }
    // This loop finds entries that changed or went, the next one entries that were added, such as
    // a copy left behind.
    for (const auto& [path, entry] : expected) {
        EXPECT_TRUE(after.contains(path) && after.at(path) == entry) << path << " changed or went";
    }
    for (const auto& [path, entry] : after) {
        EXPECT_TRUE(expected.contains(path)) << path << " appeared";
    }
}

namespace {

// The ACL "group may read, user 4321 may read and write" in the kernel's
// format of system.posix_acl_access.
std::string SharedByAcl()
{
    // Packed, each entry takes 2 + 2 + 4 = 8 bytes; five of them after the 4 bytes of the version
    // make 44.
    struct [[gnu::packed]] {
        std::uint16_t Tag, Permissions;
        std::uint32_t Id;
    } entries[] = {{0x01, 6, ~0u}, {0x02, 6, OtherUser}, {0x04, 4, ~0u}, {0x10, 6, ~0u}, {0x20, 4, ~0u}};
    const std::uint32_t version = 2;
    return std::string(reinterpret_cast<const char*>(&version), 4)
         + std::string(reinterpret_cast<const char*>(entries), sizeof entries);
}

// A settings file of exactly 8192 bytes: the save's one more byte needs a
// new page on a full tmpfs and passes a file size limit of 8192.
const std::string PageSized = [] {
    // Before has 22 bytes, so the head has 38 and the tail 2, which leaves 8152 letters to reach
    // 8192. Before must be defined above this, as statics of one file are initialised in order.
    const std::string head = Before + "[Notizen]\r\nText=", tail = "\r\n";
    return head + std::string(8192 - head.size() - tail.size(), 'n') + tail;
}();

// Fills the file system to its last block, root's reserve included.
void FillUp(TScene& scene, const std::string& relative)
{
    // Called in the parent, which is root in the cases that use it. The filler stays in the scene,
    // so it must look the same after the save.
    const FileDescriptor fd(::open(scene.Path(relative).c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0644));
    const std::string block(4096, 'f');
    while (::write(fd.get(), block.data(), block.size()) > 0) {
    }
    ::fsync(fd.get());
    // When no whole block fits any more, single bytes take what is left. The fsync before this
    // makes the file system settle the blocks it has only promised.
    while (::write(fd.get(), block.data(), 1) > 0) {
    }
    ::fsync(fd.get());
}

// The settings file in the saver's own folder.
void OwnFile(TScene& s, mode_t mode = 0644)
{
    // Settings and Target are the same file here. A case that expects the file to stay untouched
    // clears Target afterwards.
    s.Folder("home", 0755);
    s.Settings = s.Target = s.File("home/Tallovex.ini", Before, mode);
}

// A link another user planted in a sticky folder open to all (as /tmp),
// leading into the saver's private folder.
void PlantedLink(TScene& s, const std::string& target, uid_t linkOwner)
{
    // The link may lead nowhere yet: a caller can plant the file behind it later. Target stays
    // empty, so unless the caller sets it, following the link fails the case.
    s.Folder("shared", 01777, 0);
    s.Folder("home", 0700);
    s.File("home/notizen.txt", "Einkaufen\nMilch\n");
    // The length is given because the text contains zero bytes. The literal is split since the E
    // would otherwise be read as part of the hexadecimal escape.
    s.File("home/programm", std::string("\x7f" "ELF\x02\x01\x01\0\0\0\0\0\0\0\0\0\x03\0>\0\x01\0\0\0\x10\x10\0\0", 28), 0755);
    s.Settings = s.Link("shared/Tallovex.ini", s.Path("home/" + target), linkOwner);
}

// After the planting come, in this order: the change between load and save, SavedMode, Route,
// ClearAttributes, FileSizeLimit, SaverIsRoot, Removed, Created and SavedBytes.
const TSaveCase NeighbourTable[] = {
    {"OwnFileReplacedBackupsBesideItKept", false,
     [](TScene& s) {
         OwnFile(s);
         s.File("home/Tallovex.ini.1797338409", "[Regler]\r\nPosition=1\r\n");
         s.File("home/Tallovex.ini.backup2024", "[Regler]\r\nPosition=2\r\n");
         s.File("home/.Tallovex.ini.swp", "swap");
         s.File("home/Tallovex.ini~", "old");
     },
     {}, {}, TRoute::Replaced},
    // The copy's name is cut to fit, so a long name is replaced too.
    {"LongNameReplaced", false,
     [](TScene& s) {
         // The name has 250 + 4 = 254 bytes. Linux file systems commonly allow 255, so a copy
         // cannot simply carry the whole name and a suffix.
         s.Folder("home", 0755);
         s.Settings = s.Target = s.File("home/" + std::string(250, 'n') + ".ini", Before);
     },
     {}, {}, TRoute::Replaced},
    {"OwnReadOnlyFileMadeWritable", false, [](TScene& s) { OwnFile(s, 0444); }, {}, 0644},
    {"OwnReadOnlyFileKeptWhenAttributesStay", false,
     [](TScene& s) {
         // The same file as in the case above, but with ClearAttributes false; the write
         // protection then holds and the file must not change.
         OwnFile(s, 0444);
         s.Target.clear();
     },
     {}, {}, {}, false},
    {"OwnFileInLockedFolderRewrittenInPlace", false,
     [](TScene& s) {
         OwnFile(s);
         // A folder without write permission takes no copy, while the file in it can still be
         // written. It is locked last, because the developer could plant nothing in it afterwards.
         s.Mode("home", 0555);
     },
     {}, {}, TRoute::InPlace},
    {"SetIdBitsKept", false, [](TScene& s) { OwnFile(s, 06755); }, {}, {}, TRoute::Replaced},
    {"SetIdBitsKeptInPlace", false,
     [](TScene& s) {
         // Linux clears the set-ID bits when a process without privileges writes to the file, so
         // the mode has to be set again after the writing.
         OwnFile(s, 06755);
         s.Mode("home", 0555);
     },
     {}, {}, TRoute::InPlace},
    {"GroupOfTheSaversOtherGroupKept", false,
     [](TScene& s) {
         if (ExtraGroup() == static_cast<gid_t>(-1)) {
             s.Skip = "the developer belongs to no group besides their own";
             return;
         }
         s.Folder("home", 0755);
         // A file the saver creates normally gets the saver's own group. Only because the saver
         // also belongs to this one can a copy be given to it.
         s.Settings = s.Target = s.File("home/Tallovex.ini", Before, 0640, SaverUid, ExtraGroup());
     },
     {}, {}, TRoute::Replaced},
    {"AclAndAttributesKept", false,
     [](TScene& s) {
         // With an ACL the group bits of the mode show its mask, 6 here, although the group itself
         // may only read. Mode 0664 therefore agrees with the ACL set below.
         OwnFile(s, 0664);
         const std::string acl = SharedByAcl();
         if (::setxattr(s.Target.c_str(), "system.posix_acl_access", acl.data(), acl.size(), 0) != 0
             || ::setxattr(s.Target.c_str(), "user.notiz", "privat", 6, 0) != 0)
             s.Skip = "the temporary folder's file system keeps no ACLs or user attributes";
     },
     {}, {}, TRoute::Replaced},
    {"OwnLinkIntoDotfilesFolderKept", false,
     [](TScene& s) {
         s.Folder("dotfiles", 0755);
         s.Folder("home", 0755);
         // Target is the file behind the link. The snapshot does not follow links, so a link
         // replaced by a regular file shows up as a changed entry.
         s.Target = s.File("dotfiles/tallovex.ini", Before);
         s.Settings = s.Link("home/Tallovex.ini", "../dotfiles/tallovex.ini");
     }},
    {"HardLinkedFileRewrittenInPlaceForEveryName", false,
     [](TScene& s) {
         OwnFile(s);
         s.HardLink("home/zweitname.ini", "home/Tallovex.ini");
     },
     {}, {}, TRoute::InPlace},
    {"AppendOnlyFolderRewrittenInPlaceLeavingNoCopy", true,
     [](TScene& s) {
         OwnFile(s);
         s.File("home/Tallovex.ini.backup", "[Regler]\r\nPosition=1\r\n");
         // A copy made in such a folder could be neither renamed over the file nor deleted, and
         // would be reported as an entry that appeared.
         s.AppendOnly("home");
     },
     {}, {}, TRoute::InPlace},
    {"OwnDanglingLinkTargetCreated", false,
     [](TScene& s) {
         s.Folder("dotfiles", 0755);
         s.Folder("home", 0755);
         // The link's target is relative to "home", where the link lies. Its folder exists but the
         // file does not, so the file is named as Created and not as Target.
         s.Settings = s.Link("home/Tallovex.ini", "../dotfiles/tallovex.ini");
     },
     {}, {}, TRoute::Any, true, 0, false, nullptr, "dotfiles/tallovex.ini"},
    {"OwnLinkIntoMissingFolderLeftAlone", false,
     [](TScene& s) {
         s.Folder("home", 0755);
         s.Settings = s.Link("home/Tallovex.ini", "../dotfiles/tallovex.ini");
     }},
    {"LinkLoopLeftAlone", false,
     [](TScene& s) {
         s.Folder("home", 0755);
         // Each link names the other, so resolving either of them never reaches a file.
         s.Link("home/loop.ini", "Tallovex.ini");
         s.Settings = s.Link("home/Tallovex.ini", "loop.ini");
     }},
    {"LinkToDeviceLeftAlone", false,
     [](TScene& s) {
         s.Folder("home", 0755);
         s.Settings = s.Link("home/Tallovex.ini", "/dev/null");
     }},
    {"FifoLeftAlone", false,
     [](TScene& s) {
         s.Folder("home", 0777);
         // Opening a pipe that has no other end can block for good. The child's alarm would turn
         // that into a failed case.
         s.Settings = s.Fifo("home/Tallovex.ini", 0666);
     }},
    {"LinkPlantedAfterLoadFindingNoFileNotFollowed", false,
     [](TScene& s) {
         s.Folder("home", 0777);
         // Everyone may write to this file, so permissions would not stop a save that followed the
         // link.
         s.File("notizen.txt", "Einkaufen\n", 0666);
         s.Settings = s.Path("home/Tallovex.ini");
     },
     [](TScene& s) { s.Link("home/Tallovex.ini", s.Path("notizen.txt"), AsRoot ? OtherUser : SaverUid); }},
    {"FileSwappedInAfterLoadStays", false,
     [](TScene& s) {
         s.Folder("home", 0777);
         s.Settings = s.File("home/Tallovex.ini", Before, 0666);
         // Writable to everyone as well, so after the rename only its being another file than the
         // loaded one can hold the save back.
         s.File("home/theirs.ini", "[Fremd]\r\nx=1\r\n", 0666, AsRoot ? OtherUser : SaverUid);
     },
     [](TScene& s) { ::rename(s.Path("home/theirs.ini").c_str(), s.Settings.c_str()); }},
    {"SparseFileOverTheCapNotLoaded", false,
     [](TScene& s) {
         OwnFile(s);
         s.Target.clear();
         // 2 GiB in size but almost without blocks. The snapshot reads no bytes of files over 1
         // MiB and notices a change by size, time and inode.
         if (::truncate(s.Settings.c_str(), off_t{2} << 30) != 0)
             s.Skip = "this file system keeps no sparse files";
     }},
    {"LeasedFileBusy", false,
     [](TScene& s) {
         OwnFile(s);
         s.Target.clear();
         // The lease break would otherwise end this test with SIGIO.
         ::signal(SIGIO, SIG_IGN);
         FileDescriptor fd(::open(s.Settings.c_str(), O_RDONLY | O_CLOEXEC));
         // Another process opening the file for writing breaks this lease and has to wait, or
         // fails at once if it opens without blocking.
         if (::fcntl(fd.get(), F_SETLEASE, F_RDLCK) != 0)
             s.Skip = "no leases here";
         // Moved into the scene because the descriptor would close at the end of this lambda, and
         // the lease would go with it.
         s.Held.push_back(std::move(fd));
     }},
    // Larger than a page, so that reserving has blocks of the file to pass.
    {"LargeFileGrowsInPlace", false,
     [](TScene& s) {
         OwnFile(s);
         // The file grows from 8192 to 8193 bytes. The notes after the first section must come
         // through unchanged, which the SavedBytes of this case spell out.
         WriteBytes(s.Target, PageSized);
         s.Mode("home", 0555);
     },
     {}, {}, TRoute::InPlace, true, 0, false, nullptr, nullptr, Saved + PageSized.substr(Before.size())},
    {"FileSizeLimitReplaceRouteKeepsFile", false,
     [](TScene& s) {
         OwnFile(s);
         // The saved content would have 8193 bytes, one over the limit, so a copy cannot be
         // completed either and the old file must stay.
         WriteBytes(s.Target, PageSized);
         s.Target.clear();
     },
     {}, {}, {}, true, 8192},
    {"FileSizeLimitInPlaceKeepsFile", false,
     [](TScene& s) {
         OwnFile(s);
         WriteBytes(s.Target, PageSized);
         s.Mode("home", 0555);
         s.Target.clear();
     },
     {}, {}, {}, true, 8192},
    {"ReadOnlyMountLeftAlone", true,
     [](TScene& s) {
         s.Tmpfs("disk", "64k");
         s.Settings = s.File("disk/Tallovex.ini", Before);
         // Made read-only last, since the file has to be planted first.
         s.MakeReadOnly("disk");
     }},
    {"OthersFileLeftAlone", true,
     [](TScene& s) {
         // The folder lets everyone add and remove names, so the saver could put a copy in the
         // file's place. It is the file's own owner and mode that must be respected.
         s.Folder("shared", 0777, 0);
         s.Settings = s.File("shared/Tallovex.ini", Before, 0644, 0);
     }},
    {"OthersReadOnlyFileLeftAlone", true,
     [](TScene& s) {
         s.Folder("shared", 0777, 0);
         s.Settings = s.File("shared/Tallovex.ini", Before, 0444, 0);
     }},
    {"OthersWritableFileStaysTheirs", true,
     [](TScene& s) {
         // In a sticky folder the saver cannot rename a copy over another user's file, but mode
         // 0666 allows writing into it.
         s.Folder("shared", 01777, 0);
         s.Settings = s.Target = s.File("shared/Tallovex.ini", Before, 0666, OtherUser);
     },
     {}, {}, TRoute::InPlace},
    {"RootSavingKeepsTheUsersOwnership", true,
     [](TScene& s) {
         s.Folder("shared", 0755, 0);
         // The saver stays root here, so a copy would belong to root unless it is given back to
         // the user.
         s.Settings = s.Target = s.File("shared/Tallovex.ini", Before, 02640, OtherUser);
     },
     {}, {}, TRoute::Replaced, true, 0, true},
    {"LinkToOthersWritableFileInLockedFolder", true,
     [](TScene& s) {
         s.Folder("shared", 0777, 0);
         s.Folder("locked", 0755, 0);
         s.Target = s.File("locked/Tallovex.ini", Before, 0666, 0);
         s.Settings = s.Link("shared/Tallovex.ini", "../locked/Tallovex.ini", 0);
     }},
    {"LinkToOthersFileInLockedFolderLeftAlone", true,
     [](TScene& s) {
         s.Folder("shared", 0777, 0);
         s.Folder("locked", 0755, 0);
         s.File("locked/Tallovex.ini", Before, 0644, 0);
         s.Settings = s.Link("shared/Tallovex.ini", "../locked/Tallovex.ini", 0);
     }},
    {"PlantedLinkToNotesNotFollowed", true, [](TScene& s) { PlantedLink(s, "notizen.txt", OtherUser); }},
    {"PlantedLinkToProgramNotFollowed", true, [](TScene& s) { PlantedLink(s, "programm", OtherUser); }},
    {"PlantedLinkToMissingFileNotFollowed", true, [](TScene& s) { PlantedLink(s, "neu.ini", OtherUser); }},
    {"OwnLinkInStickyFolderFollowed", true,
     [](TScene& s) {
         PlantedLink(s, "dotfile.ini", SaverUid);
         // Planted after the link, which led nowhere until now; setting Target says that this link
         // is to be followed.
         s.Target = s.File("home/dotfile.ini", Before);
     }},
    {"FolderOwnersLinkInStickyFolderFollowed", true,
     [](TScene& s) {
         // The link belongs to root like the folder "shared" itself. Linux's own protection of
         // links in sticky folders makes the same exception for the folder's owner.
         PlantedLink(s, "dotfile.ini", 0);
         s.Target = s.File("home/dotfile.ini", Before);
     }},
};


// A copy's name as a save of process `pid` on this machine gives it.
std::string CopyName(pid_t pid) { return temporaryFile::nameFor("home/.Tallovex.ini.tallovex-save-", pid); }

// Above the kernel's highest process id, so no process of it runs.
constexpr pid_t GonePid = 999'999'999;
// The table below keeps pointers into this string, so it must be defined before the table and
// never change.
const std::string Leftover = CopyName(GonePid);

// Copies that killed saves left beside the settings file, and names that
// only look like them. A save removes the first kind and nothing else.
const TSaveCase CleanUpTable[] = {
    {"ThisProgramsLeftoverRemoved", false,
     [](TScene& s) {
         OwnFile(s);
         s.File(Leftover, "[Regler]\r\n", 0600);
     },
     {}, {}, {}, true, 0, false, Leftover.c_str()},
    {"LeftoverRemovedByASaveInPlace", false,
     [](TScene& s) {
         OwnFile(s);
         // The second name forces the route in place, on which the save needs no copy of its own
         // and must still clear away the old one.
         s.HardLink("home/zweitname.ini", "home/Tallovex.ini");
         s.File(Leftover, "[Regler]\r\n", 0600);
     },
     {}, {}, TRoute::InPlace, true, 0, false, Leftover.c_str()},
    {"BackupsKept", false,
     [](TScene& s) {
         OwnFile(s);
         s.File("home/Tallovex.ini.1797338409", "1");
         s.File("home/Tallovex.ini.backup2024", "2");
         const std::string gone = CopyName(GonePid), tag = temporaryFile::machineTag();
         // One character short here, and with another last character in the next line; neither
         // counts as a copy's name.
         s.File(gone.substr(0, gone.size() - 1), "kürzer");
         s.File(gone.substr(0, gone.size() - 1) + "Q", "Großbuchstaben");
         // Another machine's save, which this one cannot tell from a running one.
         s.File(std::string(gone).replace(gone.find(tag), tag.size(), std::string(tag.size(), '0')), "anderswo");
     }},
    {"LeftoverWithTwoLinksKept", false,
     [](TScene& s) {
         OwnFile(s);
         s.File(Leftover, "[Regler]\r\n", 0600);
         // Identical to the leftover that is removed above, except for its second name.
         s.HardLink("home/behalten.ini", Leftover);
     }},
    {"RunningSavesCopyKept", false,
     [](TScene& s) {
         OwnFile(s);
         // This test's process stands for a save that is still running.
         s.File(CopyName(::getpid()), "[Regler]\r\n", 0600);
     }},
    {"LinkUnderACopyNameKept", false,
     [](TScene& s) {
         OwnFile(s);
         s.File("home/notizen.txt", "Einkaufen\n");
         s.Link(Leftover, "notizen.txt");
     }},
    {"OtherUsersCopyKept", true,
     [](TScene& s) {
         OwnFile(s);
         ::chmod(s.Path("home").c_str(), 0777);
         // The saver owns the folder and could delete this file; it has to stay because it belongs
         // to someone else.
         s.File(Leftover, "[Regler]\r\n", 0644, OtherUser);
     }},
};

// A program that starts makes its settings file with nothing in it yet.
void StartOnce(const std::string& path)
{
    const pid_t child = ::fork();
    if (child == 0) {
        ::umask(022);
        // The temporary object is created and destroyed in this one statement, so the file is
        // loaded and closed without any value written.
        if (BecomeSaver())
            TIniFile{path};
        ::_exit(0);
    }
    ::waitpid(child, nullptr, 0);
}

// On a file system filled to its last block (`where` is a small one): a
// save that fits into the file's own blocks is made, one that needs more
// leaves the file as it was, and a file that cannot get its bytes is not
// made at all.
const TSaveCase FullDiskTable[] = {
    {"SameLengthSaved", true,
     [](TScene& s) {
         OwnFile(s);
         // 23 bytes, exactly the length of Saved. The disk is filled last in these cases, so the
         // file already has its block while none is left for a copy.
         WriteBytes(s.Target, "[Regler]\r\nPosition=77\r\n");
         FillUp(s, "filler");
     },
     {}, {}, TRoute::InPlace},
    {"ShorterSaved", true,
     [](TScene& s) {
         OwnFile(s);
         // 24 bytes, so the save has to cut one byte off the end as well.
         WriteBytes(s.Target, "[Regler]\r\nPosition=777\r\n");
         FillUp(s, "filler");
     },
     {}, {}, TRoute::InPlace},
    {"LongerWithinItsBlockSaved", true,
     [](TScene& s) {
         OwnFile(s);
         FillUp(s, "filler");
     },
     {}, {}, TRoute::InPlace},
    {"LongerPastItsBlocksKeepsFile", true,
     [](TScene& s) {
         OwnFile(s);
         // Two full pages of 4096 bytes; byte 8193 would need a third, which the full disk cannot
         // give.
         WriteBytes(s.Target, PageSized);
         s.Target.clear();
         FillUp(s, "filler");
     }},
    {"LongerPastItsBlocksInPlaceKeepsFile", true,
     [](TScene& s) {
         OwnFile(s);
         WriteBytes(s.Target, PageSized);
         s.Mode("home", 0555);
         s.Target.clear();
         FillUp(s, "filler");
     }},
    {"FileOfTheStartTakesTheClose", true,
     [](TScene& s) {
         s.Folder("home", 0755);
         s.Settings = s.Target = s.Path("home/Tallovex.ini");
         // The file is made while there is still room. It is empty when the disk fills, so the 23
         // bytes fit later only if a block is already set aside for it.
         StartOnce(s.Settings);
         FillUp(s, "filler");
     },
     {}, {}, TRoute::InPlace},
    {"NoFileMadeWhereItsBytesDoNotFit", true,
     [](TScene& s) {
         s.Folder("home", 0755);
         s.Settings = s.Path("home/Tallovex.ini");
         FillUp(s, "filler");
     }},
    {"NoEmptyFileMadeByAStartOnAFullDisk", true,
     [](TScene& s) {
         s.Folder("home", 0755);
         s.Settings = s.Path("home/Tallovex.ini");
         FillUp(s, "filler");
         StartOnce(s.Settings);
         // Checked at once, because the first snapshot comes later and would take a file made here
         // for part of the starting state.
         if (::access(s.Settings.c_str(), F_OK) == 0)
             ADD_FAILURE() << "the start made a file on the full disk";
     }},
};

const TSaveCase NewFileTable[] = {
    {"NewFileMade", false,
     [](TScene& s) {
         s.Folder("home", 0755);
         s.Settings = s.Path("home/Tallovex.ini");
     },
     {}, {}, TRoute::Any, true, 0, false, nullptr, "home/Tallovex.ini"},
    {"NewFileMadeInAppendOnlyFolder", true,
     [](TScene& s) {
         s.Folder("home", 0755);
         s.Settings = s.Path("home/Tallovex.ini");
         // Adding a name is allowed in such a folder but renaming is not, so the file has to be
         // made under its final name.
         s.AppendOnly("home");
     },
     {}, {}, TRoute::Any, true, 0, false, nullptr, "home/Tallovex.ini"},
    {"FileMadeBySomeoneAfterLoadKept", false,
     [](TScene& s) {
         // The file appears between load and save and is therefore in the first snapshot; the save
         // must leave it with the other content.
         s.Folder("home", 0777);
         s.Settings = s.Path("home/Tallovex.ini");
     },
     [](TScene& s) { s.File("home/Tallovex.ini", "[Fremd]\r\nx=1\r\n", 0666); }},
};

}  // namespace

// The spans point into tables that are filled while the program starts, so static initialisers in
// other files must not read the cases.
std::span<const TSaveCase> NeighbourCases() { return NeighbourTable; }
std::span<const TSaveCase> CleanUpCases() { return CleanUpTable; }
std::span<const TSaveCase> NewFileCases() { return NewFileTable; }
std::span<const TSaveCase> FullDiskCases() { return FullDiskTable; }
