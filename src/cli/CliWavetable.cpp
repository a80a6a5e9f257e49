#include "cli/CliCommands.h"

#include "io/SafeFile.h"
#include "wavetable/AudioImport.h"
#include "wavetable/CycleFinder.h"
#include "wavetable/UnitTables.h"
#include "wavetable/WavetableModel.h"
#include "wavetable/WavetableSetFile.h"

#include <cmath>
#include <cstring>
#include <map>

namespace hvncli
{
namespace
{
// The rate the cycle finder assumes for a source that reports none, as the wavetable page does.
constexpr double fallbackSearchRate = 48000.0;
constexpr int f32CycleBytes = wtCycleLength * 4;

// A command's own arguments: the options it knows and what is left.
struct CommandArguments
{
    juce::StringArray positional;
    std::map<juce::String, juce::String> values; // --name VALUE or --name=VALUE
    juce::StringArray flags;

    bool has (const juce::String& name) const { return values.count (name) != 0; }
    bool flag (const juce::String& name) const { return flags.contains (name); }
};

// Splits the arguments; prints the problem and returns false for an unknown, repeated or
// incomplete option.
bool parseArguments (const Options& options, const juce::StringArray& valueOptions,
                     const juce::StringArray& flagOptions, const char* usage, CommandArguments& out)
{
    auto fail = [usage] (const juce::String& problem)
    {
        printError (problem);
        printError (usage);
        return false;
    };

    for (int i = 0; i < options.arguments.size(); ++i)
    {
        const auto arg = options.arguments[i];

        if (!arg.startsWith ("--"))
        {
            out.positional.add (arg);
            continue;
        }

        const auto name = arg.upToFirstOccurrenceOf ("=", false, false);
        const bool inlineValue = arg.containsChar ('=');

        if (out.has (name) || out.flag (name))
            return fail (name + " is given twice");

        if (valueOptions.contains (name))
        {
            if (inlineValue)
                out.values[name] = arg.fromFirstOccurrenceOf ("=", false, false);
            else if (i + 1 < options.arguments.size())
                out.values[name] = options.arguments[++i];
            else
                return fail (name + " needs a value");

            if (out.values[name].isEmpty())
                return fail (name + " needs a value");
        }
        else if (flagOptions.contains (name) && !inlineValue)
        {
            out.flags.add (name);
        }
        else
        {
            return fail ("unknown option " + arg + " for " + options.command);
        }
    }

    return true;
}

juce::File fileFromArgument (const juce::String& path)
{
    return juce::File::getCurrentWorkingDirectory().getChildFile (path);
}

// Decodes a file as an import does (first channel, at most 524,288 samples); prints why not,
// a missing file included.
bool decodeForImport (const juce::File& file, DecodedAudio& decoded)
{
    juce::AudioFormatManager formats;
    registerImportFormats (formats);

    juce::String reason;

    if (!decodeFirstChannel (formats, file, decoded, &reason))
    {
        printError ("Can't decode " + file.getFileName() + ": " + reason);
        return false;
    }

    return true;
}

double searchRateFor (double sourceRate)
{
    return sourceRate > 0.0 ? sourceRate : fallbackSearchRate;
}

// What the cycle finder found, in words, with the wavetable page's status text where it has one.
void describeSearch (const CycleSearchResult& result, double rate)
{
    if (result.status == CycleSearchResult::found)
        printError ("One cycle of " + juce::String (result.length, 3) + " samples (" +
                    juce::String (rate / result.length, 2) + " Hz) from sample " + juce::String (result.start, 3) +
                    ", variation " + juce::String (result.variation, 5) + ".");

    const auto text = cycleSearchReport (result).first;

    if (text.isNotEmpty())
        printError (text + ".");
}

juce::String jsonArray (const juce::StringArray& elements)
{
    return "[" + elements.joinIntoString (",") + "]";
}

// 1024 little-endian float32 values; prints the problem and returns false otherwise.
bool readF32Cycle (const juce::File& file, std::vector<float>& cycle)
{
    juce::MemoryBlock data;
    juce::String reason;
    const auto read = readRegularFile (file, f32CycleBytes, data, &reason);

    if (read == FileReadResult::tooLarge)
    {
        printError (file.getFileName() + " holds more than " + juce::String (f32CycleBytes) +
                    " bytes (1024 little-endian float32 values)");
        return false;
    }

    if (read != FileReadResult::ok)
    {
        printError ("Couldn't read " + file.getFullPathName() + ": " + reason);
        return false;
    }

    if ((int) data.getSize() != f32CycleBytes)
    {
        printError (file.getFileName() + " holds " + juce::String ((juce::int64) data.getSize()) + " bytes, not " +
                    juce::String (f32CycleBytes) + " (1024 little-endian float32 values)");
        return false;
    }

    cycle.resize ((size_t) wtCycleLength);
    const auto* bytes = static_cast<const char*> (data.getData());

    for (size_t i = 0; i < cycle.size(); ++i)
    {
        const auto bits = juce::ByteOrder::littleEndianInt (bytes + 4 * i);
        float value;
        std::memcpy (&value, &bits, sizeof (value));

        if (!std::isfinite (value))
        {
            printError ("Value " + juce::String ((int) i) + " of " + file.getFileName() + " is not a finite number");
            return false;
        }

        cycle[i] = value;
    }

    return true;
}

const char* findCycleUsage = "usage: halvane-cli find-cycle AUDIO";
const char* importCycleUsage =
    "usage: halvane-cli import-cycle AUDIO --out CYCLE.wav [--phase-correction] [--normalize]";
const char* unitTablesUsage = "usage: halvane-cli unit-tables (CYCLE.wav | --f32 FILE) --out DIR";
const char* setInfoUsage = "usage: halvane-cli set-info SET.hvnwt";
} // namespace

int runFindCycle (const Options& options)
{
    CommandArguments args;

    if (!parseArguments (options, {}, {}, findCycleUsage, args))
        return exitUsage;

    if (args.positional.size() != 1)
    {
        printError (findCycleUsage);
        return exitUsage;
    }

    DecodedAudio audio;

    if (!decodeForImport (fileFromArgument (args.positional[0]), audio))
        return exitRefused;

    const auto n = (int) audio.samples.size();
    const auto rate = searchRateFor (audio.sampleRate);
    const auto result = findCycle (audio.samples.data(), n, rate);

    printJson (JsonObject()
                   .add ("status", (int) result.status)
                   .add ("start", result.start)
                   .add ("length", result.length)
                   .add ("variation", result.variation)
                   .add ("samples", n)
                   .add ("sampleRate", audio.sampleRate)
                   .toString());

    describeSearch (result, rate);
    return exitOk;
}

int runImportCycle (const Options& options)
{
    CommandArguments args;

    if (!parseArguments (options, { "--out" }, { "--phase-correction", "--normalize" }, importCycleUsage, args))
        return exitUsage;

    if (args.positional.size() != 1 || !args.has ("--out"))
    {
        printError (importCycleUsage);
        return exitUsage;
    }

    const auto source = fileFromArgument (args.positional[0]);
    const auto requested = fileFromArgument (args.values["--out"]);
    const auto target = cycleWavFileFor (requested);

    WavetableModel model;
    ImportOptions importOptions;
    importOptions.phaseCorrection = args.flag ("--phase-correction");
    importOptions.normalize = args.flag ("--normalize");
    importOptions.askOnEveryImport = false;

    juce::AudioFormatManager formats;
    registerImportFormats (formats);
    const auto error = importAudioIntoSlot (model, formats, source, importOptions);

    if (error.isNotEmpty())
    {
        printError (error);
        return exitRefused;
    }

    const auto& slot = model.selectedSlot();
    const auto n = (int) slot.source.size();
    // The finder is a pure function of the source: running it again gives the import's result.
    const auto result = findCycle (slot.source.data(), n, searchRateFor (slot.sourceRate));
    describeSearch (result, searchRateFor (slot.sourceRate));

    if (target != requested)
        printError ("A cycle is always saved as WAV: writing " + target.getFileName());

    juce::String reason;

    if (!writeCycleWav (target, slot.cycle, &reason))
    {
        printError ("Couldn't write " + target.getFullPathName() + (reason.isNotEmpty() ? ": " + reason : ""));
        return exitRefused;
    }

    printJson (JsonObject()
                   .add ("status", (int) result.status)
                   .add ("windowStart", (double) slot.windowStart)
                   .add ("windowEnd", (double) slot.windowEnd)
                   .add ("samples", n)
                   .add ("sampleRate", slot.sourceRate)
                   .add ("out", target.getFullPathName())
                   .toString());
    return exitOk;
}

int runUnitTables (const Options& options)
{
    CommandArguments args;

    if (!parseArguments (options, { "--out", "--f32" }, {}, unitTablesUsage, args))
        return exitUsage;

    const bool fromF32 = args.has ("--f32");

    if (!args.has ("--out") || args.positional.size() != (fromF32 ? 0 : 1))
    {
        printError (unitTablesUsage);
        return exitUsage;
    }

    std::vector<float> cycle;

    if (fromF32)
    {
        if (!readF32Cycle (fileFromArgument (args.values["--f32"]), cycle))
            return exitRefused;
    }
    else
    {
        const auto file = fileFromArgument (args.positional[0]);
        DecodedAudio audio;

        if (!decodeForImport (file, audio))
            return exitRefused;

        if ((int) audio.samples.size() < wtCycleLength)
        {
            printError (file.getFileName() + " holds " + juce::String ((int) audio.samples.size()) +
                        " samples; a cycle needs " + juce::String (wtCycleLength));
            return exitRefused;
        }

        cycle.assign (audio.samples.begin(), audio.samples.begin() + wtCycleLength);
    }

    const auto folder = fileFromArgument (args.values["--out"]);

    if (folder.existsAsFile() || !folder.getParentDirectory().createDirectory())
    {
        printError ("Can't make the folder " + folder.getFullPathName());
        return exitRefused;
    }

    std::vector<FileInFolder> files;
    juce::StringArray names;
    const auto tables = buildUnitTables (cycle);

    // The eight are written into a fresh folder that takes the old one's place in one step, so a
    // failure, or the program being killed, leaves the old tables rather than a mixture.
    for (int level = 0; level < unitTableLevels; ++level)
    {
        const auto name = "level" + juce::String (level) + ".bin";
        auto bytes = std::make_shared<std::vector<uint8_t>> (tableToBytes (tables[(size_t) level]));
        files.push_back (
            { name, [bytes] (juce::OutputStream& out) { return out.write (bytes->data(), bytes->size()); } });
        names.add (JsonObject::quote (name));
    }

    const auto writeError = writeFolderSafely (folder, files);

    if (writeError.isNotEmpty())
    {
        printError (writeError + " in " + folder.getFullPathName() + "; the tables there are as they were.");
        return exitRefused;
    }

    printError ("Wrote " + juce::String (unitTableLevels) + " tables of " + juce::String (unitTableBytes) +
                " bytes to " + folder.getFullPathName());
    printJson (JsonObject().add ("out", folder.getFullPathName()).addRaw ("files", jsonArray (names)).toString());
    return exitOk;
}

int runSetInfo (const Options& options)
{
    CommandArguments args;

    if (!parseArguments (options, {}, {}, setInfoUsage, args))
        return exitUsage;

    if (args.positional.size() != 1)
    {
        printError (setInfoUsage);
        return exitUsage;
    }

    const auto file = fileFromArgument (args.positional[0]);
    WavetableSet set;
    const auto error = openWavetableSetFile (file, set);

    juce::StringArray counts;
    juce::StringArray slots;
    int withAudio = 0;

    for (auto count : set.waveCounts)
        counts.add (juce::String (count));

    for (int bank = 0; bank < wtBanks; ++bank)
    {
        for (int wave = 0; wave < wtWaves; ++wave)
        {
            const auto& slot = set.slots[(size_t) bank][(size_t) wave];
            withAudio += slot.audio.empty() ? 0 : 1;
            slots.add (JsonObject()
                           .add ("bank", bank)
                           .add ("wave", wave)
                           .add ("sampleRate", slot.sourceRate)
                           .add ("windowStart", (double) slot.windowStart)
                           .add ("windowEnd", (double) slot.windowEnd)
                           .add ("source", slot.sourceTag)
                           .add ("touched", slot.touched)
                           .add ("samples", (int) slot.audio.size())
                           .toString());
        }
    }

    printJson (JsonObject()
                   .add ("error", error)
                   .add ("version1", set.wasVersion1)
                   .add ("bankCount", set.bankCount)
                   .addRaw ("waveCounts", jsonArray (counts))
                   .addRaw ("slots", jsonArray (slots))
                   .toString());

    if (error.isNotEmpty())
    {
        printError (error + ".");
        return exitRefused;
    }

    printError (file.getFileName() + ": a version-" + juce::String (set.wasVersion1 ? 1 : 2) + " set of " +
                juce::String (set.bankCount) + " bank" + (set.bankCount == 1 ? "" : "s") + ", wave counts " +
                counts.joinIntoString (" ") + ", " + juce::String (withAudio) + " of 16 slots with audio.");
    return exitOk;
}
} // namespace hvncli
