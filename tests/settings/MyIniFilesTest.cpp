/*
 * Checks an INI file class from outside, by the bytes and folder entries it leaves behind. The
 * case tables go through RunCase, which writes the starting bytes, makes at most one call on a
 * fresh object, lets the object go and then compares the file, so the save on destruction is part
 * of the result. The fixture tests further down look at when a save happens and what it does to
 * mode, inode, links, leases and descriptors. Where a test needs an ordinary user, a process limit
 * or a second program, it forks a child and learns the outcome by exit status, pipe or the file
 * itself.
 */
#include "FileDescriptor.h"
#include "MyIniFiles.h"
#include "TestFiles.h"

#include <gtest/gtest.h>

#include <climits>
#include <csignal>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include <fcntl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

using namespace std::string_literals;

namespace {

const std::string SettingsName = "Tallovex.ini";

// The value holds the file type along with the permissions, so callers mask it with 07777 or ask
// S_ISDIR and its kin.
mode_t ModeOf(const std::string& path) { return StatOf(path).st_mode; }
ino_t InodeOf(const std::string& path) { return StatOf(path).st_ino; }

// Runs `body` in a child process as an ordinary user, so that permissions
// bind it also when the tests run as root; false when that user cannot
// reach the test directory. The body reports a failure by exiting non-zero.
bool RunAsOrdinaryUser(const std::string& dir, const std::function<void()>& body)
{
    // Root hands the directory and its contents to the ordinary user first; otherwise that user
    // would fail for want of ownership and not because of the modes under test.
    const bool root = ::geteuid() == 0;
    if (root) {
        std::error_code ec;
        ::lchown(dir.c_str(), Nobody, Nobody);
        // lchown changes a symbolic link itself, not the file it leads to.
        for (const auto& entry : std::filesystem::recursive_directory_iterator(dir, ec))
            ::lchown(entry.path().c_str(), Nobody, Nobody);
    }
    // Giving up root cannot be undone in this process, so it happens in a child. Expectations that
    // fail in there would not reach the parent's test result, which is why the body has to call
    // _exit.
    const pid_t child = ::fork();
    if (child == 0) {
        if (root && !BecomeNobody())
            ::_exit(2);
        // Asked after root is gone, because root passes nearly any access check. Status 3 means
        // unreachable and 2 means that the change of user failed.
        if (::access(dir.c_str(), X_OK) != 0)
            ::_exit(3);
        body();
        ::_exit(0);
    }
    int status = -1;
    ::waitpid(child, &status, 0);
    // Status 3 is no failure here: the caller gets false and skips its test.
    EXPECT_TRUE(WIFEXITED(status) && (WEXITSTATUS(status) == 0 || WEXITSTATUS(status) == 3))
        << "child status " << status;
    return !(WIFEXITED(status) && WEXITSTATUS(status) == 3);
}

// ---------------------------------------------------------------------------
// Case tables: file bytes before -> one call -> its result and the file
// bytes after the object is gone.

enum class TOp { None, Read, ReadInteger, Write, WriteInteger };

// One row of a table. Fields that an operation does not use are left empty, and for the integer
// operations Argument must be a number that std::stoi accepts.
struct TFileCase {
    const char* Name;
    std::optional<std::string> Before;  // nullopt: no file
    TOp Op;
    std::string Section, Key;
    std::string Argument;  // value to write or default to read with
    std::string Result;    // what a read returns
    // The bytes after the object is gone, also for reads: destruction saves, so line breaks come
    // out as CR LF even there.
    std::string After;
};

// Each row gets a directory of its own, so rows cannot influence each other.
void RunCase(const TFileCase& c)
{
    SCOPED_TRACE(c.Name);
    TTempDir dir;
    const std::string path = dir.Path(SettingsName);
    // No file at all and an empty file are different starting points; an empty string still
    // creates the file.
    if (c.Before)
        WriteBytes(path, *c.Before);
    {
        // The object lives in an inner block, so its last save is done before the bytes are
        // compared.
        TIniFile ini(path);
        switch (c.Op) {
        case TOp::None:
            break;
        case TOp::Read:
            EXPECT_EQ(ini.ReadString(c.Section, c.Key, c.Argument), c.Result);
            break;
        case TOp::ReadInteger:
            EXPECT_EQ(std::to_string(ini.ReadInteger(c.Section, c.Key, std::stoi(c.Argument))), c.Result);
            break;
        case TOp::Write:
            ini.WriteString(c.Section, c.Key, c.Argument);
            break;
        case TOp::WriteInteger:
            ini.WriteInteger(c.Section, c.Key, std::stoi(c.Argument));
            break;
        }
    }
    EXPECT_EQ(ReadBytes(path), c.After);
    // Nothing else may be left in the folder, such as a temporary file from saving.
    EXPECT_EQ(Entries(dir.Dir), std::vector<std::string>{SettingsName});
}

// A write looks for the first header of the name and walks on until a header of another name. A
// missing key goes in right before that header, or at the end of the file. In
// WalkStopsAtFirstOtherHeader the second [A] already has y=2, yet y=3 lands before [B], because
// the walk has ended there. A replaced line keeps the key as the file spells it, trimmed, while a
// new line takes the caller's key untouched.
const TFileCase WriteCases[] = {
    {"NewFile", std::nullopt, TOp::WriteInteger, "A", "x", "5", "", "[A]\r\nx=5\r\n"},
    {"MissingKeyBeforeNextHeaderAfterBlanks", "[A]\r\nx=1\r\n\r\n[B]\r\n", TOp::Write, "A", "y", "2", "",
     "[A]\r\nx=1\r\n\r\ny=2\r\n[B]\r\n"},
    {"MissingKeyInLastSectionAppended", "[A]\r\nx=1\r\n\r\n", TOp::Write, "A", "y", "2", "",
     "[A]\r\nx=1\r\n\r\ny=2\r\n"},
    {"MissingSectionAppended", "[A]\r\nx=1", TOp::Write, "B", "y", "2", "", "[A]\r\nx=1\r\n[B]\r\ny=2\r\n"},
    {"ReplacedLineKeepsFileKey", "  [ a ]  \r\n  X = 1 \r\n", TOp::Write, "A", "x", " 7", "",
     "  [ a ]  \r\nX= 7\r\n"},
    {"ReplacedLineKeepsInnerSpacesOfKey", "[A]\n my Key =1", TOp::Write, "A", "MY KEY", "2", "",
     "[A]\r\nmy Key=2\r\n"},
    {"CallerNamesUntrimmedNewHeaderTrimmed", "[A]\r\nx=1", TOp::Write, "\t A ", " x ", " 1 ", "",
     "[A]\r\nx=1\r\n[A]\r\n x = 1 \r\n"},
    {"OnlyFirstMatchChanges", "[A]\r\nx=1\r\nx=2", TOp::Write, "A", "x", "3", "", "[A]\r\nx=3\r\nx=2\r\n"},
    {"WalkStopsAtFirstOtherHeader", "[A]\r\nx=1\r\n[B]\r\n[A]\r\ny=2\r\n", TOp::Write, "A", "y", "3", "",
     "[A]\r\nx=1\r\ny=3\r\n[B]\r\n[A]\r\ny=2\r\n"},
    {"AdjacentHeadersOfOneNameAreOneSection", "[A]\r\n[a]\r\ny=2\r\n[B]", TOp::Write, "A", "y", "3", "",
     "[A]\r\n[a]\r\ny=3\r\n[B]\r\n"},
    {"EntryBeforeFirstHeaderNotReplaced", "x=1\r\n[A]", TOp::Write, "A", "x", "2", "", "x=1\r\n[A]\r\nx=2\r\n"},
    {"HeaderWithoutBracketNamedEmpty", "[A\r\nx=1", TOp::Write, "", "x", "2", "", "[A\r\nx=2\r\n"},
    {"ControlBytesAroundKeyTrimmed", "[A]\r\n\x01x\x1F=\x02 1\x0B", TOp::Write, "A", "x", "2", "",
     "[A]\r\nx=2\r\n"},
    {"UmlautsDoNotFoldOnWrite", "[\xE4]\r\nx=1", TOp::Write, "\xC4", "x", "2", "",
     "[\xE4]\r\nx=1\r\n[\xC4]\r\nx=2\r\n"},
    {"WriteIntegerSmallest", "", TOp::WriteInteger, "A", "x", "-2147483648", "", "[A]\r\nx=-2147483648\r\n"},
};

TEST(SettingsCases, Write)
{
    for (const TFileCase& c : WriteCases)
        RunCase(c);
}

// Unlike a write, a read goes on past other headers: LaterSectionOfSameNameSearched finds y=2 in
// the second section of that name. Names in the file are trimmed before comparing, but the
// caller's are not, so " A" finds nothing. The entry is split at its first equals sign and the
// value trimmed, giving "a = b" for "url = a = b ", while the file keeps its blanks.
const TFileCase ReadCases[] = {
    {"BlanksAroundHeaderAndEntry", "  [ a ]  \r\n  X = 1 \r\n", TOp::Read, "A", "x", "d", "1",
     "  [ a ]  \r\n  X = 1 \r\n"},
    {"ControlBytesAreBlanks", "\x01[A]\x1F\r\n\x02x\x1F=\x0B" "1\x1F", TOp::Read, "A", "x", "d", "1",
     "\x01[A]\x1F\r\n\x02x\x1F=\x0B" "1\x1F\r\n"},
    {"DelAndHighBytesAreNoBlanks", "[A]\r\nx\x7F=1\r\nx\xA0=2\r\n\xA0x=3", TOp::Read, "A", "x", "d", "d",
     "[A]\r\nx\x7F=1\r\nx\xA0=2\r\n\xA0x=3\r\n"},
    {"AsciiLettersFold", "[aBc]\r\nKeY=1", TOp::Read, "AbC", "kEy", "d", "1", "[aBc]\r\nKeY=1\r\n"},
    {"FirstAndLastLettersFold", "[az]\r\nAZ=1", TOp::Read, "AZ", "az", "d", "1", "[az]\r\nAZ=1\r\n"},
    {"UmlautsDoNotFold", "[\xE4]\r\nx=1", TOp::Read, "\xC4", "x", "d", "d", "[\xE4]\r\nx=1\r\n"},
    {"CallerSectionNotTrimmed", "[A]\r\nx=1", TOp::Read, " A", "x", "d", "d", "[A]\r\nx=1\r\n"},
    {"CallerKeyNotTrimmed", "[A]\r\nx=1", TOp::Read, "A", "x\t", "d", "d", "[A]\r\nx=1\r\n"},
    {"DefaultUntrimmedAndEmptyFileCreated", std::nullopt, TOp::Read, "A", "x", " d ", " d ", ""},
    {"EntryBeforeFirstHeaderNotFound", "x=1\r\n[A]", TOp::Read, "A", "x", "d", "d", "x=1\r\n[A]\r\n"},
    {"ValueKeepsLaterEquals", "[A]\r\nurl = a = b ", TOp::Read, "A", "url", "d", "a = b",
     "[A]\r\nurl = a = b \r\n"},
    {"EmptyValueIsNoDefault", "[A]\r\nx= ", TOp::Read, "A", "x", "d", "", "[A]\r\nx= \r\n"},
    {"HeaderWithoutBracket", "[A\r\nx=1", TOp::Read, "A", "x", "d", "d", "[A\r\nx=1\r\n"},
    {"TextAfterBracketIgnored", "[A] ;note\r\nx=1", TOp::Read, "A", "x", "d", "1", "[A] ;note\r\nx=1\r\n"},
    {"LineWithoutEqualsHasEmptyKey", "[A]\r\nx\r\nx=1", TOp::Read, "A", "x", "d", "1", "[A]\r\nx\r\nx=1\r\n"},
    {"SemicolonStartsNoComment", "[A]\r\n;x=1", TOp::Read, "A", ";x", "d", "1", "[A]\r\n;x=1\r\n"},
    {"EveryHeaderDecidesAgain", "[A]\r\n[B]\r\nx=1", TOp::Read, "A", "x", "d", "d", "[A]\r\n[B]\r\nx=1\r\n"},
    {"LaterSectionOfSameNameSearched", "[A]\r\nx=1\r\n[B]\r\ny=3\r\n[a]\r\ny=2", TOp::Read, "A", "y", "d", "2",
     "[A]\r\nx=1\r\n[B]\r\ny=3\r\n[a]\r\ny=2\r\n"},
    {"FirstMatchWins", "[A]\r\nx=1\r\n[A]\r\nx=2", TOp::Read, "A", "x", "d", "1",
     "[A]\r\nx=1\r\n[A]\r\nx=2\r\n"},
    {"ByteOrderMarkSpoilsFirstHeader", "\xEF\xBB\xBF[A]\r\nx=1", TOp::Read, "A", "x", "d", "d",
     "\xEF\xBB\xBF[A]\r\nx=1\r\n"},
    {"MissingIntegerGivesDefault", std::nullopt, TOp::ReadInteger, "A", "x", "-7", "-7", ""},
};

TEST(SettingsCases, Read)
{
    for (const TFileCase& c : ReadCases)
        RunCase(c);
}

// The file as it comes back when an object is created and destroyed.
const TFileCase RoundTripCases[] = {
    {"EmptyFileStaysEmpty", "", TOp::None, "", "", "", "", ""},
    {"LfBecomesCrLf", "a\nb\n", TOp::None, "", "", "", "", "a\r\nb\r\n"},
    {"CrBecomesCrLf", "a\rb", TOp::None, "", "", "", "", "a\r\nb\r\n"},
    {"LfCrGivesEmptyLine", "a\n\rb", TOp::None, "", "", "", "", "a\r\n\r\nb\r\n"},
    {"CrCrLfGivesEmptyLine", "a\r\r\nb", TOp::None, "", "", "", "", "a\r\n\r\nb\r\n"},
    {"OnlyLineBreaks", "\n\r\n\r", TOp::None, "", "", "", "", "\r\n\r\n\r\n"},
    {"BlanksInsideAndAroundStay", " a \t\r\n \r\n\tb = 1 ", TOp::None, "", "", "", "",
     " a \t\r\n \r\n\tb = 1 \r\n"},
    {"NulEndsText", "a\r\nb\0c\r\nd"s, TOp::None, "", "", "", "", "a\r\nb\r\n"},
    {"NulAfterLineBreak", "a\r\n\0\r\nb"s, TOp::None, "", "", "", "", "a\r\n"},
    {"LeadingNulLeavesNothing", "\0[A]\r\n"s, TOp::None, "", "", "", "", ""},
};

// No call is made, so loading and the save on destruction do all the work. The rows with a zero
// byte need the s suffix, since a plain literal would end at that byte before reaching the file.
// Text from the first zero byte on is lost, but the part of the line before it stays: "b\0c" comes
// back as "b".
TEST(SettingsCases, LoadAndSaveUnchanged)
{
    for (const TFileCase& c : RoundTripCases)
        RunCase(c);
}

// ---------------------------------------------------------------------------
// The integer syntax of ReadInteger; nullopt: the default comes back.

struct TIntegerCase {
    // Written behind "x=" as it stands, so blanks and control bytes at its ends are trimmed as for
    // other values.
    std::string Text;
    std::optional<std::int32_t> Value;
};

// A leading zero does not mean octal: "010" is 10. Hexadecimal starts with $, x or 0x, takes no
// sign and may fill 32 bits, which are then read as a signed number: $FFFFFFFF is -1, while
// $100000000 needs a 33rd bit and gives the default. $1F40 is 4096 + 3840 + 64 = 8000. Leading
// zeros do not count towards the size, so long texts with small values are still accepted.
const TIntegerCase IntegerCases[] = {
    {"12", 12}, {" 12", 12}, {"+12", 12}, {"-12", -12}, {"010", 10}, {"-0", 0}, {"007\x01", 7},
    {"2147483647", INT_MAX}, {"-2147483648", INT_MIN}, {"00000000002147483647", INT_MAX},
    {"$1F40", 8000}, {"0x1F40", 8000}, {"0X1f40", 8000}, {"x1F40", 8000}, {"X1f40", 8000},
    {"$FFFFFFFF", -1}, {"$80000000", INT_MIN}, {"$7FFFFFFF", INT_MAX}, {"$000000001", 1},
    {"0x0000000000", 0},

    {"", {}}, {"12a", {}}, {"5 6", {}}, {"2147483648", {}}, {"-2147483649", {}},
    {"99999999999999999999", {}}, {"+", {}}, {"-", {}}, {"--1", {}}, {"+-1", {}},
    {"$", {}}, {"x", {}}, {"0x", {}}, {"-$10", {}}, {"+$10", {}}, {"-0x10", {}}, {"$-1", {}},
    {"$100000000", {}}, {"$ 1", {}}, {"$G", {}}, {"00x1", {}}, {"0$1", {}}, {"1.0", {}},
    {"1e3", {}}, {"0b1", {}}, {"\xD9\xA3", {}},
};

TEST(SettingsCases, IntegerSyntax)
{
    TTempDir dir;
    const std::string path = dir.Path(SettingsName);
    for (const TIntegerCase& c : IntegerCases) {
        // The object of the round before is gone by now, so its last save cannot overwrite this
        // text.
        WriteBytes(path, "[A]\r\nx=" + c.Text + "\r\n");
        TIniFile ini(path);
        // The default 4711 must not occur as a value in the table, or a refused text would look
        // like a parsed one.
        EXPECT_EQ(ini.ReadInteger("A", "x", 4711), c.Value.value_or(4711)) << "x=" << c.Text;
    }
}

// ---------------------------------------------------------------------------
// When and how the file is written.

class SettingsFile : public testing::Test {
protected:
    // Declared before Path, which is built from it: members are initialised in the order of
    // declaration.
    TTempDir Dir;
    const std::string Path = Dir.Path(SettingsName);
};

TEST_F(SettingsFile, EveryWriteSavesAndDestructionSavesAgain)
{
    WriteBytes(Path, "[A]\nx=1\n");
    {
        TIniFile ini(Path);
        ini.WriteString("A", "y", "2");
        EXPECT_EQ(ReadBytes(Path), "[A]\r\nx=1\r\ny=2\r\n");
        // SetValue changes the lines in memory without saving, so the next comparison still sees
        // the old bytes and z=3 arrives with the destructor.
        ini.SetValue("A", "z", "3");
        EXPECT_EQ(ReadBytes(Path), "[A]\r\nx=1\r\ny=2\r\n");
        // The object does not merge in what others wrote meanwhile: its own lines replace this
        // text when it goes.
        WriteBytes(Path, "changed by someone else");
    }
    EXPECT_EQ(ReadBytes(Path), "[A]\r\nx=1\r\ny=2\r\nz=3\r\n");
}

// The inode number tells the two kinds of save apart: one that changes the bytes puts a new file
// in the old one's place, one that does not leaves the old file there.
TEST_F(SettingsFile, SaveOfUnchangedBytesLeavesTheFileInPlace)
{
    WriteBytes(Path, "[A]\r\nx=1\r\n");
    ::chmod(Path.c_str(), 0440);
    const ino_t before = InodeOf(Path);
    // The temporary is destroyed at the end of the statement, so both the save of the write and
    // the one on destruction are over before the checks.
    TIniFile(Path).WriteString("A", "x", "1");
    EXPECT_EQ(InodeOf(Path), before);
    EXPECT_EQ(ModeOf(Path) & 07777, 0640u);  // still made writable
    EXPECT_EQ(Entries(Dir.Dir), std::vector<std::string>{SettingsName});

    TIniFile(Path).WriteString("A", "x", "2");
    // The counterpart: without it, a class that never replaces the file would pass the check above
    // unnoticed.
    EXPECT_NE(InodeOf(Path), before);
    EXPECT_EQ(ReadBytes(Path), "[A]\r\nx=2\r\n");
}

// Every object saves once more when it goes; when that changes nothing it
// opens nothing for writing, which would break another program's lease.
TEST_F(SettingsFile, UnchangedSaveKeepsAnotherProgramsLease)
{
    WriteBytes(Path, "[A]\r\nx=1\r\n");
    // Two pipes keep the processes in step: the holder reports its lease, the parent uses the
    // file, "go" lets the holder look again, and it reports once more.
    int toHolder[2], fromHolder[2];
    ASSERT_EQ(::pipe(toHolder), 0);
    ASSERT_EQ(::pipe(fromHolder), 0);
    // The holder ignores SIGIO, which the kernel sends when a lease is being broken and which
    // would otherwise end the process.
    const pid_t holder = ::fork();
    if (holder == 0) {
        ::signal(SIGIO, SIG_IGN);
        // Opened for reading because a read lease is granted on such a descriptor alone.
        const int fd = ::open(Path.c_str(), O_RDONLY);
        char state = ::fcntl(fd, F_SETLEASE, F_RDLCK) == 0 ? 'L' : 'S';
        ::write(fromHolder[1], &state, 1);
        ::read(toHolder[0], &state, 1);
        // While a lease is being broken F_GETLEASE names the type it is to become, so the answer
        // is no longer F_RDLCK once someone has opened the file for writing.
        state = ::fcntl(fd, F_GETLEASE) == F_RDLCK ? 'L' : 'B';
        ::write(fromHolder[1], &state, 1);
        ::_exit(0);
    }
    char state = 0;
    ASSERT_EQ(::read(fromHolder[0], &state, 1), 1);
    if (state == 'L') {
        // The object has to be gone before "go" is sent, since the save on destruction is the one
        // being tested.
        TIniFile ini(Path);
        EXPECT_EQ(ini.ReadString("A", "x", ""), "1");
    }
    ::write(toHolder[1], "go", 1);
    ASSERT_EQ(::read(fromHolder[0], &state, 1), 1);
    ::waitpid(holder, nullptr, 0);
    for (const int fd : {toHolder[0], toHolder[1], fromHolder[0], fromHolder[1]})
        ::close(fd);
    EXPECT_EQ(state, 'L') << "the save broke the lease";
    EXPECT_EQ(ReadBytes(Path), "[A]\r\nx=1\r\n");
}

// What could not be loaded must not be replaced by the little the object has in memory. The
// directory and its content stay, while the object itself goes on working with its own values.
TEST_F(SettingsFile, UnreadableThingOfThatNameIsLeftAlone)
{
    ASSERT_EQ(::mkdir(Path.c_str(), 0755), 0);
    WriteBytes(Path + "/inside", "keep");
    {
        TIniFile ini(Path);
        EXPECT_EQ(ini.ReadString("A", "x", "d"), "d");
        ini.WriteString("A", "x", "1");
        EXPECT_EQ(ini.ReadString("A", "x", "d"), "1");  // the change stays in memory
    }
    EXPECT_TRUE(S_ISDIR(ModeOf(Path)));
    EXPECT_EQ(ReadBytes(Path + "/inside"), "keep");
    EXPECT_EQ(Entries(Dir.Dir), std::vector<std::string>{SettingsName});

    // A FIFO must neither block the load nor be replaced.
    const std::string fifo = Dir.Path("fifo.ini");
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0644), 0);
    // Opening a FIFO for reading normally waits for a writer, and none ever comes here; a load
    // that waited would hang the test.
    TIniFile(fifo).WriteString("A", "x", "1");
    EXPECT_TRUE(S_ISFIFO(ModeOf(fifo)));
}

