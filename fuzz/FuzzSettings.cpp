// Feeds TIniFile arbitrary file bytes and then a script of reads and writes.
// Beyond what the sanitizers catch it checks that a save writes exactly the
// lines in memory, that such a file loads back to the same lines, and that a
// value just written under plain names reads back.

#include "MyIniFiles.h"

#include <fuzzer/FuzzedDataProvider.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <string_view>
#include <vector>

namespace {

// As large as CI lets an input grow (-max_len=65536), so that long files and
// long lines are fuzzed too.
constexpr std::size_t MaxFileBytes = 65536;

std::string ScratchDir;

void RemoveScratchDir()
{
    std::error_code ec;
    std::filesystem::remove_all(ScratchDir, ec);
}

// One directory per fuzzing process, in TMPDIR, removed at exit.
std::string ScratchFile()
{
    std::string pattern = (std::filesystem::temp_directory_path() / "tallovex-fuzz-XXXXXX").string();
    if (!::mkdtemp(pattern.data())) {
        std::perror("mkdtemp");
        std::abort();
    }
    ScratchDir = pattern;
    std::atexit(RemoveScratchDir);
    return ScratchDir + "/Tallovex.ini";
}

void Check(bool condition, const char* what)
{
    if (!condition) {
        std::fprintf(stderr, "check failed: %s\n", what);
        std::abort();
    }
}

std::string ReadBytes(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

void WriteBytes(const std::string& path, const std::string& bytes)
{
    std::ofstream(path, std::ios::binary | std::ios::trunc) << bytes;
}

std::string_view Trim(std::string_view s)
{
    const auto blank = [](char c) { return static_cast<unsigned char>(c) <= 32; };
    while (!s.empty() && blank(s.front()))
        s.remove_prefix(1);
    while (!s.empty() && blank(s.back()))
        s.remove_suffix(1);
    return s;
}

bool BreaksLines(std::string_view s) { return s.find_first_of(std::string_view("\r\n\0", 3)) != s.npos; }

// Names under which a written value must read back unchanged: a header
// built from the section keeps its name, and a line built from the key is
// an entry with that key.
bool IsPlainSection(std::string_view s)
{
    return !BreaksLines(s) && s.find(']') == s.npos && Trim(s) == s;
}

bool IsPlainKey(std::string_view k)
{
    return !k.empty() && !BreaksLines(k) && k.find('=') == k.npos && Trim(k) == k && k.front() != '[';
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    static const std::string path = ScratchFile();
    FuzzedDataProvider input(data, size);
    WriteBytes(path, input.ConsumeRandomLengthString(MaxFileBytes));

    std::vector<std::string> lines;
    {
        TIniFile ini(path);
        for (int step = 0; step < 16 && input.remaining_bytes() > 0; ++step) {
            const int op = input.ConsumeIntegralInRange(0, 5);
            const std::string section = input.ConsumeRandomLengthString(24);
            const std::string key = input.ConsumeRandomLengthString(24);
            const bool plain = IsPlainSection(section) && IsPlainKey(key);
            switch (op) {
            case 0:
                ini.ReadString(section, key, input.ConsumeRandomLengthString(24));
                break;
            case 1:
                ini.ReadInteger(section, key, input.ConsumeIntegral<std::int32_t>());
                break;
            case 2:
            case 3: {
                const std::string value = input.ConsumeRandomLengthString(48);
                if (op == 2)
                    ini.WriteString(section, key, value);
                else
                    ini.SetValue(section, key, value);
                if (plain && !BreaksLines(value))
                    Check(ini.ReadString(section, key, "\x01missing") == Trim(value), "written text reads back");
                break;
            }
            case 4: {
                const std::int32_t value = input.ConsumeIntegral<std::int32_t>();
                ini.WriteInteger(section, key, value);
                if (plain)
                    Check(ini.ReadInteger(section, key, ~value) == value, "written integer reads back");
                break;
            }
            case 5:
                ini.UpdateFile();
                break;
            }
        }
        lines = ini.Lines;
    }

    std::string expected;
    bool reloadable = true;
    for (const std::string& line : lines) {
        expected += line + "\r\n";
        reloadable = reloadable && !BreaksLines(line);
    }
    Check(ReadBytes(path) == expected, "the file holds the lines, each ended by CR LF");
    if (reloadable) {
        TIniFile again(path);
        Check(again.Lines == lines, "the saved file loads back to the same lines");
    }
    return 0;
}
