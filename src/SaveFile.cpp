#include "SaveFile.h"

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
#include <linux/fs.h>
#include <sys/ioctl.h>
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
// Links followed on the way to one file, as the kernel allows.
constexpr int MaxLinks = 40;
// Bytes read or written at once when reading for a comparison or writing zeros.
constexpr std::size_t Chunk = 65536;

enum class TNext { Done, WriteInPlace, Drop };

// A name inside a folder that stays opened, wherever its path leads meanwhile.
struct TPlace {
    TFd Folder;
    std::string Name;
};

// The file at the end of a name's links: its own folder and name, and an
// O_PATH descriptor, which reads, writes and waits on nothing.
struct TFile {
    TPlace At;
    TFd Node;
    struct stat Stat {};
};

struct TCopy {
    TFd Fd;
    std::string Name;
};

bool SameStat(const struct stat& a, const struct stat& b) { return a.st_dev == b.st_dev && a.st_ino == b.st_ino; }

// The kernel's handle of a file, which carries a generation besides the
// inode number where the file system has one; empty where it gives none.
std::string HandleOf(int fd)
{
    alignas(file_handle) unsigned char buffer[sizeof(file_handle) + MAX_HANDLE_SZ];
    auto* handle = reinterpret_cast<file_handle*>(buffer);
    handle->handle_bytes = MAX_HANDLE_SZ;
    int mount = 0;
    if (::name_to_handle_at(fd, "", handle, &mount, AT_EMPTY_PATH) != 0)
        return {};
    return std::to_string(handle->handle_type) + ":"
         + std::string(reinterpret_cast<const char*>(handle->f_handle), handle->handle_bytes);
}

// Device and inode number name a file only while it exists; where a file
// system hands inode numbers on to new files (FUSE, NFS), the handle tells.
bool SameFile(int a, int b)
{
    struct stat sa {}, sb {};
    if (::fstat(a, &sa) != 0 || ::fstat(b, &sb) != 0 || !SameStat(sa, sb))
        return false;
    const std::string ha = HandleOf(a), hb = HandleOf(b);
    return ha.empty() || hb.empty() || ha == hb;
}

// The folder and last name of `path`, resolved by the kernel from `base`
// (unless `path` is absolute).
std::optional<TPlace> PlaceIn(int base, const std::string& path)
{
    const std::size_t slash = path.rfind('/');
    const std::string folder = slash == std::string::npos ? "." : slash == 0 ? "/" : path.substr(0, slash);
    TPlace place{TFd(::openat(base, folder.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC)), path.substr(slash + 1)};
    if (!place.Folder.Valid())
        return std::nullopt;
    if (place.Name.empty()) {
        errno = EISDIR;
        return std::nullopt;
    }
    return place;
}

std::optional<TPlace> PlaceOf(const std::string& path) { return PlaceIn(AT_FDCWD, path); }

// In a sticky folder open to everybody, a link is followed only when this
// user or the folder's owner made it, whatever the machine's
// fs.protected_symlinks says.
bool MayFollow(int folder, const struct stat& link)
{
    struct stat st {};
    return ::fstat(folder, &st) == 0
        && !((st.st_mode & S_ISVTX) && (st.st_mode & S_IWOTH) && link.st_uid != ::geteuid()
             && link.st_uid != st.st_uid);
}

// Follows the name's links one by one, each judged by MayFollow and read
// through the descriptor that was judged. nullopt with errno: ENOENT when a
// name on the way is free, EACCES for a refused link, ELOOP for too many.
std::optional<TFile> Resolve(const TPlace& start)
{
    std::optional<TPlace> at = PlaceIn(start.Folder.Get(), start.Name);
    for (int links = 0; at && links <= MaxLinks; ++links) {
        TFile file{std::move(*at), TFd(), {}};
        file.Node = TFd(::openat(file.At.Folder.Get(), file.At.Name.c_str(), O_PATH | O_NOFOLLOW | O_CLOEXEC));
        if (!file.Node.Valid() || ::fstat(file.Node.Get(), &file.Stat) != 0)
            return std::nullopt;
        if (!S_ISLNK(file.Stat.st_mode))
            return file;
        if (!MayFollow(file.At.Folder.Get(), file.Stat)) {
            // Refused, which the caller must not take for a free name.
            errno = EACCES;
            return std::nullopt;
        }
        char target[PATH_MAX];
        const ssize_t length = ::readlinkat(file.Node.Get(), "", target, sizeof target);
        if (length <= 0 || static_cast<std::size_t>(length) >= sizeof target) {
            errno = ENAMETOOLONG;
            return std::nullopt;
        }
        at = PlaceIn(file.At.Folder.Get(), std::string(target, static_cast<std::size_t>(length)));
    }
    if (at)
        errno = ELOOP;
    return std::nullopt;
}