// Root reads a file of mode 0 all the same, so the body has to run as an ordinary user.
TEST_F(SettingsFile, FileWithoutReadPermissionIsLeftAlone)
{
    WriteBytes(Path, "[A]\nx=1\n");
    ::chmod(Path.c_str(), 0);
    if (!RunAsOrdinaryUser(Dir.Dir, [&] {
            TIniFile ini(Path);
            // The default coming back shows that the load failed; reading "1" would mean that the
            // permissions did not bind.
            if (ini.ReadString("A", "x", "d") != "d")
                ::_exit(1);
            ini.WriteString("A", "y", "2");
        }))
        GTEST_SKIP() << "an ordinary user cannot reach " << Dir.Dir;
    // A file that is merely read-only gets its write bit, but this one keeps mode 0.
    EXPECT_EQ(ModeOf(Path) & 07777, 0u);
    ::chmod(Path.c_str(), 0600);
    // The bare line feeds are the proof: a save would have turned them into CR LF.
    EXPECT_EQ(ReadBytes(Path), "[A]\nx=1\n");
}

TEST_F(SettingsFile, ReadOnlyFileIsMadeWritableAndRewritten)
{
    WriteBytes(Path, "[A]\nx=1\n");
    ::chmod(Path.c_str(), 0440);
    TIniFile(Path).WriteString("A", "x", "2");
    EXPECT_EQ(ReadBytes(Path), "[A]\r\nx=2\r\n");
    // Just the owner's write bit is added: 0440 becomes 0640, and the group still cannot write.
    EXPECT_EQ(ModeOf(Path) & 07777, 0640u);
}

