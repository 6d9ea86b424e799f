#include "MyIniFiles.h"

#include <algorithm>
#include <cstring>
#include <string_view>

namespace {

// With the file's byte cap this keeps a loaded file well under 64 MiB of
// memory however short its lines are; a settings file has a few.
constexpr std::size_t MaxLines = 1 << 17;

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
// its line break. Nothing from the first NUL on is part of the text. False
// when the text holds more than MaxLines lines.
bool SplitLines(std::string_view text, std::vector<std::string>& lines)
{
    text = text.substr(0, text.find('\0'));
    // Growing a large list step by step costs more than the count.
    lines.reserve(std::min<std::size_t>(static_cast<std::size_t>(std::count(text.begin(), text.end(), '\n')) + 1, MaxLines));
    const char* p = text.data();
    const char* const end = p + text.size();
    while (p < end) {
        if (lines.size() == MaxLines)
            return false;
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
    return true;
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

// The digest of the text UpdateFile writes for these lines.
TDigest DigestOf(const std::vector<std::string>& lines)
{
    TDigest digest;
    for (const std::string& line : lines) {
        digest.Add(line);
        digest.Add("\r\n");
    }
    return digest;
}

}  // namespace

TIniFile::TIniFile(const std::string& FileName)
{
    try {
        this->FileName = FileName;
        std::string content;
        // A file with more lines than that is not loaded, and so never saved.
        if (Disk.Load(FileName, content) && !SplitLines(content, Lines)) {
            Lines.clear();
            Disk = TDiskFile();
        }
        Synced = DigestOf(Lines);
    } catch (...) {
        Lines.clear();
        Disk = TDiskFile();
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
        TDigest digest;
        digest.Add(content);
        if (Disk.Save(FileName, content, ClearAttributes, !(digest == Synced)))
            Synced = digest;
    } catch (...) {
    }
}
