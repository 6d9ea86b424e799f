// Load + 100 reads (+ 1 write + destruction) of TIniFile on generated
// settings files of growing size, beside inih parsing the same file and
// QSettings reading it; then the time of one save as the program makes it,
// and the peak memory of loading and saving large and hostile files. Prints
// medians and ratios; nothing is asserted.

#include "MyIniFiles.h"
#include "ProcessMemory.h"

#include <QSettings>
#include <QString>

#include <ini.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

namespace {

// A full section takes EntriesPerSection + 1 = 10 lines, its header included. WriteSettings and
// KeysToRead both count by this, so the keys asked for are the keys that were written.
constexpr int EntriesPerSection = 9;
constexpr int Reads = 100;

struct TKey {
    std::string Section, Key;
};

std::string SectionName(int s) { return "Abschnitt" + std::to_string(s); }
std::string KeyName(int k) { return "Schluessel" + std::to_string(k); }

// `lines` lines: headers each followed by nine entries, written with CR LF
// as TIniFile saves them.
void WriteSettings(const std::string& path, int lines)
{
    std::string text;
    for (int line = 0; line < lines; ++line) {
        const int section = line / (EntriesPerSection + 1), slot = line % (EntriesPerSection + 1);
        if (slot == 0)
            text += "[" + SectionName(section) + "]\r\n";
        else
            text += KeyName(slot) + "=Wert " + std::to_string(line * 7919 % 100000) + "\r\n";
    }
    // The temporary stream is closed at the end of this statement, so the file is complete before
    // a caller starts its clock. Opening it this way also drops whatever the file held before, and
    // binary mode keeps the CR LF as written.
    std::ofstream(path, std::ios::binary) << text;
}

// Spread evenly over the file, so that a read walks half of it on average.
std::vector<TKey> KeysToRead(int lines)
{
    // Only full sections count, so from ten lines up each key asked for exists. With 1000 lines
    // there are 100 sections, and i = 50 asks for Schluessel6 in Abschnitt50; with 10000 lines the
    // same i lands in Abschnitt500.
    const int sections = lines / (EntriesPerSection + 1);
    std::vector<TKey> keys;
    for (int i = 0; i < Reads; ++i)
        keys.push_back({SectionName(i * sections / Reads), KeyName(1 + i % EntriesPerSection)});
    return keys;
}

using TClock = std::chrono::steady_clock;

double Ms(TClock::time_point from, TClock::time_point to)
{
    return std::chrono::duration<double, std::milli>(to - from).count();
}

// Takes a copy because nth_element reorders what it is given. There must be at least one sample;
// with an odd count the result is the true middle, index 150 of 301.
double Median(std::vector<double> ms)
{
    std::nth_element(ms.begin(), ms.begin() + static_cast<std::ptrdiff_t>(ms.size() / 2), ms.end());
    return ms[ms.size() / 2];
}

// Keeps the optimiser from dropping reads whose results go unused.
std::size_t Sink = 0;

// The user pointer is the int that main passes to ini_parse. A nonzero return tells inih that the
// entry was handled; 0 would count as an error.
int CountEntry(void* user, const char*, const char*, const char*)
{
    ++*static_cast<int*>(user);
    return 1;
}

}  // namespace

// One object as FormClose uses it: load, one changed value, destruction.
double SaveMs(const std::string& path, int value)
{
    const auto start = TClock::now();
    {
        TIniFile ini(path);
        ini.WriteInteger("Regler", "Position", value);
    }
    // The clock is read after the inner block has destroyed ini, so the destructor's work is part
    // of the figure.
    return Ms(start, TClock::now());
}