TEST_F(SettingsFile, NewFileFollowsUmaskAndOldFileKeepsItsMode)
{
    // The mask belongs to the whole process, so it is put back right after the file is made.
    const mode_t oldMask = ::umask(027);
    TIniFile(Path).WriteString("A", "x", "1");
    ::umask(oldMask);
    // A new file asks for 0666, and the mask 027 takes away group write and the rights of others:
    // 0640.
    EXPECT_EQ(ModeOf(Path) & 07777, 0640u);

    ::chmod(Path.c_str(), 0604);
    TIniFile(Path).WriteString("A", "x", "2");
    EXPECT_EQ(ReadBytes(Path), "[A]\r\nx=2\r\n");
    // The odd mode 0604 is not what a usual mask yields, so it can only come from the old file.
    EXPECT_EQ(ModeOf(Path) & 07777, 0604u);
}

TEST_F(SettingsFile, FailedSaveLeavesPreviousContentWhole)
{
    const std::string before = "[A]\r\nx=1\r\n";
    WriteBytes(Path, before);
    // The limit on file size stays with the process that sets it, so a child takes it and the
    // parent can go on writing.
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        // Writes beyond 64 bytes now fail with EFBIG instead of a signal.
        const rlimit limit{64, 64};
        ::setrlimit(RLIMIT_FSIZE, &limit);
        ::signal(SIGXFSZ, SIG_IGN);
        {
            TIniFile ini(Path);
            // The value alone has 1000 bytes, far beyond the 64 allowed. Both the save of this
            // write and the one on destruction run into the limit.
            ini.WriteString("A", "x", std::string(1000, 'v'));
        }
        ::_exit(0);
    }
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "status " << status;
    EXPECT_EQ(ReadBytes(Path), before);
    // The half-written attempt has to be cleaned up too.
    EXPECT_EQ(Entries(Dir.Dir), std::vector<std::string>{SettingsName});
}

