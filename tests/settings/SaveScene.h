#pragma once

#include "FileDescriptor.h"
#include "TestFiles.h"

#include <cstdio>
#include <cstring>
#include <map>
#include <string>
#include <tuple>
#include <vector>

#include <fcntl.h>
#include <linux/fs.h>
#include <sys/ioctl.h>
#include <sys/mount.h>
#include <sys/xattr.h>

// The user who saves in the tests of neighbours and rights: uid 65534 when
// the tests run as root, so that permissions bind, else the developer. The
// other users exist only for root.
inline const bool AsRoot = ::geteuid() == 0;
inline const uid_t SaverUid = AsRoot ? Nobody : ::geteuid();
inline const gid_t SaverGid = AsRoot ? Nobody : ::getegid();
constexpr uid_t OtherUser = 4321;
// A group the saver belongs to besides its own: 4321 for uid 65534.
inline gid_t ExtraGroup()
{
    if (AsRoot)
        return OtherUser;
    gid_t groups[64];
    const int count = ::getgroups(64, groups);
    for (int i = 0; i < count; ++i)
        if (groups[i] != ::getegid())
            return groups[i];
    return static_cast<gid_t>(-1);
}

// In a forked child: becomes the saver (a no-op for the developer).
inline bool BecomeSaver()
{
    const gid_t extra = OtherUser;
    return !AsRoot
        || (::setgroups(1, &extra) == 0 && ::setresgid(Nobody, Nobody, Nobody) == 0
            && ::setresuid(Nobody, Nobody, Nobody) == 0);
}

// What a test can see of one entry without changing it.
struct TEntry {
    mode_t Mode = 0;
    uid_t Uid = 0;
    gid_t Gid = 0;
    ino_t Inode = 0;
    off_t Size = 0;
    std::tuple<time_t, long> Modified;
    std::string Bytes;  // of regular files up to 1 MiB
    std::string LinkTarget;
    std::map<std::string, std::string> Attributes;
    bool operator==(const TEntry&) const = default;
};

inline TEntry EntryOf(const std::string& path)
{
    struct stat st {};
    ::lstat(path.c_str(), &st);
    TEntry e;
    e.Mode = st.st_mode;
    e.Uid = st.st_uid;
    e.Gid = st.st_gid;
    e.Inode = st.st_ino;
    // A folder's time, and on xfs, btrfs and tmpfs its size, change with
    // every name added or removed in it.
    if (!S_ISDIR(st.st_mode)) {
        e.Size = st.st_size;
        e.Modified = {st.st_mtim.tv_sec, st.st_mtim.tv_nsec};
    }
    if (S_ISREG(st.st_mode) && st.st_size <= (1 << 20))
        e.Bytes = ReadBytes(path).value_or("(unreadable)");
    if (S_ISLNK(st.st_mode)) {
        char target[4096];
        const ssize_t n = ::readlink(path.c_str(), target, sizeof target);
        e.LinkTarget.assign(target, static_cast<std::size_t>(std::max<ssize_t>(n, 0)));
    }
    char names[4096];
    const ssize_t length = ::llistxattr(path.c_str(), names, sizeof names);
    for (ssize_t at = 0; at < length; at += static_cast<ssize_t>(std::strlen(names + at)) + 1) {
        char value[4096];
        const ssize_t size = ::lgetxattr(path.c_str(), names + at, value, sizeof value);
        e.Attributes[names + at].assign(value, static_cast<std::size_t>(std::max<ssize_t>(size, 0)));
    }
    return e;
}

// Everything under a folder, by path.
inline std::map<std::string, TEntry> Snapshot(const std::string& root)
{
    std::map<std::string, TEntry> all;
    std::error_code ec;
    for (auto it = std::filesystem::recursive_directory_iterator(root, ec);
         !ec && it != std::filesystem::recursive_directory_iterator(); it.increment(ec))
        all[it->path().string()] = EntryOf(it->path().string());
    return all;
}

// A folder for one case, reachable by the saver, with helpers that plant
// entries owned by whoever the case says.
class TScene {
public:
    explicit TScene(const std::filesystem::path& parent = std::filesystem::temp_directory_path())
        : Root(parent, 0755)
    {
        if (Root.Dir.empty())
            Skip = "no folder can be made in " + parent.string();
    }
    ~TScene()
    {
        Held.clear();
        for (const std::string& mount : Mounts)
            ::umount2(mount.c_str(), MNT_DETACH);
        for (const std::string& folder : AppendOnlyFolders)
            SetFolderFlags(folder, 0);
    }

