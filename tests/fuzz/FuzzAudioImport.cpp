#include "FuzzCheck.h"

#include "wavetable/AudioImport.h"
#include "wavetable/UnitTables.h"
#include "wavetable/WavetableModel.h"

#include <cmath>
#include <unistd.h>

// The first byte picks the file's extension (the format manager chooses the reader by it)
// and the import options; the rest is the file. The import runs as the page runs it, then
// the slot goes through what usually follows: the unit tables of an upload and a zero-cross
// snap in the editor.
namespace
{
const char* const extensions[] = { ".wav", ".aiff", ".flac", ".ogg", ".mp3" };
constexpr int extensionCount = (int) (sizeof (extensions) / sizeof (extensions[0]));

juce::File scratchFile (int extension)
{
    static const auto folder = juce::File::getSpecialLocation (juce::File::tempDirectory)
                                   .getChildFile ("hvn-fuzz-import-" + juce::String ((int) getpid()));
    folder.createDirectory();
    return folder.getChildFile (juce::String ("input") + extensions[extension]);
}
} // namespace

extern "C" int LLVMFuzzerTestOneInput (const uint8_t* data, size_t size)
{
    if (size < 1)
        return 0;

    static juce::AudioFormatManager formats;

    if (formats.getNumKnownFormats() == 0)
        registerImportFormats (formats);

    const auto file = scratchFile ((data[0] & 7) % extensionCount);
    ImportOptions options;
    options.phaseCorrection = (data[0] & 8) != 0;
    options.normalize = (data[0] & 16) != 0;
    options.askOnEveryImport = false;

    if (!file.replaceWithData (data + 1, size - 1) || (size == 1 && !file.create()))
        return 0; // (the framework deletes a file replaced by nothing)

    WavetableModel model;
    const auto before = model.selectedSlot().cycle;
    const auto error = importAudioIntoSlot (model, formats, file, options);
    const auto& slot = model.selectedSlot();

    if (error.isNotEmpty())
    {
        // The file is there and regular: only what its bytes hold can be the reason.
        static const juce::StringArray reasons{ "it is not WAV, AIFF, FLAC, Ogg Vorbis or MP3 audio",
                                                "it holds no samples", "its header is damaged" };
        HVN_FUZZ_CHECK (error.startsWith ("Can't decode " + file.getFileName() + ": ") &&
                        reasons.contains (error.fromFirstOccurrenceOf (": ", false, false)));
        HVN_FUZZ_CHECK (slot.source.empty() && slot.cycle == before);
        return 0;
    }

    HVN_FUZZ_CHECK (!slot.source.empty() && slot.source.size() <= (size_t) wtMaxSourceSamples);
    HVN_FUZZ_CHECK (slot.windowStart >= 0.0f && slot.windowStart <= slot.windowEnd && slot.windowEnd <= 1.0f);
    HVN_FUZZ_CHECK (slot.cycle.size() == (size_t) wtCycleLength);

    for (auto s : slot.source)
        HVN_FUZZ_CHECK (std::isfinite (s));

    for (auto s : slot.cycle)
        HVN_FUZZ_CHECK (std::isfinite (s));

    const auto tables = buildUnitTableBytes (slot.cycle);
    HVN_FUZZ_CHECK (tables.size() == (size_t) unitTableLevels);

    const auto selected = model.getSelected();
    const auto snapped = model.snapToZeroCrossing (selected.bank, selected.wave, 0.5f);
    HVN_FUZZ_CHECK (snapped >= 0.0f && snapped <= 1.0f);
    return 0;
}
