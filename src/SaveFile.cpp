#include "SaveFile.h"

#include "FileDescriptor.h"

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdio>
#include <chrono>
#include <cstring>
#include <map>
#include <memory>
#include <optional>

#include <dirent.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <sys/xattr.h>

namespace {

// A copy is named "." + the file's name + Marker + RandomLength of
// RandomLetters: a hidden name nobody gives a file of their own.
constexpr std::string_view Marker = ".tallovex-save-";
constexpr std::string_view RandomLetters = "abcdefghijklmnopqrstuvwxyz0123456789";
constexpr std::size_t RandomLength = 10;
// Long names are cut so that a copy's name still fits into 255 bytes.
constexpr std::size_t MaxPrefixName = 200;
// Folder entries one clean-up looks at, so that a huge folder cannot stall a save.
constexpr int MaxScannedEntries = 100'000;
// Copies tried when names collide or another save's clean-up took one.
constexpr int MaxCopyAttempts = 100;
// The kernel's limit for the list of attribute names and for one value;
// all values of a file together are held to it too.
constexpr std::size_t MaxAttributeBytes = 65536;

enum class TNext { Done, WriteInPlace, Drop };

// A name inside a folder that stays opened, wherever its path leads meanwhile.
struct TPlace {
    TFd Folder;
    std::string Name;
};

struct TCopy {
    TFd Fd;
    std::string Name;
};

bool SameFile(const struct stat& a, const struct stat& b) { return a.st_dev == b.st_dev && a.st_ino == b.st_ino; }

std::string ProcPath(int fd) { return "/proc/self/fd/" + std::to_string(fd); }

std::optional<TPlace> PlaceOf(const std::string& path)
{
    const std::size_t slash = path.rfind('/');
    const std::string folder = slash == std::string::npos ? "." : slash == 0 ? "/" : path.substr(0, slash);
    TPlace place{TFd(::open(folder.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC)), path.substr(slash + 1)};
    if (!place.Folder.Valid() || place.Name.empty())
        return std::nullopt;
    return place;
}

// An O_PATH descriptor, which reads, writes and waits on nothing. The
// kernel resolves the name; a link in a sticky folder open to everybody is
// followed only when this user or the folder's owner made it, whatever the
// machine's fs.protected_symlinks says.
TFd OpenNode(const TPlace& at)
{
    TFd node(::openat(at.Folder.Get(), at.Name.c_str(), O_PATH | O_NOFOLLOW | O_CLOEXEC));
    struct stat link {}, folder {}, now {};
    if (!node.Valid() || ::fstat(node.Get(), &link) != 0 || !S_ISLNK(link.st_mode))
        return node;
    if (::fstat(at.Folder.Get(), &folder) != 0
        || ((folder.st_mode & S_ISVTX) && (folder.st_mode & S_IWOTH) && link.st_uid != ::geteuid()
            && link.st_uid != folder.st_uid)) {
        // Refused, which the caller must not take for a free name.
        errno = EACCES;
        return TFd();
    }
    node = TFd(::openat(at.Folder.Get(), at.Name.c_str(), O_PATH | O_CLOEXEC));
    // The link followed must be the one judged.
    if (::fstatat(at.Folder.Get(), at.Name.c_str(), &now, AT_SYMLINK_NOFOLLOW) != 0 || !SameFile(now, link)) {
        node.Reset();
        errno = EACCES;
    }
    return node;
}

// Opens the file behind an O_PATH descriptor with the permission checks of a
// plain open and without waiting: a lease makes it fail with EWOULDBLOCK.
TFd Reopen(int node, int flags)
{
    return TFd(::open(ProcPath(node).c_str(), flags | O_NONBLOCK | O_NOCTTY | O_CLOEXEC));
}

// The folder and name of the file, as the kernel resolved links on the way;
// nullopt unless that name still leads to the file.
std::optional<TPlace> PlaceBehind(int node, const struct stat& file)
{
    char path[PATH_MAX];
    const ssize_t length = ::readlink(ProcPath(node).c_str(), path, sizeof path);
    if (length <= 0 || static_cast<std::size_t>(length) >= sizeof path)
        return std::nullopt;
    std::optional<TPlace> place = PlaceOf(std::string(path, static_cast<std::size_t>(length)));
    struct stat named {};
    if (!place || ::fstatat(place->Folder.Get(), place->Name.c_str(), &named, AT_SYMLINK_NOFOLLOW) != 0
        || !SameFile(named, file))
        return std::nullopt;
    return place;
}

// `size` as fstat told it; a file that grows while it is read is not loaded.
bool ReadWhole(int fd, std::size_t size, std::string& content)
{
    content.resize(size + 1);
    std::size_t used = 0;
    for (ssize_t n = 1; n != 0 && used < content.size(); used += static_cast<std::size_t>(std::max<ssize_t>(n, 0))) {
        n = ::read(fd, content.data() + used, content.size() - used);
        if (n < 0 && errno != EINTR)
            return false;
    }
    content.resize(used);
    return used <= size;
}

// Reads no more than one byte past `content`, however large the file is.
bool HoldsExactly(int fd, std::string_view content)
{
    std::string buffer(std::min<std::size_t>(content.size() + 1, 65536), '\0');
    for (std::size_t at = 0;;) {
        const ssize_t n = ::read(fd, buffer.data(), buffer.size());
        if (n == 0)
            return at == content.size();
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0 || content.substr(at, static_cast<std::size_t>(n)) != std::string_view(buffer.data(), n))
            return false;
        at += static_cast<std::size_t>(n);
    }
}