// Opens `file` through its folder and name, with the permission checks of a
// plain open and without waiting: a lease makes it fail with EWOULDBLOCK.
// Fails unless the name still leads to the file `held` stands for.
TFd OpenFile(const TFile& file, int held, int flags)
{
    struct stat named {};
    if (::fstatat(file.At.Folder.Get(), file.At.Name.c_str(), &named, AT_SYMLINK_NOFOLLOW) != 0
        || !SameStat(named, file.Stat)) {
        errno = ESTALE;
        return TFd();
    }
    TFd fd(::openat(file.At.Folder.Get(), file.At.Name.c_str(), flags | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC));
    if (fd.Valid() && !SameFile(fd.Get(), held)) {
        fd.Reset();
        errno = ESTALE;
    }
    return fd;
}

// An O_PATH descriptor of the file `fd` has open, found under `name`.
TFd NodeOf(const TPlace& at, const std::string& name, int fd)
{
    TFd node(::openat(at.Folder.Get(), name.c_str(), O_PATH | O_NOFOLLOW | O_CLOEXEC));
    if (node.Valid() && !SameFile(node.Get(), fd))
        node.Reset();
    return node;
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
    std::string buffer(std::min<std::size_t>(content.size() + 1, Chunk), '\0');
    for (std::size_t at = 0;;) {
        const ssize_t n = ::pread(fd, buffer.data(), buffer.size(), static_cast<off_t>(at));
        if (n == 0)
            return at == content.size();
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0 || content.substr(at, static_cast<std::size_t>(n)) != std::string_view(buffer.data(), n))
            return false;
        at += static_cast<std::size_t>(n);
    }
}

// Whether the file's bytes have the digest `known`; it reads no more than
// the length the digest was made of, and one byte.
bool HoldsDigest(int fd, const TDigest& known)
{
    const std::uint64_t size = known.Length();
    struct stat st {};
    if (::fstat(fd, &st) != 0 || static_cast<std::uint64_t>(st.st_size) != size)
        return false;
    TDigest digest;
    std::string buffer(Chunk, '\0');
    for (std::uint64_t at = 0;;) {
        const ssize_t n = ::pread(fd, buffer.data(), static_cast<std::size_t>(std::min<std::uint64_t>(Chunk, size + 1 - at)),
                                  static_cast<off_t>(at));
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0)
            return false;
        if (n == 0 || at + static_cast<std::uint64_t>(n) > size)
            return n == 0 && digest == known;
        digest.Add(std::string_view(buffer.data(), static_cast<std::size_t>(n)));
        at += static_cast<std::uint64_t>(n);
    }
}

