#pragma once

#include "cli/CliSupport.h"

namespace hvncli
{
struct Command
{
    const char* name;
    const char* summary;
    const char* help;
    int (*run) (const Options&);
};

const std::vector<Command>& getCommands();

// Keeps the unit's settings among the automatic copies before they are overwritten: `known` when
// given (just read), otherwise read now. Says on standard error where the copy went, or why there
// is none (a unit in update mode has no settings to read). Returns the copy, or a missing file.
juce::File keepSettingsCopy (Session& session, const UnitEntry& unit, const SettingsRecord* known,
                             const juce::String& why);

// After a firmware update: when the settings the unit reports differ from those of the copy kept
// before it, says so on standard error with the command that puts them back.
void compareSettingsAfterUpdate (Session& session, const UnitEntry& unit, const juce::File& copy);

int runUnits (const Options& options);
int runFwInfo (const Options& options);
int runReadSettings (const Options& options);
int runWriteSettings (const Options& options);
int runFlash (const Options& options);
int runFindCycle (const Options& options);
int runImportCycle (const Options& options);
int runUnitTables (const Options& options);
int runSetInfo (const Options& options);
int runUploadSet (const Options& options);
int runReadSet (const Options& options);
int runImportFrames (const Options& options);
int runExportFrames (const Options& options);
int runBackup (const Options& options);
int runName (const Options& options);
int runRestore (const Options& options);
} // namespace hvncli