bool WriteAll(int fd, std::string_view data)
{
    for (off_t at = 0; !data.empty();) {
        const ssize_t n = ::pwrite(fd, data.data(), data.size(), at);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return false;
        data.remove_prefix(static_cast<std::size_t>(n));
        at += n;
    }
    return true;
}

void SyncFolder(const TPlace& at)
{
    const TFd folder(::openat(at.Folder.Get(), ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (folder.Valid())
        ::fsync(folder.Get());
}

using TAttributes = std::map<std::string, std::string>;

// Every extended attribute this user can see, ACLs among them; nullopt when
// they cannot be read whole.
std::optional<TAttributes> AttributesOf(int fd)
{
    const std::unique_ptr<char[]> names(new char[MaxAttributeBytes]), value(new char[MaxAttributeBytes]);
    const ssize_t length = ::flistxattr(fd, names.get(), MaxAttributeBytes);
    if (length < 0)
        return errno == ENOTSUP ? std::optional<TAttributes>(TAttributes{}) : std::nullopt;
    TAttributes all;
    std::size_t total = 0;
    for (const char* name = names.get(); name < names.get() + length; name += std::strlen(name) + 1) {
        const ssize_t size = ::fgetxattr(fd, name, value.get(), MaxAttributeBytes);
        total += static_cast<std::size_t>(std::max<ssize_t>(size, 0));
        if (size < 0 || total > MaxAttributeBytes)
            return std::nullopt;
        all.emplace(name, std::string(value.get(), static_cast<std::size_t>(size)));
    }
    return all;
}

// Failures show in the comparison the caller makes afterwards.
void CopyAttributes(int from, int to)
{
    const std::optional<TAttributes> wanted = AttributesOf(from), present = AttributesOf(to);
    if (!wanted || !present)
        return;
    // A default ACL of the folder gives a new file rights the old one did not grant.
    for (const auto& [name, value] : *present)
        if (!wanted->contains(name))
            ::fremovexattr(to, name.c_str());
    for (const auto& [name, value] : *wanted)
        ::fsetxattr(to, name.c_str(), value.data(), value.size(), 0);
}

// Unpredictable enough that two saves into one folder do not pick the same
// name; O_EXCL settles the rest.
std::string RandomName()
{
    std::uint64_t bits = 0;
    // Early in boot there may be no randomness yet; the clock stands in.
    if (::getrandom(&bits, sizeof bits, GRND_NONBLOCK) != static_cast<ssize_t>(sizeof bits))
        bits = static_cast<std::uint64_t>(std::chrono::steady_clock::now().time_since_epoch().count()) ^ ::getpid();
    std::string name;
    for (std::size_t i = 0; i < RandomLength; ++i, bits /= RandomLetters.size())
        name += RandomLetters[bits % RandomLetters.size()];
    return name;
}

std::string CopyPrefix(const TPlace& at) { return "." + at.Name.substr(0, MaxPrefixName) + std::string(Marker); }

bool IsCopyName(std::string_view entry, std::string_view prefix)
{
    return entry.size() == prefix.size() + RandomLength && entry.starts_with(prefix)
        && entry.find_first_not_of(RandomLetters, prefix.size()) == std::string_view::npos;
}

// Copies left by saves that were killed. A save holds its copy locked while
// it runs, so an unlocked copy name holding a regular file of this user with
// one link is a leftover; nobody else's file and no other name counts.
void RemoveLeftovers(const TPlace& at)
{
    const std::string prefix = CopyPrefix(at);
    const int listFd = ::openat(at.Folder.Get(), ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    DIR* const list = listFd >= 0 ? ::fdopendir(listFd) : nullptr;
    if (!list) {
        if (listFd >= 0)
            ::close(listFd);
        return;
    }
    const dirent* entry = nullptr;
    for (int scanned = 0; scanned < MaxScannedEntries && (entry = ::readdir(list)); ++scanned) {
        struct stat named {}, opened {};
        if (!IsCopyName(entry->d_name, prefix) || ::fstatat(listFd, entry->d_name, &named, AT_SYMLINK_NOFOLLOW) != 0
            || !S_ISREG(named.st_mode) || named.st_uid != ::geteuid() || named.st_nlink != 1)
            continue;
        const TFd copy(::openat(listFd, entry->d_name, O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC));
        if (!copy.Valid() || ::fstat(copy.Get(), &opened) != 0 || !SameFile(opened, named)
            || ::flock(copy.Get(), LOCK_EX | LOCK_NB) != 0)
            continue;
        if (::fstatat(listFd, entry->d_name, &named, AT_SYMLINK_NOFOLLOW) == 0 && SameFile(named, opened))
            ::unlinkat(listFd, entry->d_name, 0);
    }
    ::closedir(list);
}

// A new, locked, empty file under a copy name. The lock keeps other saves'
// clean-up away; one may catch the copy just before, and a new name is tried.
TNext MakeCopy(const TPlace& at, mode_t mode, TCopy& copy)
{
    for (int attempt = 0; attempt < MaxCopyAttempts; ++attempt) {
        copy.Name = CopyPrefix(at) + RandomName();
        copy.Fd = TFd(::openat(at.Folder.Get(), copy.Name.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, mode));
        if (!copy.Fd.Valid() && errno != EEXIST && errno != EINTR)
            return TNext::WriteInPlace;
        struct stat mine {}, named {};
        if (copy.Fd.Valid() && !(::flock(copy.Fd.Get(), LOCK_EX | LOCK_NB) != 0 && errno == EWOULDBLOCK)
            && ::fstat(copy.Fd.Get(), &mine) == 0
            && ::fstatat(at.Folder.Get(), copy.Name.c_str(), &named, AT_SYMLINK_NOFOLLOW) == 0 && SameFile(mine, named))
            return TNext::Done;
    }
    return TNext::Drop;
}

// Removes the copy's name while it still leads to the copy.
void Discard(const TPlace& at, const TCopy& copy)
{
    struct stat mine {}, named {};
    if (::fstat(copy.Fd.Get(), &mine) == 0 && ::fstatat(at.Folder.Get(), copy.Name.c_str(), &named, AT_SYMLINK_NOFOLLOW) == 0
        && SameFile(mine, named))
        ::unlinkat(at.Folder.Get(), copy.Name.c_str(), 0);
}

// The content first, then what makes the copy the same file to its users:
// owner and group, extended attributes and, last, the mode, since a change
// of owner or a write may clear set-id bits. WriteInPlace when any of them
// does not hold afterwards.
TNext FillCopy(int copy, int original, const struct stat& old, std::string_view content)
{
    if (!WriteAll(copy, content))
        return TNext::Drop;
    // Only root may give a file away.
    if (::fchown(copy, old.st_uid, old.st_gid) != 0)
        return TNext::WriteInPlace;
    CopyAttributes(original, copy);
    struct stat now {};
    if (::fchmod(copy, old.st_mode & 07777) != 0 || ::fstat(copy, &now) != 0 || now.st_uid != old.st_uid
        || now.st_gid != old.st_gid || now.st_mode != old.st_mode || AttributesOf(copy) != AttributesOf(original))
        return TNext::WriteInPlace;
    return ::fsync(copy) == 0 ? TNext::Done : TNext::Drop;
}

// The exchange loses neither file. When what came out is not the file that
// was read, someone put another file there meanwhile: it gets its name back.
TNext SwapIn(const TPlace& at, const TCopy& copy, const struct stat& old)
{
    if (::renameat2(at.Folder.Get(), copy.Name.c_str(), at.Folder.Get(), at.Name.c_str(), RENAME_EXCHANGE) != 0)
        return TNext::WriteInPlace;
    struct stat out {};
    if (::fstatat(at.Folder.Get(), copy.Name.c_str(), &out, AT_SYMLINK_NOFOLLOW) == 0 && SameFile(out, old)) {
        ::unlinkat(at.Folder.Get(), copy.Name.c_str(), 0);
        SyncFolder(at);
        return TNext::Done;
    }
    ::renameat2(at.Folder.Get(), copy.Name.c_str(), at.Folder.Get(), at.Name.c_str(), RENAME_EXCHANGE);
    return TNext::Drop;
}

TNext ReplaceByCopy(const TPlace& at, int original, const struct stat& old, std::string_view content, struct stat& made)
{
    RemoveLeftovers(at);
    TCopy copy;
    TNext next = MakeCopy(at, 0600, copy);
    if (next != TNext::Done)
        return next;
    next = FillCopy(copy.Fd.Get(), original, old, content);
    // A clean-up of another save must not take the old file once it carries the copy's name.
    ::flock(original, LOCK_EX | LOCK_NB);
    if (next == TNext::Done)
        next = SwapIn(at, copy, old);
    if (next == TNext::Done)
        ::fstat(copy.Fd.Get(), &made);
    else
        Discard(at, copy);
    return next;
}

// Where no copy can take the file's place. A kill part way can leave the new
// bytes followed by the rest of the old ones, or by zeros where it grew.
void WriteInPlace(int fd, const struct stat& old, std::string_view content)
{
    const bool reserved = content.empty() || ::posix_fallocate(fd, 0, static_cast<off_t>(content.size())) == 0;
    if (reserved && WriteAll(fd, content) && ::ftruncate(fd, static_cast<off_t>(content.size())) == 0)
        ::fsync(fd);
    // A reservation that failed may have lengthened the file or touched its
    // time, and a write by anyone but root clears set-id bits; the owner
    // puts back what can be put back.
    struct stat now {};
    if (!reserved && ::fstat(fd, &now) == 0 && now.st_size != old.st_size && ::ftruncate(fd, old.st_size) != 0)
        return;
    if (old.st_uid == ::geteuid())
        ::fchmod(fd, old.st_mode & 07777);
    const timespec times[2] = {old.st_atim, old.st_mtim};
    if (!reserved)
        ::futimens(fd, times);
}

// A complete copy takes the name only while the name is free: linkat neither
// follows a link nor replaces anything.
bool Create(const TPlace& at, std::string_view content, struct stat& made)
{
    RemoveLeftovers(at);
    TCopy copy;
    if (MakeCopy(at, 0666, copy) != TNext::Done)
        return false;
    const bool created = WriteAll(copy.Fd.Get(), content) && ::fsync(copy.Fd.Get()) == 0
                      && ::linkat(at.Folder.Get(), copy.Name.c_str(), at.Folder.Get(), at.Name.c_str(), 0) == 0;
    Discard(at, copy);
    if (created)
        SyncFolder(at);
    return created && ::fstat(copy.Fd.Get(), &made) == 0;
}

// The file this object read, and nothing else. `now` is the file that holds
// the name afterwards (a replace makes it the copy); false when dropped.
bool Rewrite(const TPlace& at, std::uint64_t device, std::uint64_t inode, std::string_view content, bool makeWritable,
             struct stat& now)
{
    const TFd node = OpenNode(at);
    struct stat old {};
    if (!node.Valid() || ::fstat(node.Get(), &old) != 0 || old.st_dev != device || old.st_ino != inode)
        return false;
    const TFd reader = Reopen(node.Get(), O_RDONLY);
    // Only the owner gives the write permission back; root does not take
    // that on itself for another user's file.
    if (makeWritable && reader.Valid() && !(old.st_mode & S_IWUSR) && old.st_uid == ::geteuid()
        && ::fchmod(reader.Get(), (old.st_mode & 07777) | S_IWUSR) == 0)
        old.st_mode |= S_IWUSR;
    now = old;
    // Most saves change nothing (every object saves once more when it goes);
    // those open nothing for writing, which would break another's lease.
    if (reader.Valid() && static_cast<std::size_t>(old.st_size) == content.size() && HoldsExactly(reader.Get(), content))
        return true;
    const TFd writer = Reopen(node.Get(), O_WRONLY);
    if (!writer.Valid())
        return false;
    const std::optional<TPlace> folder = PlaceBehind(node.Get(), old);
    const TNext next = folder && reader.Valid() ? ReplaceByCopy(*folder, reader.Get(), old, content, now) : TNext::WriteInPlace;
    if (next == TNext::WriteInPlace)
        WriteInPlace(writer.Get(), old, content);
    return next != TNext::Drop;
}

}  // namespace

bool TDiskFile::Load(const std::string& fileName, std::string& content)
{
    *this = TDiskFile();
    Name = fileName;
    const std::optional<TPlace> place = PlaceOf(fileName);
    const TFd node = place ? OpenNode(*place) : TFd();
    struct stat file {};
    // The save that follows creates the file only while the name is free.
    if (place && !node.Valid() && errno == ENOENT)
        Found = TFound::NoFile;
    if (!node.Valid() || ::fstat(node.Get(), &file) != 0 || !S_ISREG(file.st_mode)
        || static_cast<std::uint64_t>(file.st_size) > MaxFileBytes)
        return false;
    const TFd reader = Reopen(node.Get(), O_RDONLY);
    if (!reader.Valid() || !ReadWhole(reader.Get(), static_cast<std::size_t>(file.st_size), content))
        return false;
    Found = TFound::File;
    Device = file.st_dev;
    Inode = file.st_ino;
    return true;
}

void TDiskFile::Save(const std::string& fileName, std::string_view content, bool makeWritable)
{
    const std::optional<TPlace> place = PlaceOf(fileName);
    struct stat now {};
    if (fileName != Name || !place || Found == TFound::Nothing
        || !(Found == TFound::NoFile ? Create(*place, content, now)
                                     : Rewrite(*place, Device, Inode, content, makeWritable, now)))
        return;
    Found = TFound::File;
    Device = now.st_dev;
    Inode = now.st_ino;
}