bool WriteAll(int fd, std::string_view data, off_t at = 0)
{
    while (!data.empty()) {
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

// Where a copy made in the folder might have to stay: an append-only or
// immutable folder lets no name go, and in a sticky folder of someone else
// only the owner of a file may remove it, which a file system that gives
// new files the owner of its own (sshfs, a server's uid) makes another user.
bool ForbidsRemoving(const TPlace& at)
{
    struct stat st {};
    if (::fstat(at.Folder.Get(), &st) != 0
        || ((st.st_mode & S_ISVTX) && st.st_uid != ::geteuid() && ::geteuid() != 0))
        return true;
    const TFd folder(::openat(at.Folder.Get(), ".", O_RDONLY | O_DIRECTORY | O_NONBLOCK | O_CLOEXEC));
    int flags = 0;
    return folder.Valid() && ::ioctl(folder.Get(), FS_IOC_GETFLAGS, &flags) == 0
        && (flags & (FS_APPEND_FL | FS_IMMUTABLE_FL)) != 0;
}

// Open file description locks over the whole file: NFS grants them where
// it refuses flock on a descriptor opened for reading only. Taking one for
// writing needs a descriptor opened for writing, for reading one opened
// for reading; a save holds its copy locked for writing, a clean-up takes
// a leftover for reading, and the two exclude each other.
bool Lock(int fd, short type)
{
    struct flock lock {};
    lock.l_type = type;
    lock.l_whence = SEEK_SET;
    return ::fcntl(fd, F_OFD_SETLK, &lock) == 0;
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
        if (!copy.Valid() || ::fstat(copy.Get(), &opened) != 0 || !SameStat(opened, named) || !Lock(copy.Get(), F_RDLCK))
            continue;
        if (::fstatat(listFd, entry->d_name, &named, AT_SYMLINK_NOFOLLOW) == 0 && SameStat(named, opened))
            ::unlinkat(listFd, entry->d_name, 0);
    }
    ::closedir(list);
}

// Removes the copy's name while it still leads to the copy.
void Discard(const TPlace& at, const TCopy& copy)
{
    struct stat mine {}, named {};
    if (::fstat(copy.Fd.Get(), &mine) == 0 && ::fstatat(at.Folder.Get(), copy.Name.c_str(), &named, AT_SYMLINK_NOFOLLOW) == 0
        && SameStat(mine, named))
        ::unlinkat(at.Folder.Get(), copy.Name.c_str(), 0);
}

// A new, locked, empty file under a copy name. The lock keeps other saves'
// clean-up away; one may catch the copy just before, and a new name is
// tried. WriteInPlace where the folder refuses new files or the file
// system refuses the lock: an unlocked copy could be taken for a leftover.
TNext MakeCopy(const TPlace& at, mode_t mode, TCopy& copy)
{
    for (int attempt = 0; attempt < MaxCopyAttempts; ++attempt) {
        copy.Name = CopyPrefix(at) + RandomName();
        copy.Fd = TFd(::openat(at.Folder.Get(), copy.Name.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, mode));
        if (!copy.Fd.Valid() && errno != EEXIST && errno != EINTR)
            return TNext::WriteInPlace;
        if (!copy.Fd.Valid())
            continue;
        if (!Lock(copy.Fd.Get(), F_WRLCK)) {
            if (errno == EAGAIN || errno == EACCES)
                continue;
            Discard(at, copy);
            return TNext::WriteInPlace;
        }
        struct stat mine {}, named {};
        if (::fstat(copy.Fd.Get(), &mine) == 0
            && ::fstatat(at.Folder.Get(), copy.Name.c_str(), &named, AT_SYMLINK_NOFOLLOW) == 0 && SameStat(mine, named))
            return TNext::Done;
    }
    return TNext::Drop;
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
// A file system without the exchange (FUSE, NFS, exFAT) says EINVAL.
TNext SwapIn(const TPlace& at, const TCopy& copy, const struct stat& old)
{
    if (::renameat2(at.Folder.Get(), copy.Name.c_str(), at.Folder.Get(), at.Name.c_str(), RENAME_EXCHANGE) != 0)
        return TNext::WriteInPlace;
    struct stat out {};
    if (::fstatat(at.Folder.Get(), copy.Name.c_str(), &out, AT_SYMLINK_NOFOLLOW) == 0 && SameStat(out, old)) {
        ::unlinkat(at.Folder.Get(), copy.Name.c_str(), 0);
        SyncFolder(at);
        return TNext::Done;
    }
    ::renameat2(at.Folder.Get(), copy.Name.c_str(), at.Folder.Get(), at.Name.c_str(), RENAME_EXCHANGE);
    return TNext::Drop;
}

// `writer` is the old file opened for writing; `made` gets the copy that
// takes its place.
TNext ReplaceByCopy(const TPlace& at, int reader, int writer, const struct stat& old, std::string_view content,
                    TFd& made)
{
    RemoveLeftovers(at);
    TCopy copy;
    TNext next = MakeCopy(at, 0600, copy);
    if (next != TNext::Done)
        return next;
    next = FillCopy(copy.Fd.Get(), reader, old, content);
    TFd node = next == TNext::Done ? NodeOf(at, copy.Name, copy.Fd.Get()) : TFd();
    if (next == TNext::Done && !node.Valid())
        next = TNext::Drop;
    // A clean-up of another save must not take the old file once it carries the copy's name.
    Lock(writer, F_WRLCK);
    if (next == TNext::Done)
        next = SwapIn(at, copy, old);
    if (next == TNext::Done)
        made = std::move(node);
    else
        Discard(at, copy);
    return next;
}

// Room for the file to grow from `from` to `to` bytes. Where the file
// system cannot reserve (FUSE, NFSv3, exFAT say EOPNOTSUPP), zeros written
// there take the room: a load stops at the first of them, so a save killed
// meanwhile leaves the old content as it reads.
bool Reserve(int fd, off_t from, off_t to)
{
    int result;
    while ((result = ::fallocate(fd, 0, 0, to)) != 0 && errno == EINTR) {
    }
    if (result == 0 || (errno != EOPNOTSUPP && errno != ENOSYS))
        return result == 0;
    const std::string zeros(static_cast<std::size_t>(std::min<off_t>(to - from, Chunk)), '\0');
    for (off_t at = from; at < to; at += static_cast<off_t>(zeros.size()))
        if (!WriteAll(fd, std::string_view(zeros).substr(0, static_cast<std::size_t>(std::min<off_t>(to - at, Chunk))), at))
            return false;
    return true;
}

// Where no copy can take the file's place; true when the content landed. A
// kill part way can leave the new bytes followed by the rest of the old
// ones, or by zeros where it grew.
bool WriteInPlace(int fd, const struct stat& old, std::string_view content)
{
    const off_t size = static_cast<off_t>(content.size());
    const bool reserved = size <= old.st_size || Reserve(fd, old.st_size, size);
    const bool written = reserved && WriteAll(fd, content) && ::ftruncate(fd, size) == 0 && ::fsync(fd) == 0;
    // A reservation that failed may have lengthened the file or touched its
    // time, and a write by anyone but root clears set-id bits; the owner
    // puts back what can be put back.
    struct stat now {};
    if (!reserved && ::fstat(fd, &now) == 0 && now.st_size != old.st_size && ::ftruncate(fd, old.st_size) != 0)
        return false;
    if (old.st_uid == ::geteuid())
        ::fchmod(fd, old.st_mode & 07777);
    const timespec times[2] = {old.st_atim, old.st_mtim};
    if (!reserved)
        ::futimens(fd, times);
    return written;
}

// Made under the name itself, which must be free: O_EXCL follows no link.
// A kill part way can leave it short.
bool CreateUnderName(const TPlace& at, std::string_view content, TFd& made)
{
    const TFd fd(::openat(at.Folder.Get(), at.Name.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666));
    if (!fd.Valid())
        return false;
    const bool written = WriteAll(fd.Get(), content) && ::fsync(fd.Get()) == 0;
    SyncFolder(at);
    made = NodeOf(at, at.Name, fd.Get());
    return written && made.Valid();
}

// A complete copy takes the name only while the name is free: neither
// linkat nor renameat2(RENAME_NOREPLACE) follows a link or replaces
// anything. Where the file system has neither (exFAT, vfat, FUSE, NFS) and
// where no copy may be made, the file is made under its name.
bool Create(const TPlace& at, std::string_view content, TFd& made)
{
    if (ForbidsRemoving(at))
        return CreateUnderName(at, content, made);
    RemoveLeftovers(at);
    TCopy copy;
    const TNext next = MakeCopy(at, 0666, copy);
    if (next == TNext::WriteInPlace)
        return CreateUnderName(at, content, made);
    if (next != TNext::Done)
        return false;
    TFd node = WriteAll(copy.Fd.Get(), content) && ::fsync(copy.Fd.Get()) == 0
                 ? NodeOf(at, copy.Name, copy.Fd.Get()) : TFd();
    if (!node.Valid()) {
        Discard(at, copy);
        return false;
    }
    bool created = ::linkat(at.Folder.Get(), copy.Name.c_str(), at.Folder.Get(), at.Name.c_str(), 0) == 0;
    const bool taken = !created && errno == EEXIST;
    if (created)
        Discard(at, copy);
    else if (!taken)
        created = ::renameat2(at.Folder.Get(), copy.Name.c_str(), at.Folder.Get(), at.Name.c_str(), RENAME_NOREPLACE) == 0;
    if (created) {
        SyncFolder(at);
        made = std::move(node);
        return true;
    }
    const bool noRoute = !taken && errno != EEXIST;
    Discard(at, copy);
    return noRoute && CreateUnderName(at, content, made);
}

}  // namespace

void TDigest::Add(std::string_view bytes)
{
    Size += bytes.size();
    for (const char c : bytes)
        Hash = (Hash ^ static_cast<unsigned char>(c)) * 1099511628211ULL;
}

bool TDiskFile::Load(const std::string& fileName, std::string& content)
{
    *this = TDiskFile();
    Name = fileName;
    const std::optional<TPlace> place = PlaceOf(fileName);
    if (!place)
        return false;
    std::optional<TFile> file = Resolve(*place);
    struct stat named {};
    // The save that follows creates the file only while the name is free;
    // a link that leads nowhere is not free.
    if (!file && errno == ENOENT && ::fstatat(place->Folder.Get(), place->Name.c_str(), &named, AT_SYMLINK_NOFOLLOW) != 0
        && errno == ENOENT)
        Found = TFound::NoFile;
    if (!file || !S_ISREG(file->Stat.st_mode) || static_cast<std::uint64_t>(file->Stat.st_size) > MaxFileBytes)
        return false;
    const TFd reader = OpenFile(*file, file->Node.Get(), O_RDONLY);
    if (!reader.Valid() || !ReadWhole(reader.Get(), static_cast<std::size_t>(file->Stat.st_size), content))
        return false;
    Found = TFound::File;
    Held = std::move(file->Node);
    Known.Add(content);
    return true;
}

bool TDiskFile::Save(const std::string& fileName, std::string_view content, bool makeWritable, bool changed)
{
    const std::optional<TPlace> place = PlaceOf(fileName);
    if (fileName != Name || !place || Found == TFound::Nothing)
        return false;
    TDigest digest;
    digest.Add(content);
    if (Found == TFound::NoFile) {
        if (!Create(*place, content, Held))
            return false;
        Found = TFound::File;
        Known = digest;
        return true;
    }
    // The file this object holds, and nothing else.
    std::optional<TFile> file = Resolve(*place);
    if (!file || !SameFile(file->Node.Get(), Held.Get()))
        return false;
    struct stat& old = file->Stat;
    const TFd reader = OpenFile(*file, Held.Get(), O_RDONLY);
    // Most saves change nothing (every object saves once more when it goes);
    // those open nothing for writing, which would break another's lease.
    const bool holds = reader.Valid() && static_cast<std::size_t>(old.st_size) == content.size()
                    && HoldsExactly(reader.Get(), content);
    // An unchanged object saving over a later save would put older settings back.
    if (!holds && !changed && !(reader.Valid() && HoldsDigest(reader.Get(), Known)))
        return false;
    // Only the owner gives the write permission back; root does not take
    // that on itself for another user's file.
    if (makeWritable && reader.Valid() && !(old.st_mode & S_IWUSR) && old.st_uid == ::geteuid()
        && ::fchmod(reader.Get(), (old.st_mode & 07777) | S_IWUSR) == 0)
        old.st_mode |= S_IWUSR;
    if (holds) {
        Known = digest;
        return true;
    }
    const TFd writer = OpenFile(*file, Held.Get(), O_WRONLY);
    if (!writer.Valid())
        return false;
    TFd made;
    const TNext next = reader.Valid() && old.st_nlink == 1 && !ForbidsRemoving(file->At)
                         ? ReplaceByCopy(file->At, reader.Get(), writer.Get(), old, content, made)
                         : TNext::WriteInPlace;
    if (next == TNext::Drop || (next == TNext::WriteInPlace && !WriteInPlace(writer.Get(), old, content)))
        return false;
    if (made.Valid())
        Held = std::move(made);
    Known = digest;
    return true;
}