    std::string Path(const std::string& relative) const { return Root.Path(relative); }

    std::string Folder(const std::string& relative, mode_t mode, uid_t owner = SaverUid)
    {
        const std::string path = Path(relative);
        ::mkdir(path.c_str(), 0700);
        Give(path, owner, mode);
        return path;
    }
    std::string File(const std::string& relative, const std::string& bytes, mode_t mode = 0644,
                     uid_t owner = SaverUid, gid_t group = static_cast<gid_t>(-1))
    {
        const std::string path = Path(relative);
        WriteBytes(path, bytes);
        if (ReadBytes(path) != bytes)
            Refuse("files");
        Give(path, owner, mode, group);
        return path;
    }
    std::string Link(const std::string& relative, const std::string& target, uid_t owner = SaverUid)
    {
        const std::string path = Path(relative);
        char read[4096] = {};
        if (::symlink(target.c_str(), path.c_str()) != 0 || ::readlink(path.c_str(), read, sizeof read - 1) < 0
            || read != target)
            Refuse("symbolic links");
        ::lchown(path.c_str(), owner, owner == SaverUid ? SaverGid : owner);
        if (StatOf(path).st_uid != owner)
            Refuse("a link's owner");
        return path;
    }
    // A second name of a file, counted as its second link.
    std::string HardLink(const std::string& relative, const std::string& existing)
    {
        if (::link(Path(existing).c_str(), Path(relative).c_str()) != 0 || StatOf(Path(relative)).st_nlink != 2)
            Refuse("hard links");
        return Path(relative);
    }
    std::string Fifo(const std::string& relative, mode_t mode)
    {
        const std::string path = Path(relative);
        if (::mkfifo(path.c_str(), mode) != 0)
            Refuse("named pipes");
        return path;
    }
    // chattr +a: names may be added to the folder but none removed.
    void AppendOnly(const std::string& relative)
    {
        if (!AsRoot || !SetFolderFlags(Path(relative), FS_APPEND_FL))
            Refuse("append-only folders (or this is no root)");
        else
            AppendOnlyFolders.push_back(Path(relative));
    }
    // A small file system of its own, to fill up; false without root.
    bool Tmpfs(const std::string& relative, const char* size)
    {
        const std::string path = Folder(relative, 0755);
        if (!AsRoot || ::mount("tmpfs", path.c_str(), "tmpfs", 0, (std::string("size=") + size).c_str()) != 0)
            return false;
        Mounts.push_back(path);
        Give(path, SaverUid, 0755);
        return true;
    }

    // A folder or file given another mode; skipped where the mode does not hold.
    void Mode(const std::string& relative, mode_t mode)
    {
        ::chmod(Path(relative).c_str(), mode);
        if ((StatOf(Path(relative)).st_mode & 07777) != mode)
            RefuseMode(mode);
    }

    void MakeReadOnly(const std::string& relative)
    {
        ::mount(nullptr, Path(relative).c_str(), nullptr, MS_REMOUNT | MS_RDONLY, nullptr);
    }

    TTempDir Root;
    std::string Settings;  // the name the saver opens
    std::string Target;    // the file that gets the save; empty: nothing may change
    std::string Skip;      // why this case cannot run here
    std::vector<FileDescriptor> Held; // kept open until the save is over (leases, locks)

private:
    // A case whose planting does not hold here is skipped with the reason.
    void Refuse(const std::string& what)
    {
        if (Skip.empty())
            Skip = "this file system keeps no " + what;
    }
    void Give(const std::string& path, uid_t owner, mode_t mode, gid_t group = static_cast<gid_t>(-1))
    {
        const gid_t wanted = group != static_cast<gid_t>(-1) ? group : owner == SaverUid ? SaverGid : owner;
        ::lchown(path.c_str(), owner, wanted);
        ::chmod(path.c_str(), mode);
        const struct stat st = StatOf(path);
        if (st.st_uid != owner || st.st_gid != wanted)
            Refuse("owners other than the one it gives every file");
        else if ((st.st_mode & 07777) != mode)
            RefuseMode(mode);
    }
    void RefuseMode(mode_t mode)
    {
        char text[16];
        std::snprintf(text, sizeof text, "mode %04o", static_cast<unsigned>(mode));
        Refuse(text);
    }
    static bool SetFolderFlags(const std::string& path, int flags)
    {
        const FileDescriptor folder(::open(path.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
        return folder.isValid() && ::ioctl(folder.get(), FS_IOC_SETFLAGS, &flags) == 0;
    }
    std::vector<std::string> Mounts;
    std::vector<std::string> AppendOnlyFolders;
};
