#include "MyIniFiles.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <ctime>
#include <string_view>

#include <fcntl.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// Every byte up to the space counts as blank, control characters included.
bool IsBlank(char c) { return static_cast<unsigned char>(c) <= 32; }

std::string_view Trim(std::string_view s)
{
    std::size_t first = 0;
    while (first < s.size() && IsBlank(s[first]))
        ++first;
    std::size_t last = s.size();
    while (last > first && IsBlank(s[last - 1]))
        --last;
    return s.substr(first, last - first);
}

// Only the 26 ASCII letters fold; bytes of the code page's upper half stay
// as they are, whatever the locale says.
char UpperAscii(char c) { return (c >= 'a' && c <= 'z') ? static_cast<char>(c - 'a' + 'A') : c; }

std::string UpperAscii(std::string_view s)
{
    std::string upper(s);
    for (char& c : upper)
        c = UpperAscii(c);
    return upper;
}

// `upper` has been folded by the caller once per walk, so only the name
// taken from the file needs folding here.
bool SameName(std::string_view fromFile, std::string_view upper)
{
    if (fromFile.size() != upper.size())
        return false;
    for (std::size_t i = 0; i < upper.size(); ++i)
        if (UpperAscii(fromFile[i]) != upper[i])
            return false;
    return true;
}

// One line as both walks judge it.
struct TLine {
    enum { Blank, Header, Entry } Kind;
    std::string_view Name;   // section name of a header, key of an entry
    std::string_view Value;  // value of an entry
};

TLine Classify(std::string_view line)
{
    const std::string_view t = Trim(line);
    if (t.empty())
        return {TLine::Blank, {}, {}};
    if (t.front() == '[') {
        const std::size_t close = t.find(']');
        if (close == std::string_view::npos)
            return {TLine::Header, {}, {}};
        return {TLine::Header, Trim(t.substr(1, close - 1)), {}};
    }
    const std::size_t eq = t.find('=');
    if (eq == std::string_view::npos)
        return {TLine::Entry, {}, {}};
    return {TLine::Entry, Trim(t.substr(0, eq)), Trim(t.substr(eq + 1))};
}

// Most lines of a walk lie outside the wanted section, where only headers
// matter; this spares them the full classification.
bool IsHeader(std::string_view line)
{
    for (char c : line)
        if (!IsBlank(c))
            return c == '[';
    return false;
}

// A line ends at CR or LF; after it one CR and then one LF are taken as
// its line break. Nothing from the first NUL on is part of the text.
std::vector<std::string> SplitLines(std::string_view text)
{
    text = text.substr(0, text.find('\0'));
    std::vector<std::string> lines;
    // Growing a large list step by step costs more than the count.
    lines.reserve(static_cast<std::size_t>(std::count(text.begin(), text.end(), '\n')) + 1);
    const char* p = text.data();
    const char* const end = p + text.size();
    while (p < end) {
        const char* stop = static_cast<const char*>(std::memchr(p, '\n', end - p));
        if (!stop)
            stop = end;
        if (const char* cr = static_cast<const char*>(std::memchr(p, '\r', stop - p)))
            stop = cr;
        lines.emplace_back(p, stop);
        p = stop;
        if (p < end && *p == '\r')
            ++p;
        if (p < end && *p == '\n')
            ++p;
    }
    return lines;
}

// Closes the descriptor on every way out of a function.
class TFd {
public:
    explicit TFd(int fd) : Fd(fd) {}
    ~TFd() { if (Fd >= 0) ::close(Fd); }
    TFd(const TFd&) = delete;
    TFd& operator=(const TFd&) = delete;
    int Get() const { return Fd; }
    bool Close() { const int fd = Fd; Fd = -1; return ::close(fd) == 0; }
private:
    int Fd;
};

enum class TLoad { Loaded, Missing, Failed };

TLoad ReadWholeFile(const std::string& path, std::string& content)
{
    // O_NONBLOCK keeps a FIFO of that name from hanging the program; it is
    // then refused below like any other file that is not a regular one.
    int fd;
    do
        fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
    while (fd < 0 && errno == EINTR);
    if (fd < 0)
        return errno == ENOENT ? TLoad::Missing : TLoad::Failed;
    TFd file(fd);
    struct stat st {};
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode))
        return TLoad::Failed;
    content.resize(static_cast<std::size_t>(st.st_size) + 1);
    std::size_t used = 0;
    for (;;) {
        if (used == content.size())
            content.resize(content.size() * 2);
        const ssize_t n = ::read(fd, content.data() + used, content.size() - used);
        if (n == 0)
            break;
        if (n < 0) {
            if (errno == EINTR)
                continue;
            return TLoad::Failed;
        }
        used += static_cast<std::size_t>(n);
    }
    content.resize(used);
    return TLoad::Loaded;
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
    for (int hops = 0; hops < 40; ++hops) {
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

// Unpredictable enough that two processes saving into the same directory
// do not pick the same temporary name; O_EXCL settles the rest.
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
    static constexpr char digits[] = "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789";
    std::string suffix;
    for (int i = 0; i < 10; ++i, bits /= 62)
        suffix += digits[bits % 62];
    return suffix;
}