TEST_F(SettingsFile, SaveThroughSymbolicLinksKeepsThem)
{
    ASSERT_EQ(::mkdir(Dir.Path("real").c_str(), 0755), 0);
    WriteBytes(Dir.Path("real/target.ini"), "[A]\nx=1\n");
    ASSERT_EQ(::symlink("real/target.ini", Path.c_str()), 0);
    // chain.ini leads to the settings name, which leads to real/target.ini, so the save has to
    // follow two links and not just one.
    ASSERT_EQ(::symlink(SettingsName.c_str(), Dir.Path("chain.ini").c_str()), 0);

    TIniFile(Dir.Path("chain.ini")).WriteString("A", "x", "2");

    EXPECT_TRUE(S_ISLNK(ModeOf(Path)));
    EXPECT_TRUE(S_ISLNK(ModeOf(Dir.Path("chain.ini"))));
    EXPECT_EQ(ReadBytes(Dir.Path("real/target.ini")), "[A]\r\nx=2\r\n");
    // The save must not leave a temporary file beside the target either, which lies in another
    // folder than the links.
    EXPECT_EQ(Entries(Dir.Path("real")), std::vector<std::string>{"target.ini"});
}

TEST_F(SettingsFile, FileInReadOnlyDirectoryIsRewrittenInPlace)
{
    const std::string sub = Dir.Path("locked");
    const std::string path = sub + "/" + SettingsName;
    ASSERT_EQ(::mkdir(sub.c_str(), 0755), 0);
    WriteBytes(path, "[A]\nx=1\n");
    struct stat before {};
    ::stat(path.c_str(), &before);
    ::chmod(sub.c_str(), 0555);
    // With mode 0555 the folder takes no new entry, so a new file cannot be put in place of the
    // old one and the bytes go into the existing file. Root would not be held back by that mode.
    if (!RunAsOrdinaryUser(Dir.Dir, [&] {
            TIniFile(path).WriteString("A", "x", "2");
            if (ReadBytes(path) != "[A]\r\nx=2\r\n")
                ::_exit(1);
            // A shorter content must not keep the old tail.
            TIniFile ini(path);
            // Setting the lines directly saves nothing yet; the destructor does at the end of the
            // body. The content shrinks from 10 bytes to 5, so without truncation "x=2" would
            // still follow.
            ini.Lines = {"[A]"};
        }))
        GTEST_SKIP() << "an ordinary user cannot reach " << Dir.Dir;
    EXPECT_EQ(ReadBytes(path), "[A]\r\n");
    struct stat after {};
    ::stat(path.c_str(), &after);
    // The same inode shows that the file was rewritten and not replaced.
    EXPECT_EQ(after.st_ino, before.st_ino);
    EXPECT_EQ(Entries(sub), std::vector<std::string>{SettingsName});
}

