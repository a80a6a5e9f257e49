#pragma once

#include <juce_data_structures/juce_data_structures.h>

#include <functional>

// The program's small settings file (~/.config/Halvane/Halvane_Config_Tool.settings), in the
// framework's XML properties layout. Every call opens and closes the file, so several instances
// never work on a stale copy; each write changes only its own key in what is on disk. Writes go through the safe write:
// the old file stays whole until the new one is complete.

juce::PropertiesFile::Options settingsFileOptions();
juce::File settingsFile();

// A damaged file (unreadable XML, too large, nested too deep) reads as empty. The next write
// first renames it to its name + ".damaged-" + the time, then starts a fresh file and tells the
// handler once, in words the user can act on.
void setSettingsNoticeHandler (std::function<void (const juce::String&)> handler);

juce::String readSetting (const juce::String& key, const juce::String& defaultValue);

// Reads the file, adds the key and writes it, holding an advisory lock (on the file's name +
// ".lock") so that another instance writing at the same time loses nothing; the wait for the lock
// is short. False when the file couldn't be written: the old one is then kept, the value is kept
// in memory (readSetting gives it, the next write that goes through saves it), and the first
// such failure tells the notice handler why.
bool writeSetting (const juce::String& key, const juce::String& value);

// Saves what earlier writes had to keep in memory (another instance held the file too long, or it
// couldn't be written then), waiting up to waitMs for the lock. True when nothing is left unsaved.
// The program calls it as it closes, so that a write that lost the race to another instance is
// not lost with the process.
bool saveUnsavedSettings (int waitMs = 5000);

// The remembered folder of a file dialog context ("audio", "wavetable-set", "firmware." + model id),
// or the home folder when nothing usable is remembered.
juce::File getLastFolder (const juce::String& context);
void setLastFolder (const juce::String& context, const juce::File& chosen);

// Whether UPLOAD ALL asks before it replaces tables a unit holds that this computer has no copy
// of; on unless turned off ("Don't ask again" in the question).
bool askBeforeReplacingUnitTables();
void setAskBeforeReplacingUnitTables (bool ask);
