#pragma once

#include <juce_core/juce_core.h>

#include <vector>

// Names the owner gives units, remembered by model and USB port path, so that a unit keeps its
// name across a restart of the program, a re-plug into the same socket and a firmware update
// (which changes its port name and version, never its socket). Kept in "unit-names.json" beside
// the program's settings file; every change is written at once through the safe write.
class UnitNames
{
public:
    struct Entry
    {
        juce::String model;
        juce::String path;
        juce::String name;
    };

    // The store in the program's settings folder (~/.config/Halvane).
    UnitNames();
    // The store in another file (tests).
    explicit UnitNames (const juce::File& file);

    // Reads the file again; a missing or damaged file reads as no names.
    void reload();

    // The name of the unit of that model in that socket; empty when it has none or the path is unknown.
    juce::String getName (const juce::String& model, const juce::String& path) const;

    // Gives a name (an empty one removes it). Returns an empty String, or why it couldn't be kept.
    juce::String setName (const juce::String& model, const juce::String& path, const juce::String& name);

    const std::vector<Entry>& getEntries() const { return entries; }

    // A name as it is kept: one line, no control characters, at most maxNameLength characters.
    static juce::String cleanName (const juce::String& name);
    static constexpr int maxNameLength = 40;

    static juce::File defaultFile();

private:
    juce::File file;
    std::vector<Entry> entries;
};

// The number shown after a model's name when several units of it are plugged in and have no
// name: their order by port path (1 for the lowest), so that it survives a re-plug into the same
// socket and a firmware update. units are (port path, input identifier) pairs of one model; a unit
// without a path sorts after those with one, by identifier.
int unitNumberByPath (const std::vector<std::pair<juce::String, juce::String>>& units,
                      const juce::String& inputIdentifier);