// A new settings file is created with 0666 and lets the umask (and any
// default ACL) decide; a replacement is created private and then given the
// permission bits and owner of the file it replaces.
int CreateTempBeside(const std::string& target, bool replacing, std::string& tempPath)
{
    const std::string dir = DirectoryOf(target);
    const std::size_t slash = target.rfind('/');
    // Cut long names so that the suffix still fits into a file name.
    const std::string base = target.substr(slash == std::string::npos ? 0 : slash + 1, 200);
    for (int attempt = 0; attempt < 100; ++attempt) {
        tempPath = dir + "/" + base + "." + RandomSuffix();
        const int fd = ::open(tempPath.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC,
                              replacing ? 0600 : 0666);
        if (fd >= 0 || (errno != EEXIST && errno != EINTR))
            return fd;
    }
    errno = EEXIST;
    return -1;
}

void SyncDirectory(const std::string& dir)
{
    const int fd = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd >= 0) {
        ::fsync(fd);
        ::close(fd);
    }
}

// Used only where the directory refuses new files. The old content is
// overwritten before the file is cut to length, so a save that breaks off
// never leaves an empty file, though it can leave a mixed one.
void RewriteInPlace(const std::string& target, std::string_view content)
{
    TFd file(::open(target.c_str(), O_WRONLY | O_CLOEXEC));
    if (file.Get() < 0)
        return;
    if (!WriteAll(file.Get(), content))
        return;
    if (::ftruncate(file.Get(), static_cast<off_t>(content.size())) != 0)
        return;
    ::fsync(file.Get());
}

// Writes `content` to `target` so that the file holds either its old or its
// new content whatever happens meanwhile: a complete copy is written and
// synced beside it and then renamed over it.
void ReplaceFile(const std::string& target, std::string_view content, bool makeWritable)
{
    struct stat st {};
    const bool exists = ::stat(target.c_str(), &st) == 0;
    if (exists ? !S_ISREG(st.st_mode) : errno != ENOENT)
        return;
    mode_t mode = st.st_mode & 07777;
    if (exists && makeWritable && !(mode & S_IWUSR) && ::chmod(target.c_str(), mode | S_IWUSR) == 0)
        mode |= S_IWUSR;

    // Most saves change nothing (every object saves once more when it goes);
    // a file that already holds these bytes is left in place unsynced.
    std::string current;
    if (exists && static_cast<std::size_t>(st.st_size) == content.size()
        && ReadWholeFile(target, current) == TLoad::Loaded && current == content)
        return;

    std::string tempPath;
    TFd temp(CreateTempBeside(target, exists, tempPath));
    if (temp.Get() < 0) {
        if (exists && (errno == EACCES || errno == EPERM))
            RewriteInPlace(target, content);
        return;
    }
    bool written = WriteAll(temp.Get(), content);
    if (written && exists) {
        if (::fchown(temp.Get(), st.st_uid, st.st_gid) != 0) {
            // Only root may hand the file to another owner; others keep their own.
        }
        written = ::fchmod(temp.Get(), mode) == 0;
    }
    written = written && ::fsync(temp.Get()) == 0;
    written = temp.Close() && written;
    if (!written || ::rename(tempPath.c_str(), target.c_str()) != 0) {
        ::unlink(tempPath.c_str());
        return;
    }
    SyncDirectory(DirectoryOf(target));
}

