#pragma once

#include <juce_data_structures/juce_data_structures.h>

// The program's small settings file (~/.config/Halvane/Halvane_Config_Tool.settings).
// Every call opens and closes the file, so several instances never work on a stale copy.

juce::PropertiesFile::Options settingsFileOptions();

juce::String readSetting (const juce::String& key, const juce::String& defaultValue);
void writeSetting (const juce::String& key, const juce::String& value);

// The remembered folder of a file dialog context ("audio", "wavetable-set", "firmware." + model id),
// or the home folder when nothing usable is remembered.
juce::File getLastFolder (const juce::String& context);
void setLastFolder (const juce::String& context, const juce::File& chosen);
