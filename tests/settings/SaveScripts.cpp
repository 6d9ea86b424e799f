/*
 * Replays short scripts in which two settings objects are created, written through and destroyed
 * on one file, then checks what the file holds. The parent plants the folder and forks; the child
 * becomes the saver and works through the steps in Play. The child answers by exit code alone, and
 * the parent compares bytes and folder entries once it is gone, when its objects have saved.
 */
#include "SaveScripts.h"

#include "MyIniFiles.h"

#include <gtest/gtest.h>

#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include <sys/wait.h>
#include <unistd.h>

namespace {

// An empty position stands for an empty file, without even the section line; "7" gives the section
// followed by Position=7.
std::string WithPosition(const std::string& position)
{
    return position.empty() ? "" : "[Regler]\r\nPosition=" + position + "\r\n";
}

// The last two columns differ only in the three rows where a stale object is changed after another
// one has saved.
const TScript ScriptTable[] = {
    {"UnchangedObjectGoesAfterTwoSavesOfAnother", true, "A+ B+ A1 A2 B- A-", "2", "2"},
    {"UnchangedObjectGoesAfterAnotherWent", true, "A+ B+ A1 A- B-", "1", "1"},
    {"UnchangedObjectLoadedBetweenSaves", true, "A+ A1 B+ A2 B- A-", "2", "2"},
    {"BothUnchanged", true, "A+ B+ A- B-", "0", "0"},
    // A save drops where the file it loaded has been replaced, and the last
    // to write wins where the file stays the same.
    {"StaleObjectChangesAfterAnotherSaved", true, "A+ B+ A1 B5 B- A-", "1", "5"},
    {"StaleObjectChangesAfterThreeSavesOfAnother", true, "A+ B+ A1 A2 A3 B5 B- A-", "3", "5"},
    {"OtherSavesFirstThenStaleObjectChanges", true, "A+ B+ B5 A1 A- B-", "5", "1"},
    {"UnchangedObjectAfterAnEditByHand", true, "A+ A1 E7 A-", "7", "7"},
    {"ChangeAfterAnEditByHandWins", true, "A+ A1 E7 A2 A-", "2", "2"},
    // A shorter content is cut to its length in place; the save that cut it
    // counts as made, so the object is unchanged when it goes.
    {"ShorterSaveThenAnotherWins", true, "E100 A+ A5 B+ B7 B- A-", "7", "7"},
    // Where no file was loaded, only the first save makes one.
    {"NoFileTheFirstSaveMakesIt", false, "A+ B+ A1 B- A-", "1", "1"},
    {"NoFileUnchangedObjectMakesItFirst", false, "A+ B+ B- A1 A-", "", ""},
};

// In the saving child: false when a step is not understood.
bool Play(const std::string& settings, const char* steps)
{
    // Slot 0 is A and slot 1 is B; the check for the two letters below keeps the index in range.
    std::optional<TIniFile> objects[2];
    std::istringstream words(steps);
    for (std::string step; words >> step;) {
        if (step.size() < 2)
            return false;
        if (step[0] == 'E') {
            WriteBytes(settings, WithPosition(step.substr(1)));
            continue;
        }
        if (step[0] != 'A' && step[0] != 'B')
            return false;
        std::optional<TIniFile>& object = objects[step[0] - 'A'];
        // A second "+" for the same letter would first destroy the old object, and so make it
        // save.
        if (step[1] == '+')
            object.emplace(settings);
        else if (step[1] == '-')
            object.reset();
        else if (object)
            object->WriteInteger("Regler", "Position", std::stoi(step.substr(1)));
        else
            return false;
    }
    return true;
}

}  // namespace

std::span<const TScript> Scripts() { return ScriptTable; }

void RunScript(const TScript& script, const TWhere& where, bool secondName)
{
    SCOPED_TRACE(std::string(script.Name) + (secondName ? " with a second name" : ""));
    // Without a file at the start there is nothing to give a second name to, so the script is
    // passed over without a message.
    if (secondName && !script.FileAtStart)
        return;
    TScene scene(where.Parent);
    scene.Folder("home", 0755);
    const std::string settings = scene.Path("home/Tallovex.ini");
    if (script.FileAtStart)
        scene.File("home/Tallovex.ini", WithPosition("0"));
    if (secondName)
        scene.HardLink("home/zweitname.ini", "home/Tallovex.ini");
    if (!scene.Skip.empty()) {
        std::printf("[ SKIPPED  ] %s on %s: %s\n", script.Name, where.Name.c_str(), scene.Skip.c_str());
        return;
    }
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        ::alarm(10);
        ::umask(022);
        // Exit codes tell the parent what went wrong: 4 for faults not in place, 2 for a saver it
        // could not become, 3 for a step Play refused. Leaving by _exit keeps the scene's
        // destructor from running in the child as well.
        if (!ApplyFaults(where.Faults).empty())
            ::_exit(4);
        ::_exit(BecomeSaver() ? Play(settings, script.Steps) ? 0 : 3 : 2);
    }
    int status = -1;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    if (WIFEXITED(status) && WEXITSTATUS(status) == 4) {
        std::printf("[ SKIPPED  ] %s under %s: faults not in place\n", script.Name, where.Name.c_str());
        return;
    }
    ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "script status " << status;
    const bool inPlace = secondName || where.ServerOwnsNewFiles;
    const std::string expected = WithPosition(inPlace ? script.InPlace : script.Replaced);
    EXPECT_EQ(ReadBytes(settings), expected) << script.Steps;
    // Listing the folder also catches a copy that a save left behind.
    std::vector<std::string> names = {"Tallovex.ini"};
    if (secondName) {
        names.insert(names.end(), "zweitname.ini");
        EXPECT_EQ(ReadBytes(scene.Path("home/zweitname.ini")), expected);
    }
    EXPECT_EQ(Entries(scene.Path("home")), names);
}