// Decimal with one optional sign, or hexadecimal after "$", "x", "X", "0x"
// or "0X" with up to eight significant digits, the upper half of which
// stands for the negative numbers. Anything else is no number.
bool ParseInteger(std::string_view text, std::int32_t& value)
{
    std::size_t digitsAt = std::string_view::npos;
    if (text.starts_with('$') || text.starts_with('x') || text.starts_with('X'))
        digitsAt = 1;
    else if (text.starts_with("0x") || text.starts_with("0X"))
        digitsAt = 2;

    if (digitsAt != std::string_view::npos) {
        const std::string_view digits = text.substr(digitsAt);
        if (digits.empty())
            return false;
        std::uint32_t result = 0;
        int significant = 0;
        for (char c : digits) {
            int digit;
            if (c >= '0' && c <= '9')
                digit = c - '0';
            else if (c >= 'A' && c <= 'F')
                digit = c - 'A' + 10;
            else if (c >= 'a' && c <= 'f')
                digit = c - 'a' + 10;
            else
                return false;
            if (result != 0 || digit != 0)
                ++significant;
            if (significant > 8)
                return false;
            result = result * 16 + static_cast<std::uint32_t>(digit);
        }
        value = static_cast<std::int32_t>(result);
        return true;
    }

    const bool negative = text.starts_with('-');
    if (negative || text.starts_with('+'))
        text.remove_prefix(1);
    if (text.empty())
        return false;
    const std::int64_t limit = negative ? 2147483648LL : 2147483647LL;
    std::int64_t result = 0;
    for (char c : text) {
        if (c < '0' || c > '9')
            return false;
        result = result * 10 + (c - '0');
        if (result > limit)
            return false;
    }
    value = static_cast<std::int32_t>(negative ? -result : result);
    return true;
}

}  // namespace

TIniFile::TIniFile(const std::string& FileName)
{
    try {
        this->FileName = FileName;
        std::string content;
        switch (ReadWholeFile(FileName, content)) {
        case TLoad::Loaded:
            Lines = SplitLines(content);
            break;
        case TLoad::Missing:
            break;
        case TLoad::Failed:
            LoadFailed = true;
            break;
        }
    } catch (...) {
        Lines.clear();
        LoadFailed = true;
    }
}

TIniFile::~TIniFile()
{
    UpdateFile();
}

std::string TIniFile::ReadString(const std::string& Section, const std::string& Key, const std::string& Default)
{
    try {
        const std::string section = UpperAscii(Section);
        const std::string key = UpperAscii(Key);
        bool inSection = false;
        for (const std::string& line : Lines) {
            if (!inSection && !IsHeader(line))
                continue;
            const TLine parsed = Classify(line);
            if (parsed.Kind == TLine::Header)
                inSection = SameName(parsed.Name, section);
            else if (parsed.Kind == TLine::Entry && SameName(parsed.Name, key))
                return std::string(parsed.Value);
        }
    } catch (...) {
    }
    return Default;
}

std::int32_t TIniFile::ReadInteger(const std::string& Section, const std::string& Key, std::int32_t Default)
{
    try {
        std::int32_t value;
        if (ParseInteger(Trim(ReadString(Section, Key, std::to_string(Default))), value))
            return value;
    } catch (...) {
    }
    return Default;
}

void TIniFile::WriteString(const std::string& Section, const std::string& Key, const std::string& Value)
{
    SetValue(Section, Key, Value);
    UpdateFile();
}

void TIniFile::WriteInteger(const std::string& Section, const std::string& Key, std::int32_t Value)
{
    try {
        SetValue(Section, Key, std::to_string(Value));
    } catch (...) {
    }
    UpdateFile();
}

void TIniFile::SetValue(const std::string& Section, const std::string& Key, const std::string& Value)
{
    try {
        const std::string section = UpperAscii(Section);
        const std::string key = UpperAscii(Key);
        bool inSection = false;
        for (std::size_t i = 0; i < Lines.size(); ++i) {
            if (!inSection && !IsHeader(Lines[i]))
                continue;
            const TLine parsed = Classify(Lines[i]);
            if (parsed.Kind == TLine::Header) {
                if (SameName(parsed.Name, section)) {
                    inSection = true;
                } else if (inSection) {
                    // Before the next header, behind any blank lines that
                    // close the section.
                    Lines.insert(Lines.begin() + static_cast<std::ptrdiff_t>(i), Key + "=" + Value);
                    return;
                }
            } else if (parsed.Kind == TLine::Entry && SameName(parsed.Name, key)) {
                // The file's own spelling of the key stays.
                Lines[i] = std::string(parsed.Name) + "=" + Value;
                return;
            }
        }
        if (!inSection)
            Lines.push_back("[" + std::string(Trim(Section)) + "]");
        Lines.push_back(Key + "=" + Value);
    } catch (...) {
    }
}

void TIniFile::UpdateFile()
{
    // An existing file that could not be read would lose everything this
    // object never saw, so it is left as it is.
    if (LoadFailed)
        return;
    try {
        std::size_t size = 0;
        for (const std::string& line : Lines)
            size += line.size() + 2;
        std::string content;
        content.reserve(size);
        for (const std::string& line : Lines) {
            content += line;
            content += "\r\n";
        }
        const std::string target = FileBehindLinks(FileName);
        if (!target.empty())
            ReplaceFile(target, content, ClearAttributes);
    } catch (...) {
    }
}
