#pragma once

#include "wavetable/WavetableSetFile.h"

#include <juce_core/juce_core.h>

#include <map>
#include <optional>
#include <vector>

// A unit's whole state in one ".hvnbak" file: a ZIP archive with "backup.json" (what unit it came
// from, when, and every field of its settings record) and, for a Zephra, its wavetables as the
// entries of a set file ("manifest.json" and "slots/..."), so that the backup opens as a set too.
struct UnitBackup
{
    struct Setting
    {
        juce::String name;
        double value = 0.0;
    };

    juce::String model;           // "zephra", "ulmira" or "quorin"
    juce::String firmwareVersion; // as the unit reported it; empty when unknown
    juce::String unitName;        // the name given to the unit here; empty when none
    juce::String portPath;        // the USB port it was plugged into; empty when unknown
    juce::Time date;
    std::vector<Setting> settings; // every field of the record, in the record's order

    // The unit's tables as read from it; only a Zephra has them. Each slot read holds one
    // level-0 table as a 1024-sample cycle at rate 0.
    std::optional<WavetableSet> tables;

    const Setting* findSetting (const juce::String& name) const;
};

inline const juce::String unitBackupExtension{ ".hvnbak" };

// Writes the backup through the safe write. Returns an empty String, or the error text.
juce::String writeUnitBackup (const UnitBackup& backup, const juce::File& file);

// Reads a backup file. A file that is not a backup, is cut short or damaged, or comes from a newer
// program is refused with the reason ("X.hvnbak is damaged: ..."); backup is then left alone.
juce::String readUnitBackup (const juce::File& file, UnitBackup& backup);
juce::String readUnitBackupFromMemory (const void* data, size_t size, const juce::String& name, UnitBackup& backup);

// Where automatic copies are kept: $XDG_DATA_HOME/Halvane/backups, or ~/.local/share/Halvane/backups.
juce::File automaticBackupFolder();

// How many automatic copies each unit keeps, and how much they may take in all.
constexpr int automaticCopiesPerUnit = 20;
constexpr juce::int64 automaticCopiesByteLimit = 64 * 1024 * 1024;

// A file name part for a unit: its name if it has one, else the model and its port path, made safe
// for a file name ("Studio-Zephra", "zephra-usb-0000-00-14.0-2").
juce::String unitFileStem (const UnitBackup& backup);

// Keeps a copy of the backup among the automatic copies ("STEM-YYYYMMDD-HHMMSSmmm-why.hvnbak"), then
// prunes them: each unit's newest automaticCopiesPerUnit, and the oldest removed while all of them
// take more than automaticCopiesByteLimit. Returns an empty String, or the error text; file (when
// given) receives the copy written.
juce::String keepAutomaticCopy (const UnitBackup& backup, const juce::String& why, juce::File* file = nullptr);

// The automatic copies of one unit (by unitFileStem), newest first.
juce::Array<juce::File> findAutomaticCopies (const juce::String& stem);

// A Zephra's tables as read from it (the level-0 table of each slot it holds, keyed bank x 4 +
// wave) as the set a backup keeps: each slot a single cycle from "@device".
WavetableSet tablesFromUnit (const std::map<int, std::vector<uint8_t>>& levelZeroTables, int bankCount,
                             const std::array<int, wtBanks>& waveCounts);

// The level-0 table of every slot of the set that holds a cycle read from a unit, keyed bank x 4 +
// wave, exactly as the unit gave it.
std::map<int, std::vector<uint8_t>> levelZeroTables (const WavetableSet& set);

// What an upload sends to put the set back: for each slot with audio inside the layout, its eight
// tables, level 0 exactly as it was read and the others built from it. Pairs of (table index,
// bytes), bank-major.
std::vector<std::pair<int, std::vector<uint8_t>>> tablesToRestore (const WavetableSet& set);