void PrintSaveTimes(const std::filesystem::path& dir)
{
    const std::string path = (dir / "Tallovex.ini").string(), second = (dir / "zweitname.ini").string();
    std::printf("\nOne save (load, WriteInteger with a new value, destruction), median of 301,\n"
                "a copy renamed over the file and, with a second name, a rewrite in place:\n");
    for (const int lines : {4, 1'000}) {
        for (const bool inPlace : {false, true}) {
            WriteSettings(path, lines);
            // Gives the file the entry that SaveMs writes to. The samples then store 0 to 300 in
            // turn, so each value differs from the one before it. The printed line count leaves
            // out these two lines.
            std::ofstream(path, std::ios::binary | std::ios::app) << "[Regler]\r\nPosition=0\r\n";
            if (inPlace)
                std::filesystem::create_hard_link(path, second);
            std::vector<double> ms;
            for (int i = 0; i < 301; ++i)
                ms.push_back(SaveMs(path, i));
            std::printf("  %6d lines, %-8s %8.3f ms\n", lines, inPlace ? "in place" : "renamed", Median(ms));
            // create_hard_link throws when the second name already exists, and the next "renamed"
            // round needs a file with a single name. In a round that made no link there is nothing
            // to remove, which is not an error.
            std::filesystem::remove(second);
        }
    }
}

// Each file is loaded and saved in a child of its own, so that one case's
// peak is not another's.
void PrintPeakMemory(const std::filesystem::path& dir)
{
    const std::string path = (dir / "Tallovex.ini").string();
    struct TCase {
        const char* Name;
        std::function<void()> Make;
    };
    // Starts the file afresh on each call, so a count of 0 leaves it empty.
    const auto lines = [&](std::size_t count, const std::string& line) {
        std::ofstream out(path, std::ios::binary | std::ios::trunc);
        for (std::size_t i = 0; i < count; ++i)
            out << line;
    };
    // The sizes follow from the line lengths: 131072 lines of 126 + 2 bytes and 8388608 lines of 2
    // bytes are both 16 MiB, and 16777216 lines of 4 bytes are 64 MiB.
    const TCase cases[] = {
        {"4 lines", [&] { lines(1, "[Regler]\r\nPosition=1\r\n[Bild]\r\nStatus=Status.jpg\r\n"); }},
        {"16 MiB in 131072 lines", [&] { lines(131'072, std::string(126, 'w') + "\r\n"); }},
        {"16 MiB of empty lines", [&] { lines(8 * 1024 * 1024, "\r\n"); }},
        {"64 MiB of short lines", [&] { lines(16 * 1024 * 1024, "a=\r\n"); }},
        {"2 GiB sparse", [&] {
             // The empty file is then stretched to 2147483648 bytes. The added part reads as zeros
             // and, on a file system with sparse files, takes no room on the disk.
             lines(0, "");
             std::filesystem::resize_file(path, std::uintmax_t{2} << 30);
         }},
    };
    std::printf("\nLoad and save of one file, each in a child process: time, peak resident memory\n"
                "above the child's start, and the file's size afterwards:\n");
    for (const TCase& c : cases) {
        c.Make();
        const auto before = std::filesystem::file_size(path);
        int pipeFds[2];
        if (::pipe(pipeFds) != 0)
            return;
        // The child inherits any text still waiting in stdout's buffer. It leaves through _exit,
        // which does not flush that buffer; a normal exit could print the text a second time.
        const pid_t child = ::fork();
        if (child == 0) {
            const qint64 start = ProcessMemory::now().peakKiB;
            const double ms = SaveMs(path, 42);
            // The peak is read again only after SaveMs has returned, so it covers load and save.
            // The difference in KiB divided by 1024 gives MiB.
            const double figures[2] = {ms, (ProcessMemory::now().peakKiB - start) / 1024.0};
            ::_exit(::write(pipeFds[1], figures, sizeof figures) == sizeof figures ? 0 : 1);
        }
        double figures[2] = {-1, -1};
        const bool got = ::read(pipeFds[0], figures, sizeof figures) == sizeof figures;
        ::waitpid(child, nullptr, 0);
        ::close(pipeFds[0]);
        ::close(pipeFds[1]);
        std::printf("  %-24s %10.1f ms %9.1f MiB   %12ju -> %ju bytes%s\n", c.Name, figures[0], figures[1],
                    static_cast<std::uintmax_t>(before), static_cast<std::uintmax_t>(std::filesystem::file_size(path)),
                    got ? "" : " (child failed)");
    }
    std::filesystem::remove(path);
}

// One file size with its samples in milliseconds. Load and LoadAndRead are taken from the same
// start on the same object, so the second contains the first.
struct TSize {
    int Lines;
    int Samples;
    std::vector<double> Load, LoadAndRead, Cycle, Inih, Qt;
};

int main()
{
    const std::filesystem::path dir = std::filesystem::temp_directory_path() / "tallovex-bench-settings";
    std::filesystem::remove_all(dir);
    std::filesystem::create_directories(dir);
    const std::string path = (dir / "Tallovex.ini").string();
    // The sample counts fall as the files grow, to bound the running time, and stay odd for
    // Median.
    std::vector<TSize> sizes = {{1'000, 301, {}, {}, {}, {}, {}},
                                {10'000, 101, {}, {}, {}, {}, {}},
                                {100'000, 31, {}, {}, {}, {}, {}}};

    // TIniFile and inih first. QSettings leaves the heap so churned that
    // every later allocation of TIniFile's loading gets slower; it follows
    // in a pass of its own.
    for (TSize& size : sizes) {
        WriteSettings(path, size.Lines);
        const std::vector<TKey> keys = KeysToRead(size.Lines);
        for (int i = 0; i < size.Samples; ++i) {
            const auto start = TClock::now();
            TIniFile ini(path);
            const auto loaded = TClock::now();
            for (const TKey& key : keys)
                Sink += ini.ReadString(key.Section, key.Key, "").size();
            const auto read = TClock::now();
            size.Load.push_back(Ms(start, loaded));
            size.LoadAndRead.push_back(Ms(start, read));
            // Nothing can be saved there, which keeps disk waits out of this figure.
            ini.FileName = (dir / "missing" / "Tallovex.ini").string();
        }
        for (int i = 0; i < size.Samples; ++i) {
            const auto start = TClock::now();
            int entries = 0;
            ini_parse(path.c_str(), CountEntry, &entries);
            size.Inih.push_back(Ms(start, TClock::now()));
            Sink += static_cast<std::size_t>(entries);
        }
        for (int i = 0; i < size.Samples; ++i) {
            const auto start = TClock::now();
            {
                TIniFile ini(path);
                for (const TKey& key : keys)
                    Sink += ini.ReadString(key.Section, key.Key, "").size();
                const TKey& key = keys[Reads / 2];
                // Writes back the value just read, so the entry keeps its value from one sample to
                // the next.
                ini.WriteString(key.Section, key.Key, ini.ReadString(key.Section, key.Key, ""));
            }
            size.Cycle.push_back(Ms(start, TClock::now()));
        }
    }
    for (TSize& size : sizes) {
        // The first pass left the largest file at this path, so each size is written again.
        WriteSettings(path, size.Lines);
        const std::vector<TKey> keys = KeysToRead(size.Lines);
        for (int i = 0; i < size.Samples; ++i) {
            // A fresh name for every sample keeps QSettings' own cache of
            // parsed files out of the figures.
            const std::string copy = (dir / ("copy" + std::to_string(i) + ".ini")).string();
            // Names such as copy0.ini come round again for the next size, and without
            // overwrite_existing copy_file would throw there.
            std::filesystem::copy_file(path, copy, std::filesystem::copy_options::overwrite_existing);
            const auto start = TClock::now();
            {
                QSettings settings(QString::fromStdString(copy), QSettings::IniFormat);
                for (const TKey& key : keys)
                    Sink += static_cast<std::size_t>(
                        settings.value(QString::fromStdString(key.Section + "/" + key.Key)).toString().size());
            }
            size.Qt.push_back(Ms(start, TClock::now()));
        }
    }

    std::printf("Medians in ms. TIniFile: 'load' = construction; 'load+reads' adds %d reads spread\n"
                "evenly over the file (a read walks half of it on average); 'cycle' adds one\n"
                "WriteString and the destruction (two saves, each with fsync).\n"
                "inih: ini_parse with a handler that only counts entries. QSettings: construction\n"
                "on the INI file and the same %d reads.\n\n",
                Reads, Reads);
    std::printf("%7s %7s | %8s %10s %9s | %8s %9s | %8s %8s %8s | %8s\n", "lines", "samples", "load",
                "load+reads", "cycle", "inih", "QSettings", "ld/inih", "l+r/inih", "l+r/Qt", "ns/line");
    for (const TSize& size : sizes) {
        const double load = Median(size.Load), ours = Median(size.LoadAndRead);
        const double inih = Median(size.Inih), qt = Median(size.Qt);
        // Milliseconds times 1e6 are nanoseconds: 2 ms over 10000 lines print as 200.0 ns per
        // line.
        std::printf("%7d %7d | %8.3f %10.3f %9.3f | %8.3f %9.3f | %7.2fx %7.2fx %7.2fx | %8.1f\n", size.Lines,
                    size.Samples, load, ours, Median(size.Cycle), inih, qt, load / inih, ours / inih, ours / qt,
                    ours * 1e6 / size.Lines);
    }
    std::printf("\nRatios: TIniFile's time divided by the other's (below 1: TIniFile is faster).\n"
                "ns/line: TIniFile load+reads per line of the file.\n");
    // Clears away the QSettings copies; the directory must exist again before the next two
    // functions write into it.
    std::filesystem::remove_all(dir);
    std::filesystem::create_directories(dir);
    PrintSaveTimes(dir);
    PrintPeakMemory(dir);
    std::filesystem::remove_all(dir);
    // Sink is used here so that its sums count as needed. The exit status is 0 when something was
    // read and 1 when every read came back empty and inih reported no entry.
    return Sink == 0;
}
