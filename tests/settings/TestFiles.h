#pragma once

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <optional>
#include <string>
#include <vector>

#include <grp.h>
#include <sys/stat.h>
#include <unistd.h>

// A fresh directory per test, removed with everything in it afterwards.
class TTempDir {
public:
    TTempDir() : TTempDir(std::filesystem::temp_directory_path(), 0700) {}
    // With `mode`, for instance under /tmp and 0777 so that another user
    // reaches and writes it.
    TTempDir(const std::filesystem::path& parent, mode_t mode)
    {
        std::string pattern = (parent / "tallovex-settings-XXXXXX").string();
        if (::mkdtemp(pattern.data())) {
            Dir = pattern;
            ::chmod(Dir.c_str(), mode);
        }
    }
    ~TTempDir()
    {
        // Tests take permissions away; give them back so that removal works.
        std::error_code ec;
        std::filesystem::permissions(Dir, std::filesystem::perms::owner_all,
                                     std::filesystem::perm_options::add, ec);
        for (const auto& entry : std::filesystem::recursive_directory_iterator(Dir, ec))
            if (entry.is_directory(ec) && !entry.is_symlink(ec))
                std::filesystem::permissions(entry.path(), std::filesystem::perms::owner_all,
                                             std::filesystem::perm_options::add, ec);
        std::filesystem::remove_all(Dir, ec);
    }
    TTempDir(const TTempDir&) = delete;
    TTempDir& operator=(const TTempDir&) = delete;

    std::string Path(const std::string& name) const { return Dir + "/" + name; }

    std::string Dir;
};

inline void WriteBytes(const std::string& path, const std::string& bytes)
{
    std::ofstream(path, std::ios::binary) << bytes;
}

// nullopt when the file cannot be read.
inline std::optional<std::string> ReadBytes(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    if (!in)
        return std::nullopt;
    return std::string(std::istreambuf_iterator<char>(in), {});
}

// The names in a directory, sorted; shows temporary files left behind.
inline std::vector<std::string> Entries(const std::string& dir)
{
    std::vector<std::string> names;
    std::error_code ec;
    for (const auto& entry : std::filesystem::directory_iterator(dir, ec))
        names.push_back(entry.path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
}

inline struct stat StatOf(const std::string& path)
{
    struct stat st {};
    ::lstat(path.c_str(), &st);
    return st;
}

// The ordinary user that tests which need permissions to bind run as.
constexpr uid_t Nobody = 65534;

// Makes a forked child uid and gid 65534 with no supplementary groups, so
// that nothing of root's rights stays with it.
inline bool BecomeNobody()
{
    return ::setgroups(0, nullptr) == 0 && ::setresgid(Nobody, Nobody, Nobody) == 0
        && ::setresuid(Nobody, Nobody, Nobody) == 0;
}
