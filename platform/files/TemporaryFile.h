#pragma once

#include "FileDescriptor.h"

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <string>
#include <string_view>

#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <unistd.h>

// Names for files that are written beside their final name and then take
// its place, and the one rule for those that a killed process left behind.
//
// A temporary name is `prefix`, the machine's tag (16 hex digits), "-", the
// writer's process id, "-" and 8 random letters. A file under such a name
// is a leftover when the tag is this machine's and no process of that id
// runs here: the writer was killed before it could remove its file. A
// running writer's file is never taken, whether or not the file system
// keeps locks (NFSv3 answers them differently); a file of another machine
// sharing the folder is left to that machine, and one whose process id was
// handed on is left until that process ends.
namespace temporaryFile {

// Letters of the random part; lower case only, as some file systems fold case.
constexpr std::string_view Letters = "abcdefghijklmnopqrstuvwxyz";
constexpr std::size_t RandomLength = 8;
constexpr std::size_t TagLength = 16;
// What a temporary name adds to its prefix at most.
constexpr std::size_t NameTailLength = TagLength + 1 + 10 + 1 + RandomLength;

// The host name and the process-id namespace: process ids mean the same
// only where both are the same. Without /proc the namespace counts as none.
inline std::string machineTag()
{
    char host[256] = {};
    ::gethostname(host, sizeof host - 1);
    struct stat ns {};
    ::stat("/proc/self/ns/pid", &ns);
    std::uint64_t hash = 14695981039346656037ULL;
    const auto add = [&hash](std::string_view bytes) {
        for (const char c : bytes)
            hash = (hash ^ static_cast<unsigned char>(c)) * 1099511628211ULL;
    };
    add(host);
    add(std::to_string(ns.st_dev) + ":" + std::to_string(ns.st_ino));
    char tag[TagLength + 1];
    std::snprintf(tag, sizeof tag, "%016llx", static_cast<unsigned long long>(hash));
    return tag;
}

// Unpredictable enough that two writers into one folder do not pick the
// same name; O_EXCL settles the rest.
inline std::string randomLetters()
{
    std::uint64_t bits = 0;
    // Early in boot there may be no randomness yet; the clock stands in.
    if (::getrandom(&bits, sizeof bits, GRND_NONBLOCK) != static_cast<ssize_t>(sizeof bits))
        bits = static_cast<std::uint64_t>(std::chrono::steady_clock::now().time_since_epoch().count())
             ^ static_cast<std::uint64_t>(::getpid());
    std::string letters;
    for (std::size_t i = 0; i < RandomLength; ++i, bits /= Letters.size())
        letters += Letters[bits % Letters.size()];
    return letters;
}

// A temporary name of process `pid` on this machine.
inline std::string nameFor(std::string_view prefix, pid_t pid = ::getpid())
{
    return std::string(prefix) + machineTag() + "-" + std::to_string(pid) + "-" + randomLetters();
}

// The process id of a temporary name under `prefix` made on the machine
// of `tag`; 0 for any other name.
inline pid_t writerOf(std::string_view name, std::string_view prefix, std::string_view tag)
{
    if (!name.starts_with(prefix))
        return 0;
    name.remove_prefix(prefix.size());
    if (!name.starts_with(tag) || name.size() < TagLength + 3 + RandomLength || name[TagLength] != '-')
        return 0;
    name.remove_prefix(TagLength + 1);
    const std::string_view random = name.substr(name.size() - RandomLength);
    if (name[name.size() - RandomLength - 1] != '-' || random.find_first_not_of(Letters) != std::string_view::npos)
        return 0;
    const std::string_view digits = name.substr(0, name.size() - RandomLength - 1);
    if (digits.empty() || digits.size() > 10 || digits.front() == '0'
        || digits.find_first_not_of("0123456789") != std::string_view::npos)
        return 0;
    const unsigned long long pid = std::stoull(std::string(digits));
    return pid <= 0x3fffffff ? static_cast<pid_t>(pid) : 0;
}

// Removes, from the first `maxEntries` entries of `folder`, the leftovers
// under `prefix`: only regular files with one link, named by a process of
// this machine that no longer runs, and of this user or of `newFilesOwner`,
// the owner the file system gives this user's new files (a server's user
// on sshfs), as the caller's own new file there shows. Nothing else is
// touched.
inline void removeLeftovers(int folder, std::string_view prefix, int maxEntries, uid_t newFilesOwner)
{
    const int listFd = ::openat(folder, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    DIR* const list = listFd >= 0 ? ::fdopendir(listFd) : nullptr;
    if (!list) {
        if (listFd >= 0)
            ::close(listFd);
        return;
    }
    const std::string tag = machineTag();
    const dirent* entry = nullptr;
    for (int looked = 0; looked < maxEntries && (entry = ::readdir(list)); ++looked) {
        const pid_t writer = writerOf(entry->d_name, prefix, tag);
        struct stat named {};
        // kill(0) tells a process of another user as running too (EPERM).
        if (writer <= 0 || ::kill(writer, 0) == 0 || errno != ESRCH
            || ::fstatat(listFd, entry->d_name, &named, AT_SYMLINK_NOFOLLOW) != 0 || !S_ISREG(named.st_mode)
            || (named.st_uid != ::geteuid() && named.st_uid != newFilesOwner) || named.st_nlink != 1)
            continue;
        ::unlinkat(listFd, entry->d_name, 0);
    }
    ::closedir(list);
}

} // namespace temporaryFile
