#include "SaveFile.h"

#include "FileDescriptor.h"

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <ctime>

#include <dirent.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/random.h>
#include <sys/stat.h>

namespace {

// A copy is named after the file it replaces, a dot and ten of these.
constexpr char SuffixDigits[] = "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789";
constexpr std::size_t SuffixLength = 10;
// Long names are cut so that the suffix still fits into a file name.
constexpr std::size_t MaxPrefixName = 200;
// Entries of the folder one save looks through for left-over copies.
constexpr int MaxScannedEntries = 100'000;
// Random names tried before giving up on a copy.
constexpr int MaxNameAttempts = 100;
// Times a save starts over because the file was replaced under it.
constexpr int MaxSaveAttempts = 3;
constexpr int MaxLinkHops = 40;

#ifndef TALLOVEX_UNNAMED_COPIES
#define TALLOVEX_UNNAMED_COPIES 1
#endif
// Builds without unnamed copies take the route of file systems that have
// none, so that the tests can run it anywhere.
constexpr bool UnnamedCopies = TALLOVEX_UNNAMED_COPIES;

enum class TStep {
    Done,
    Failed,   // dropped
    Refused,  // no copy that keeps the file's owner and mode: write in place
    Changed,  // the name now leads elsewhere: decide again
};

bool SameFile(const struct stat& a, const struct stat& b) { return a.st_dev == b.st_dev && a.st_ino == b.st_ino; }

TStep RefusedOrFailed(int error) { return error == EACCES || error == EPERM ? TStep::Refused : TStep::Failed; }

std::string DirectoryOf(const std::string& path)
{
    const std::size_t slash = path.rfind('/');
    if (slash == std::string::npos)
        return ".";
    return slash == 0 ? "/" : path.substr(0, slash);
}

// The file a save replaces. A symbolic link is followed so that its target
// gets the new content and the link itself stays in place; a link whose
// target is missing names the file to create. Empty when the chain of links
// cannot be resolved.
std::string FileBehindLinks(std::string path)
{
    for (int hops = 0; hops < MaxLinkHops; ++hops) {
        struct stat st {};
        if (::lstat(path.c_str(), &st) != 0 || !S_ISLNK(st.st_mode))
            return path;
        std::string target(static_cast<std::size_t>(st.st_size) + 64, '\0');
        const ssize_t n = ::readlink(path.c_str(), target.data(), target.size());
        if (n <= 0 || static_cast<std::size_t>(n) >= target.size())
            return {};
        target.resize(static_cast<std::size_t>(n));
        path = target.front() == '/' ? target : DirectoryOf(path) + "/" + target;
    }
    return {};
}

// Unpredictable enough that two processes saving into the same folder do
// not pick the same name; O_EXCL and EEXIST settle the rest.
std::string RandomSuffix()
{
    static unsigned counter = 0;
    std::uint64_t bits = 0;
    if (::getrandom(&bits, sizeof bits, GRND_NONBLOCK) != static_cast<ssize_t>(sizeof bits)) {
        timespec now {};
        ::clock_gettime(CLOCK_REALTIME, &now);
        bits = (static_cast<std::uint64_t>(now.tv_nsec) << 20) ^ static_cast<std::uint64_t>(now.tv_sec)
             ^ (static_cast<std::uint64_t>(::getpid()) << 40) ^ ++counter;
    }
    std::string suffix;
    for (std::size_t i = 0; i < SuffixLength; ++i, bits /= 62)
        suffix += SuffixDigits[bits % 62];
    return suffix;
}

bool IsCopyName(std::string_view entry, std::string_view prefix)
{
    if (entry.size() != prefix.size() + SuffixLength || !entry.starts_with(prefix))
        return false;
    return std::all_of(entry.begin() + static_cast<std::ptrdiff_t>(prefix.size()), entry.end(), [](char c) {
        return std::string_view(SuffixDigits).find(c) != std::string_view::npos;
    });
}

bool WriteAll(int fd, std::string_view data)
{
    while (!data.empty()) {
        const ssize_t n = ::write(fd, data.data(), data.size());
        if (n < 0) {
            if (errno == EINTR)
                continue;
            return false;
        }
        data.remove_prefix(static_cast<std::size_t>(n));
    }
    return true;
}

// Reads no more than one byte past `content`, however large the file is.
bool HoldsExactly(int fd, std::string_view content)
{
    std::string buffer(std::min<std::size_t>(content.size() + 1, 65536), '\0');
    std::size_t at = 0;
    for (;;) {
        const ssize_t n = ::read(fd, buffer.data(), buffer.size());
        if (n < 0) {
            if (errno == EINTR)
                continue;
            return false;
        }
        if (n == 0)
            return at == content.size();
        const std::string_view got(buffer.data(), static_cast<std::size_t>(n));
        if (content.substr(at, got.size()) != got)
            return false;
        at += got.size();
    }
}

std::string ProcPath(int fd) { return "/proc/self/fd/" + std::to_string(fd); }

// Opens the very file that `node` (an O_PATH descriptor) stands for, with
// the permission checks of a plain open. Without /proc the name is opened
// instead and must still lead to that file; errno is ESTALE when not.
TFd Reopen(int node, const struct stat& file, int dir, const std::string& name, int flags)
{
    TFd fd(::open(ProcPath(node).c_str(), flags | O_CLOEXEC | O_NOCTTY));
    if (!fd.Valid() && errno == ENOENT)
        fd = TFd(::openat(dir, name.c_str(), flags | O_CLOEXEC | O_NOCTTY | O_NOFOLLOW | O_NONBLOCK));
    struct stat opened {};
    if (fd.Valid() && (::fstat(fd.Get(), &opened) != 0 || !SameFile(opened, file))) {
        fd.Reset();
        errno = ESTALE;
    }
    return fd;
}

// Copies left behind by saves that were killed. A save holds a lock on its
// copy for as long as it runs, so an unlocked one with this program's name
// pattern and this user as owner is a leftover; nobody else's file counts.
void RemoveLeftOverCopies(int dir, const std::string& prefix)
{
    const int listFd = ::openat(dir, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (listFd < 0)
        return;
    DIR* const list = ::fdopendir(listFd);
    if (!list) {
        ::close(listFd);
        return;
    }
    for (int scanned = 0; scanned < MaxScannedEntries; ++scanned) {
        const dirent* const entry = ::readdir(list);
        if (!entry)
            break;
        if (!IsCopyName(entry->d_name, prefix))
            continue;
        struct stat named {};
        if (::fstatat(listFd, entry->d_name, &named, AT_SYMLINK_NOFOLLOW) != 0 || !S_ISREG(named.st_mode)
            || named.st_uid != ::geteuid() || named.st_nlink != 1)
            continue;
        const TFd copy(::openat(listFd, entry->d_name, O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC));
        struct stat opened {};
        if (!copy.Valid() || ::fstat(copy.Get(), &opened) != 0 || !SameFile(opened, named)
            || ::flock(copy.Get(), LOCK_EX | LOCK_NB) != 0)
            continue;
        if (::fstatat(listFd, entry->d_name, &named, AT_SYMLINK_NOFOLLOW) == 0 && SameFile(named, opened))
            ::unlinkat(listFd, entry->d_name, 0);
    }
    ::closedir(list);
}

// A complete new version of the file, written beside it. `Name` is empty
// while the copy has no name in the folder.
struct TCopy {
    TFd Fd;
    std::string Name;
};

void Discard(TCopy& copy, int dir)
{
    if (!copy.Name.empty())
        ::unlinkat(dir, copy.Name.c_str(), 0);
    copy.Name.clear();
    copy.Fd.Reset();
}

// A named copy exists from the start; the lock marks it as in use for
// RemoveLeftOverCopies. Another save's clean-up may catch a fresh copy in
// the moment before it is locked; that copy is then given up for a new one.
TStep CreateNamedCopy(int dir, const std::string& prefix, mode_t mode, TCopy& copy)
{
    for (int attempt = 0; attempt < MaxNameAttempts; ++attempt) {
        const std::string name = prefix + RandomSuffix();
        TFd fd(::openat(dir, name.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, mode));
        if (!fd.Valid()) {
            if (errno == EEXIST || errno == EINTR)
                continue;
            return RefusedOrFailed(errno);
        }
        if (::flock(fd.Get(), LOCK_EX | LOCK_NB) != 0 && errno == EWOULDBLOCK)
            continue;
        struct stat mine {}, named {};
        if (::fstat(fd.Get(), &mine) != 0 || ::fstatat(dir, name.c_str(), &named, AT_SYMLINK_NOFOLLOW) != 0
            || !SameFile(mine, named))
            continue;
        copy.Fd = std::move(fd);
        copy.Name = name;
        return TStep::Done;
    }
    return TStep::Failed;
}

// Gives the copy its owner and mode (those of `old` when it replaces a
// file), then the content, and syncs it.
TStep FillCopy(TCopy& copy, int dir, std::string_view content, const struct stat* old)
{
    const int fd = copy.Fd.Get();
    if (old) {
        // Owner first: a change of owner clears the set-id bits.
        if (::fchown(fd, old->st_uid, old->st_gid) != 0) {
            // Only root may give a file away; the check below decides.
        }
        struct stat now {};
        if (::fchmod(fd, old->st_mode & 07777) != 0 || ::fstat(fd, &now) != 0 || now.st_uid != old->st_uid
            || now.st_gid != old->st_gid || (now.st_mode & 07777) != (old->st_mode & 07777)) {
            Discard(copy, dir);
            return TStep::Refused;
        }
    }
    if (!WriteAll(fd, content) || ::fsync(fd) != 0) {
        Discard(copy, dir);
        return TStep::Failed;
    }
    return TStep::Done;
}

// Names an unnamed copy. false when it cannot be named that way (no /proc
// and no right to link by descriptor) or, with errno EEXIST, when the name
// is taken.
bool LinkCopy(int fd, int dir, const std::string& name)
{
    if (::linkat(AT_FDCWD, ProcPath(fd).c_str(), dir, name.c_str(), AT_SYMLINK_FOLLOW) == 0)
        return true;
    if (errno == EEXIST)
        return false;
    return ::linkat(fd, "", dir, name.c_str(), AT_EMPTY_PATH) == 0;
}

// Makes a complete, synced copy with a name in the folder: `finalName`
// when given (taken already: Changed), else a temporary name of the copy
// pattern. The copy is written without a name where the file system allows
// it, so that a save killed meanwhile leaves nothing behind.
TStep MakeCopy(int dir, const std::string& prefix, std::string_view content, const struct stat* old,
               const std::string& finalName, TCopy& copy)
{
    // A replacement stays private until it has the old file's mode; a new
    // file gets 0666 less the umask.
    const mode_t mode = old ? 0600 : 0666;
    const int unnamed = UnnamedCopies ? ::openat(dir, ".", O_TMPFILE | O_WRONLY | O_CLOEXEC, mode) : -1;
    const int error = UnnamedCopies ? errno : EOPNOTSUPP;
    copy.Fd = TFd(unnamed);
    if (copy.Fd.Valid()) {
        ::flock(copy.Fd.Get(), LOCK_EX | LOCK_NB);
        const TStep filled = FillCopy(copy, dir, content, old);
        if (filled != TStep::Done)
            return filled;
        if (!finalName.empty()) {
            if (LinkCopy(copy.Fd.Get(), dir, finalName)) {
                copy.Name = finalName;
                return TStep::Done;
            }
            if (errno == EEXIST)
                return TStep::Changed;
        } else {
            for (int attempt = 0; attempt < MaxNameAttempts; ++attempt) {
                const std::string name = prefix + RandomSuffix();
                if (LinkCopy(copy.Fd.Get(), dir, name)) {
                    copy.Name = name;
                    return TStep::Done;
                }
                if (errno != EEXIST)
                    break;
            }
        }
        copy.Fd.Reset();
    } else if (error != EOPNOTSUPP && error != EISDIR && error != EINVAL) {
        return RefusedOrFailed(error);
    }
    const TStep created = CreateNamedCopy(dir, prefix, mode, copy);
    return created == TStep::Done ? FillCopy(copy, dir, content, old) : created;
}

// Used where no copy can take the file's place. The old content is
// overwritten before the file is cut to length, so a save that breaks off
// never leaves an empty file, though it can leave a mixed one.
void RewriteInPlace(int fd, std::string_view content)
{
    if (WriteAll(fd, content) && ::ftruncate(fd, static_cast<off_t>(content.size())) == 0)
        ::fsync(fd);
}

void SyncDirectory(int dir)
{
    const TFd fd(::openat(dir, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (fd.Valid())
        ::fsync(fd.Get());
}

TStep CreateFile(int dir, const std::string& name, const std::string& prefix, std::string_view content)
{
    TCopy copy;
    const TStep made = MakeCopy(dir, prefix, content, nullptr, name, copy);
    if (made != TStep::Done)
        return made == TStep::Refused ? TStep::Failed : made;
    if (copy.Name != name) {
        // Never over a file that appeared meanwhile; without RENAME_NOREPLACE
        // the name is checked just before.
        int renamed = ::renameat2(dir, copy.Name.c_str(), dir, name.c_str(), RENAME_NOREPLACE);
        if (renamed != 0 && errno == EINVAL) {
            struct stat st {};
            if (::fstatat(dir, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0)
                errno = EEXIST;
            else if (errno == ENOENT)
                renamed = ::renameat(dir, copy.Name.c_str(), dir, name.c_str());
        }
        if (renamed != 0) {
            const bool taken = errno == EEXIST;
            Discard(copy, dir);
            return taken ? TStep::Changed : TStep::Failed;
        }
    }
    SyncDirectory(dir);
    return TStep::Done;
}

TStep SaveOnce(const std::string& target, std::string_view content, bool makeWritable)
{
    const std::string name = target.substr(target.rfind('/') + 1);
    if (name.empty())
        return TStep::Failed;
    const std::string prefix = name.substr(0, MaxPrefixName) + ".";
    // Everything below happens in this one folder, whatever its path leads
    // to meanwhile.
    const TFd dir(::open(DirectoryOf(target).c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC));
    if (!dir.Valid())
        return TStep::Failed;

    // The decision is taken on this file, not on its name: it is opened
    // through this descriptor, and the name must still lead to it when the
    // copy is renamed over it. O_PATH opens neither a FIFO nor a device.
    const TFd node(::openat(dir.Get(), name.c_str(), O_PATH | O_NOFOLLOW | O_CLOEXEC));
    if (!node.Valid())
        return errno == ENOENT ? CreateFile(dir.Get(), name, prefix, content) : TStep::Failed;
    struct stat old {};
    if (::fstat(node.Get(), &old) != 0)
        return TStep::Failed;
    if (S_ISLNK(old.st_mode))
        return TStep::Changed;
    if (!S_ISREG(old.st_mode))
        return TStep::Failed;

    const TFd reader = Reopen(node.Get(), old, dir.Get(), name, O_RDONLY);
    // Only the owner gives the write permission back; root does not take
    // that on itself for another user's file.
    if (makeWritable && !(old.st_mode & S_IWUSR) && old.st_uid == ::geteuid() && reader.Valid()
        && ::fchmod(reader.Get(), (old.st_mode & 07777) | S_IWUSR) == 0)
        old.st_mode |= S_IWUSR;
    // Whether the file may be written is the kernel's answer to opening it.
    const TFd writer = Reopen(node.Get(), old, dir.Get(), name, O_WRONLY);
    if (!writer.Valid())
        return errno == ESTALE ? TStep::Changed : TStep::Failed;

    // Most saves change nothing (every object saves once more when it goes);
    // a file that already holds these bytes is left in place unsynced.
    if (static_cast<std::size_t>(old.st_size) == content.size() && reader.Valid()
        && HoldsExactly(reader.Get(), content))
        return TStep::Done;

    // Before this save's own copy exists, so that at most one leftover is
    // ever there.
    RemoveLeftOverCopies(dir.Get(), prefix);
    TCopy copy;
    TStep step = MakeCopy(dir.Get(), prefix, content, &old, {}, copy);
    if (step == TStep::Done) {
        struct stat now {};
        if (::fstatat(dir.Get(), name.c_str(), &now, AT_SYMLINK_NOFOLLOW) != 0 || !SameFile(now, old))
            step = TStep::Changed;
        else if (::renameat(dir.Get(), copy.Name.c_str(), dir.Get(), name.c_str()) == 0)
            copy.Name.clear();
        else
            step = RefusedOrFailed(errno);
        Discard(copy, dir.Get());
    }
    if (step == TStep::Refused)
        RewriteInPlace(writer.Get(), content);
    else if (step == TStep::Done)
        SyncDirectory(dir.Get());
    return step;
}

}  // namespace

void SaveFile(const std::string& fileName, std::string_view content, bool makeWritable)
{
    for (int attempt = 0; attempt < MaxSaveAttempts; ++attempt) {
        const std::string target = FileBehindLinks(fileName);
        if (target.empty() || SaveOnce(target, content, makeWritable) != TStep::Changed)
            return;
    }
}