// The object closes what it opened once, however it saved: a descriptor it
// gave back and the program then got again stays the program's.
TEST_F(SettingsFile, DescriptorsOpenedMeanwhileOutliveTheObject)
{
    // The optional lets the test end the object's life with reset() while the descriptors below
    // are still open.
    std::optional<TIniFile> ini(std::in_place, Path);
    ini->WriteInteger("A", "x", 1);
    // New descriptors take the lowest free numbers, so these take whatever the save gave back.
    std::vector<FileDescriptor> mine;
    for (int i = 0; i < 16; ++i)
        mine.emplace_back(::open(Dir.Dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    // A second close of an old number, here or on destruction, would now hit one of the
    // descriptors in `mine`.
    ini->WriteInteger("A", "x", 2);
    ini.reset();
    for (const FileDescriptor& fd : mine) {
        // On a closed descriptor fcntl returns -1 instead of the flag.
        EXPECT_EQ(::fcntl(fd.get(), F_GETFD), FD_CLOEXEC) << "descriptor " << fd.get() << " was closed";
    }
    EXPECT_EQ(ReadBytes(Path), "[A]\r\nx=2\r\n");
}

TEST_F(SettingsFile, SaveIntoMissingDirectoryIsDropped)
{
    const std::string path = Dir.Path("missing/" + SettingsName);
    {
        TIniFile ini(path);
        ini.WriteInteger("A", "x", 1);
        // The default is 0, so the 1 comes from memory although the save went nowhere.
        EXPECT_EQ(ini.ReadInteger("A", "x", 0), 1);
    }
    // The missing folder is not created on the way.
    EXPECT_TRUE(Entries(Dir.Dir).empty());
}

}  // namespace
