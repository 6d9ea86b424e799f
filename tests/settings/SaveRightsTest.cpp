/*
 * Runs the shared save tables and the scripts of two objects in the default place, without a
 * TWhere of their own, as the plain counterpart to the runs with failing calls.
 */
#include "SaveScripts.h"
#include "SaveTable.h"

#include <gtest/gtest.h>

namespace {

TEST(SettingsSave, TouchesOnlyTheFileItLoaded)
{
    for (const TSaveCase& c : NeighbourCases())
        RunSaveCase(c);
}

TEST(SettingsSave, RemovesOnlyItsOwnLeftovers)
{
    for (const TSaveCase& c : CleanUpCases())
        RunSaveCase(c);
}

TEST(SettingsSave, CreatesOnlyWhileTheNameIsFree)
{
    for (const TSaveCase& c : NewFileCases())
        RunSaveCase(c);
}

TEST(SettingsSave, TwoObjectsOnOneFileLaterContentWins)
{
    // The empty braces pass a default TWhere.
    for (const TScript& script : Scripts())
        for (const bool secondName : {false, true})
            RunScript(script, {}, secondName);
}

}  // namespace
