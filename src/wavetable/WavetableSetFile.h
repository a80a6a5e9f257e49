#pragma once

#include "wavetable/WavetableSlot.h"

#include <juce_core/juce_core.h>

#include <array>
#include <functional>

// The whole slot model as saved in a ".hvnwt" file: a ZIP archive with "manifest.json" and
// one 24-bit FLAC entry per slot that has a source. A slot's "touched" member is its changed
// here flag; its cycle and whether the unit holds it are not saved.
struct WavetableSet
{
    int bankCount = 1;
    std::array<int, wtBanks> waveCounts{ 4, 4, 4, 4 };
    std::array<std::array<WavetableSlot, wtWaves>, wtBanks> slots;
    bool wasVersion1 = false;
};

inline const juce::String wavetableSetExtension{ ".hvnwt" };

// The archive entry of a slot's audio: "slots/B" + (bank + 1) + "_W" + wave + ".flac".
juce::String slotAudioEntryName (int bank, int wave);

// Told how far a long read or write has got, from 0 to 1; it runs on the thread doing the work.
using SetFileProgress = std::function<void (float)>;

// Writes the set beside the target and moves it over the target only when complete.
// Returns an empty String on success, otherwise the error text.
juce::String writeWavetableSet (const WavetableSet& set, const juce::File& file, const SetFileProgress& progress = {});

// Adds the set's entries (the slots' audio and "manifest.json") to an archive being built, so
// that another file can carry a set in the set file's own layout.
juce::String addWavetableSetEntries (const WavetableSet& set, juce::ZipFile::Builder& builder, juce::Time now,
                                     const SetFileProgress& progress = {});

// No set file is larger: sixteen slots of the longest audio and the largest manifest.
constexpr juce::int64 maxSetFileBytes = wtSlotCount * (juce::int64) (2 * 1024 * 1024) + 4 * 1024 * 1024;

// Opens a file as an archive and reads it under the file's name. A file that can't be read gives
// "Couldn't read " + its name + ": " + why (it is missing, a folder, not permitted...).
juce::String openWavetableSetFile (const juce::File& file, WavetableSet& set, const SetFileProgress& progress = {});

// Reads a set held in memory (an embedded resource); name is used in error texts, and no data
// reads as "not a wavetable set". On failure the set is left as it was. Returns an empty String
// on success, otherwise the error text.
juce::String readWavetableSetFromMemory (const void* data, size_t size, const juce::String& name, WavetableSet& set,
                                         const SetFileProgress& progress = {});

inline const juce::String factorySetName{ "The factory set" };
inline const char* const factorySetResourceName = "ZephraFactorySet_hvnwt";

// One entry of a ZIP archive held in memory, read only when the archive's directory and local
// headers agree and the entry matches its CRC-32; never more than maxBytes of it.
enum class ArchiveEntryRead
{
    ok,
    notAnArchive,
    damaged,
    missing,
    tooLarge
};

ArchiveEntryRead readArchiveEntry (const void* data, size_t size, const juce::String& entryName, size_t maxBytes,
                                   juce::MemoryBlock& content);

// False for JSON text that the framework's parser would take far too long or too deep to read
// (nesting, thousands of members, integers it would wrap around).
bool isReadableJsonText (const juce::String& json);
