#include "SaveFile.h"

#include "TemporaryFile.h"

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstring>
#include <map>
#include <memory>
#include <optional>

#include <dirent.h>
#include <fcntl.h>
#include <linux/fs.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/xattr.h>

namespace {

// A copy is named "." + the file's name + Marker + a temporary name's tail:
// a hidden name nobody gives a file of their own.
constexpr std::string_view Marker = ".tallovex-save-";
// Long names are cut so that a copy's name still fits into 255 bytes.
constexpr std::size_t MaxPrefixName = 255 - 1 - Marker.size() - temporaryFile::NameTailLength;
// Folder entries one clean-up looks at, so that a huge folder cannot stall a save.
constexpr int MaxScannedEntries = 100'000;
// Copies tried when names collide.
constexpr int MaxCopyAttempts = 100;
// The kernel's limit for the list of attribute names and for one value;
// all values of a file together are held to it too.
constexpr std::size_t MaxAttributeBytes = 65536;
// Links followed on the way to one file, as the kernel allows.
constexpr int MaxLinks = 40;
// Bytes read or written at once when reading for a comparison or writing zeros.
constexpr std::size_t Chunk = 65536;
// Blocks every file a save makes holds at least: the program's first save
// is empty, and the settings that follow must fit into the file's own
// blocks on a disk that filled up meanwhile.
constexpr off_t Room = 4096;

enum class TNext { Done, WriteInPlace, Drop };

// A name inside a folder that stays opened, wherever its path leads meanwhile.
struct TPlace {
    FileDescriptor Folder;
    std::string Name;
};

// The file at the end of a name's links: its own folder and name, and an
// O_PATH descriptor, which reads, writes and waits on nothing.
struct TFile {
    TPlace At;
    FileDescriptor Node;
    struct stat Stat {};
};

struct TCopy {
    FileDescriptor Fd;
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
    TPlace place{FileDescriptor(::openat(base, folder.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC)), path.substr(slash + 1)};
    if (!place.Folder.isValid())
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
// `free` gets the last name when it is free in a folder that exists: the
// name itself, or where the links that may be followed lead.
std::optional<TFile> Resolve(const TPlace& start, TPlace* free = nullptr)
{
    std::optional<TPlace> at = PlaceIn(start.Folder.get(), start.Name);
    for (int links = 0; at && links <= MaxLinks; ++links) {
        TFile file{std::move(*at), FileDescriptor(), {}};
        file.Node = FileDescriptor(::openat(file.At.Folder.get(), file.At.Name.c_str(), O_PATH | O_NOFOLLOW | O_CLOEXEC));
        if (!file.Node.isValid() && errno == ENOENT && free)
            *free = std::move(file.At);
        if (!file.Node.isValid() || ::fstat(file.Node.get(), &file.Stat) != 0)
            return std::nullopt;
        if (!S_ISLNK(file.Stat.st_mode))
            return file;
        if (!MayFollow(file.At.Folder.get(), file.Stat)) {
            // Refused, which the caller must not take for a free name.
            errno = EACCES;
            return std::nullopt;
        }
        char target[PATH_MAX];
        const ssize_t length = ::readlinkat(file.Node.get(), "", target, sizeof target);
        if (length <= 0 || static_cast<std::size_t>(length) >= sizeof target) {
            errno = ENAMETOOLONG;
            return std::nullopt;
        }
        at = PlaceIn(file.At.Folder.get(), std::string(target, static_cast<std::size_t>(length)));
    }
    if (at)
        errno = ELOOP;
    return std::nullopt;
}

// Opens `file` through its folder and name, with the permission checks of a
// plain open and without waiting: a lease makes it fail with EWOULDBLOCK.
// Fails unless the name still leads to the file `held` stands for.
FileDescriptor OpenFile(const TFile& file, int held, int flags)
{
    struct stat named {};
    if (::fstatat(file.At.Folder.get(), file.At.Name.c_str(), &named, AT_SYMLINK_NOFOLLOW) != 0
        || !SameStat(named, file.Stat)) {
        errno = ESTALE;
        return FileDescriptor();
    }
    FileDescriptor fd(::openat(file.At.Folder.get(), file.At.Name.c_str(), flags | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC));
    if (fd.isValid() && !SameFile(fd.get(), held)) {
        fd.reset();
        errno = ESTALE;
    }
    return fd;
}

// An O_PATH descriptor of the file `fd` has open, found under `name`.
FileDescriptor NodeOf(const TPlace& at, const std::string& name, int fd)
{
    FileDescriptor node(::openat(at.Folder.get(), name.c_str(), O_PATH | O_NOFOLLOW | O_CLOEXEC));
    if (node.isValid() && !SameFile(node.get(), fd))
        node.reset();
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

void SyncFolder(const TPlace& at)
{
    const FileDescriptor folder(::openat(at.Folder.get(), ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (folder.isValid())
        ::fsync(folder.get());
}

// Where a copy made in the folder would have to stay: an append-only or
// immutable folder lets no name go, and in a sticky folder of someone else
// only the owner of a file may remove it, which a file system that gives
// new files an owner of its own (sshfs, the server's user) makes another
// user. A probe without a name (O_TMPFILE), gone when closed, tells; where
// the file system cannot make one, the copy counts as one that would stay.
bool ForbidsRemoving(const TPlace& at)
{
    const FileDescriptor folder(::openat(at.Folder.get(), ".", O_RDONLY | O_DIRECTORY | O_NONBLOCK | O_CLOEXEC));
    int flags = 0;
    struct stat st {}, probed {};
    if (!folder.isValid() || ::fstat(folder.get(), &st) != 0
        || (::ioctl(folder.get(), FS_IOC_GETFLAGS, &flags) == 0 && (flags & (FS_APPEND_FL | FS_IMMUTABLE_FL)) != 0))
        return true;
    if (!(st.st_mode & S_ISVTX) || st.st_uid == ::geteuid() || ::geteuid() == 0)
        return false;
    const FileDescriptor probe(::openat(folder.get(), ".", O_WRONLY | O_TMPFILE | O_CLOEXEC, 0600));
    return !probe.isValid() || ::fstat(probe.get(), &probed) != 0 || probed.st_uid != ::geteuid();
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

std::string CopyPrefix(const TPlace& at) { return "." + at.Name.substr(0, MaxPrefixName) + std::string(Marker); }

// Whether nobody but this user (and root) can put another file under a
// name of the folder between a look at the name and a rename onto it: a
// folder only its owner may write, or a sticky one where the name holds a
// file of this user, which no one else may then rename over or remove.
// Group and other bits stand for an ACL's mask, so ACL entries are covered.
bool OnlyOursToName(const TPlace& at, const struct stat* file)
{
    const uid_t me = ::geteuid();
    struct stat st {};
    if (::fstat(at.Folder.get(), &st) != 0 || (st.st_uid != me && st.st_uid != 0))
        return false;
    if (!(st.st_mode & (S_IWGRP | S_IWOTH)))
        return true;
    return (st.st_mode & S_ISVTX) && file && file->st_uid == me;
}

// Removes the copy's name while it still leads to the copy.
void Discard(const TPlace& at, const TCopy& copy)
{
    struct stat mine {}, named {};
    if (::fstat(copy.Fd.get(), &mine) == 0 && ::fstatat(at.Folder.get(), copy.Name.c_str(), &named, AT_SYMLINK_NOFOLLOW) == 0
        && SameStat(mine, named))
        ::unlinkat(at.Folder.get(), copy.Name.c_str(), 0);
}

// At least Room bytes of blocks, beyond the end where the content is
// shorter, so that a later save of that size needs no new block. A file
// system that reserves nothing (FUSE, NFSv3, exFAT) is taken as it is.
bool ReserveRoom(int fd, off_t size)
{
    int result;
    while ((result = ::fallocate(fd, FALLOC_FL_KEEP_SIZE, 0, std::max(size, Room))) != 0 && errno == EINTR) {
    }
    return result == 0 || errno == EOPNOTSUPP || errno == ENOSYS;
}

// The whole content in a new file under a copy name, with its room, on
// disk. Fails where the folder refuses new files or the disk, a quota or a
// size limit refuses the bytes; a copy that failed is gone again.
bool MakeCopy(const TPlace& at, mode_t mode, std::string_view content, TCopy& copy)
{
    for (int attempt = 0; attempt < MaxCopyAttempts && !copy.Fd.isValid(); ++attempt) {
        copy.Name = temporaryFile::nameFor(CopyPrefix(at));
        copy.Fd = FileDescriptor(::openat(at.Folder.get(), copy.Name.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, mode));
        if (!copy.Fd.isValid() && errno != EEXIST && errno != EINTR)
            return false;
    }
    // Where new files get another owner, leftovers have that owner too.
    struct stat mine {};
    if (copy.Fd.isValid() && ::fstat(copy.Fd.get(), &mine) == 0 && mine.st_uid != ::geteuid())
        temporaryFile::removeLeftovers(at.Folder.get(), CopyPrefix(at), MaxScannedEntries, mine.st_uid);
    if (copy.Fd.isValid() && writeAll(copy.Fd.get(), content)
        && ReserveRoom(copy.Fd.get(), static_cast<off_t>(content.size())))
        return true;
    if (copy.Fd.isValid())
        Discard(at, copy);
    return false;
}

// What makes the copy the same file to its users: owner and group,
// extended attributes and, last, the mode, since a change of owner may
// clear set-id bits. False when any of them does not hold afterwards.
bool GiveLikeOf(int copy, int original, const struct stat& old)
{
    // Only root may give a file away.
    if (::fchown(copy, old.st_uid, old.st_gid) != 0)
        return false;
    CopyAttributes(original, copy);
    struct stat now {};
    return ::fchmod(copy, old.st_mode & 07777) == 0 && ::fstat(copy, &now) == 0 && now.st_uid == old.st_uid
        && now.st_gid == old.st_gid && now.st_mode == old.st_mode && AttributesOf(copy) == AttributesOf(original);
}

// The copy takes the name by one rename(2), which every file system does
// atomically: a kill leaves the old file or the new one under the name.
// Used only where OnlyOursToName holds, and only while the name leads to
// `old` (the loaded file), or is still free for a new one (`old` null).
// WriteInPlace where no complete copy can be made; Drop when the name no
// longer leads where the load found it.
TNext RenameCopy(const TPlace& at, mode_t mode, std::string_view content, const struct stat* old, int reader,
                 FileDescriptor& made)
{
    TCopy copy;
    if (!MakeCopy(at, mode, content, copy))
        return TNext::WriteInPlace;
    TNext next = !old || GiveLikeOf(copy.Fd.get(), reader, *old) ? TNext::Done : TNext::WriteInPlace;
    FileDescriptor node = next == TNext::Done && ::fsync(copy.Fd.get()) == 0 ? NodeOf(at, copy.Name, copy.Fd.get()) : FileDescriptor();
    if (!node.isValid())
        next = TNext::WriteInPlace;
    struct stat named {};
    const bool found = ::fstatat(at.Folder.get(), at.Name.c_str(), &named, AT_SYMLINK_NOFOLLOW) == 0;
    if (next == TNext::Done && (old ? !found || !SameStat(named, *old) : found || errno != ENOENT))
        next = TNext::Drop;
    if (next == TNext::Done && ::renameat(at.Folder.get(), copy.Name.c_str(), at.Folder.get(), at.Name.c_str()) != 0)
        next = TNext::WriteInPlace;
    if (next != TNext::Done) {
        Discard(at, copy);
        return next;
    }
    SyncFolder(at);
    made = std::move(node);
    return TNext::Done;
}

// The file grows from `from` to `to` bytes of zeros, at which a load
// stops, so that it still reads as the old content; fallocate is the fast
// way, zeros written the way where the file system has none. False, the
// length given back, where the disk, a quota or a size limit refuses.
bool GrowWithZeros(int fd, off_t from, off_t to)
{
    int result;
    while ((result = ::fallocate(fd, 0, from, to - from)) != 0 && errno == EINTR) {
    }
    bool grown = result == 0;
    if (!grown && (errno == EOPNOTSUPP || errno == ENOSYS)) {
        const std::string zeros(static_cast<std::size_t>(std::min<off_t>(to - from, Chunk)), '\0');
        grown = true;
        for (off_t at = from; grown && at < to; at += static_cast<off_t>(zeros.size()))
            grown = writeAll(fd, std::string_view(zeros).substr(0, static_cast<std::size_t>(std::min<off_t>(to - at, Chunk))), at);
    }
    struct stat now {};
    if (!grown && ::fstat(fd, &now) == 0 && now.st_size != from)
        ::ftruncate(fd, from);
    return grown;
}

// Where no copy can take the file's place; true when the content landed.
// Every step leaves a file that loads as the old content or the new: a
// longer content first gets its room as zeros past the old end, then the
// content goes in with one write, padded with zeros to the old length when
// it is shorter, and last the file is cut to its length. One write covers
// a page at once; a kill within a longer one can leave its head new and
// its tail old.
bool WriteInPlace(int fd, const struct stat& old, std::string_view content)
{
    const off_t size = static_cast<off_t>(content.size());
    const bool grown = size <= old.st_size || GrowWithZeros(fd, old.st_size, size);
    std::string padded;
    if (grown && size < old.st_size) {
        padded.reserve(static_cast<std::size_t>(old.st_size));
        padded.append(content).resize(static_cast<std::size_t>(old.st_size), '\0');
    }
    const bool written = grown && writeAll(fd, padded.empty() ? content : padded)
                      && (size >= old.st_size || ::ftruncate(fd, size) == 0) && ::fsync(fd) == 0;
    // A write by anyone but root clears set-id bits; the owner puts them
    // back. A growth refused touched the file's time, which goes back too.
    if (old.st_uid == ::geteuid())
        ::fchmod(fd, old.st_mode & 07777);
    const timespec times[2] = {old.st_atim, old.st_mtim};
    if (!grown)
        ::futimens(fd, times);
    return written;
}

// Made under the name itself, which must be free: O_EXCL follows no link.
// A kill part way leaves it empty, which loads as no file does; a failure
// takes it away again, so a full disk leaves no empty file behind.
bool CreateUnderName(const TPlace& at, std::string_view content, FileDescriptor& made)
{
    const FileDescriptor fd(::openat(at.Folder.get(), at.Name.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666));
    if (!fd.isValid())
        return false;
    const bool written = writeAll(fd.get(), content) && ReserveRoom(fd.get(), static_cast<off_t>(content.size()))
                      && ::fsync(fd.get()) == 0;
    made = written ? NodeOf(at, at.Name, fd.get()) : FileDescriptor();
    if (!made.isValid()) {
        TCopy mine{FileDescriptor(::dup(fd.get())), at.Name};
        Discard(at, mine);
    }
    SyncFolder(at);
    return made.isValid();
}

// Every save that writes takes away what killed saves left, whichever
// route it then goes.
void RemoveLeftovers(const TPlace& at)
{
    temporaryFile::removeLeftovers(at.Folder.get(), CopyPrefix(at), MaxScannedEntries, ::geteuid());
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
    TPlace free;
    std::optional<TFile> file = Resolve(*place, &free);
    // The save that follows creates the file there, as long as the name
    // still leads to that free place.
    if (!file && free.Folder.isValid()) {
        Found = TFound::NoFile;
        NewFolder = std::move(free.Folder);
        NewName = std::move(free.Name);
    }
    if (!file || !S_ISREG(file->Stat.st_mode) || static_cast<std::uint64_t>(file->Stat.st_size) > MaxFileBytes)
        return false;
    const FileDescriptor reader = OpenFile(*file, file->Node.get(), O_RDONLY);
    if (!reader.isValid() || !ReadWhole(reader.get(), static_cast<std::size_t>(file->Stat.st_size), content))
        return false;
    Found = TFound::File;
    Held = std::move(file->Node);
    Known.Add(content);
    return true;
}

// A new file where Load found none: a complete copy renamed onto the free
// name where nobody else can take the name meanwhile, else made under the
// name itself.
bool TDiskFile::Create(const std::string& fileName, std::string_view content)
{
    const std::optional<TPlace> place = PlaceOf(fileName);
    TPlace free;
    if (!place || Resolve(*place, &free) || !free.Folder.isValid() || free.Name != NewName
        || !SameFile(free.Folder.get(), NewFolder.get()))
        return false;
    RemoveLeftovers(free);
    if (!ForbidsRemoving(free) && OnlyOursToName(free, nullptr)) {
        const TNext next = RenameCopy(free, 0666, content, nullptr, -1, Held);
        if (next != TNext::WriteInPlace)
            return next == TNext::Done;
    }
    return CreateUnderName(free, content, Held);
}

bool TDiskFile::Save(const std::string& fileName, std::string_view content, bool makeWritable, bool changed)
{
    const std::optional<TPlace> place = PlaceOf(fileName);
    if (fileName != Name || !place || Found == TFound::Nothing)
        return false;
    TDigest digest;
    digest.Add(content);
    if (Found == TFound::NoFile) {
        if (!Create(fileName, content))
            return false;
        Found = TFound::File;
        NewFolder.reset();
        Known = digest;
        return true;
    }
    // The file this object holds, and nothing else.
    std::optional<TFile> file = Resolve(*place);
    if (!file || !SameFile(file->Node.get(), Held.get()))
        return false;
    struct stat& old = file->Stat;
    const FileDescriptor reader = OpenFile(*file, Held.get(), O_RDONLY);
    // Most saves change nothing (every object saves once more when it goes);
    // those open nothing for writing, which would break another's lease.
    const bool holds = reader.isValid() && static_cast<std::size_t>(old.st_size) == content.size()
                    && HoldsExactly(reader.get(), content);
    // An unchanged object saving over a later save would put older settings back.
    if (!holds && !changed && !(reader.isValid() && HoldsDigest(reader.get(), Known)))
        return false;
    // Only the owner gives the write permission back; root does not take
    // that on itself for another user's file.
    if (makeWritable && reader.isValid() && !(old.st_mode & S_IWUSR) && old.st_uid == ::geteuid()
        && ::fchmod(reader.get(), (old.st_mode & 07777) | S_IWUSR) == 0)
        old.st_mode |= S_IWUSR;
    if (holds) {
        Known = digest;
        return true;
    }
    const FileDescriptor writer = OpenFile(*file, Held.get(), O_WRONLY);
    if (!writer.isValid())
        return false;
    RemoveLeftovers(file->At);
    FileDescriptor made;
    const TNext next = reader.isValid() && old.st_nlink == 1 && !ForbidsRemoving(file->At)
                            && OnlyOursToName(file->At, &old)
                         ? RenameCopy(file->At, 0600, content, &old, reader.get(), made)
                         : TNext::WriteInPlace;
    if (next == TNext::Drop || (next == TNext::WriteInPlace && !WriteInPlace(writer.get(), old, content)))
        return false;
    if (made.isValid())
        Held = std::move(made);
    Known = digest;
    return true;
}
