/*
 * Implements the wavetable commands, which work on files only: find-cycle, import-cycle,
 * unit-tables, set-info, import-frames and export-frames. Each command splits its arguments with
 * parseArguments into positional arguments, value options and flags. It checks numbers with
 * wholeNumber and resolves paths against the working folder, then calls the wavetable library. It
 * ends by printing one JSON line on standard output and readable text on standard error. Bad
 * arguments return exitUsage, and files that can't be read, decoded or written return exitRefused.
 */
#include "cli/CliCommands.h"

#include "io/SafeFile.h"
#include "wavetable/AudioImport.h"
#include "wavetable/CycleFinder.h"
#include "wavetable/FrameSpread.h"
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
// The size in bytes of one cycle stored as float32, four bytes per sample.
constexpr int f32CycleBytes = wtCycleLength * 4;

// A command's own arguments: the options it knows and what is left.
struct CommandArguments
{
    juce::StringArray positional;
    // Keys keep their leading dashes, as in "--out".
    std::map<juce::String, juce::String> values; // --name VALUE or --name=VALUE
    juce::StringArray flags;

    // has answers for value options and flag for flags; the duplicate check below uses both.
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

        // "--out=x.wav" splits into the name "--out" and the value "x.wav"; without '=', the next
        // argument is the value.
        const auto name = arg.upToFirstOccurrenceOf ("=", false, false);
        const bool inlineValue = arg.containsChar ('=');

        // A second use of an option is refused, whichever kind the first one was.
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

            // An empty value is refused, whether inline, as in "--out=", or as the next argument.
            if (out.values[name].isEmpty())
                return fail (name + " needs a value");
        }
        else if (flagOptions.contains (name) && !inlineValue)
        {
            out.flags.add (name);
        }
        else
        {
            // This also catches a flag given with '=', as in "--normalize=1".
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
    // The import formats are registered into a new manager on each call.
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
    // A rate of zero or below, the rate of a source that reports none, is searched at 48000 Hz.
    return sourceRate > 0.0 ? sourceRate : fallbackSearchRate;
}

// What the cycle finder found, in words, with the wavetable page's status text where it has one.
void describeSearch (const CycleSearchResult& result, double rate)
{
    // Only a found cycle gets this line; for example, 48000 Hz over a length of 480.000 samples
    // gives 100.00 Hz.
    if (result.status == CycleSearchResult::found)
        printError ("One cycle of " + juce::String (result.length, 3) + " samples (" +
                    juce::String (rate / result.length, 2) + " Hz) from sample " + juce::String (result.start, 3) +
                    ", variation " + juce::String (result.variation, 5) + ".");

    // The status text may be empty; a found result can print both lines.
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
    // The read is limited to one cycle's bytes, so a larger file ends as tooLarge, apart from
    // other read failures.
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

    // A file shorter than one cycle gets through the read and is refused here.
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
        // Each value is read as a little-endian 32-bit integer and its bits are copied into a
        // float, so the result does not depend on the host's byte order.
        const auto bits = juce::ByteOrder::littleEndianInt (bytes + 4 * i);
        float value;
        std::memcpy (&value, &bits, sizeof (value));

        // NaN and infinity are refused, with the index of the first one found.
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
const char* importFramesUsage = "usage: halvane-cli import-frames FILE [--frame-size N] (--spread 16 | --bank B | "
                                "--frame K) --out SET.hvnwt [--json]";
const char* exportFramesUsage =
    "usage: halvane-cli export-frames SET.hvnwt (OUT.wav | OUT.wt) [--frame-size N] [--bank B] [--json]";

// This is the marker text of the JSON result; any marker not listed is "none".
const char* markerName (FrameMarker marker)
{
    switch (marker)
    {
    case FrameMarker::clm:
        return "clm";
    case FrameMarker::uhWT:
        return "uhWT";
    case FrameMarker::srge:
        return "srge";
    case FrameMarker::wtHeader:
        return "wt";
    default:
        return "none";
    }
}

// A whole number from an argument, or false when it isn't one within lo..hi.
bool wholeNumber (const juce::String& text, int lo, int hi, int& value)
{
    const auto trimmed = text.trim();

    // Only unsigned digits are taken, after trimming the ends, and at most nine of them, so
    // getIntValue never goes past 999,999,999, which fits an int; "007" gives 7.
    if (trimmed.isEmpty() || trimmed.length() > 9 || !trimmed.containsOnly ("0123456789"))
        return false;

    value = trimmed.getIntValue();
    // value is written even when out of range, but false is returned then.
    return value >= lo && value <= hi;
}

juce::String intArray (const std::vector<int>& values)
{
    juce::StringArray parts;

    for (auto v : values)
        parts.add (juce::String (v));

    return jsonArray (parts);
}
} // namespace

int runFindCycle (const Options& options)
{
    CommandArguments args;

    // find-cycle takes no options, so any argument starting with "--" fails as unknown.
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
    // The search covers the whole decoded first channel.
    const auto result = findCycle (audio.samples.data(), n, rate);

    // status is the enum's integer value, and sampleRate the decoded rate, which may be 0 even
    // though the search used the fallback rate.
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
    // cycleWavFileFor may give a different file than asked for; the comparison below tells the
    // user when it does.
    const auto target = cycleWavFileFor (requested);

    WavetableModel model;
    ImportOptions importOptions;
    importOptions.phaseCorrection = args.flag ("--phase-correction");
    importOptions.normalize = args.flag ("--normalize");
    importOptions.askOnEveryImport = false;

    juce::AudioFormatManager formats;
    registerImportFormats (formats);
    // The import fills the model's selected slot and returns error text, which is empty on
    // success.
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

    // What is written is the cycle the import extracted into the slot, not the source audio.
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

    // --f32 replaces the audio argument: with it no positional argument is allowed, and without it
    // exactly one is needed.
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

        // Only the first cycle's worth of samples is used; the rest of a longer file is dropped
        // without a message.
        cycle.assign (audio.samples.begin(), audio.samples.begin() + wtCycleLength);
    }

    const auto folder = fileFromArgument (args.values["--out"]);

    if (folder.existsAsFile())
    {
        printError ("Can't make the folder " + folder.getFullPathName() + ": a file of that name is there");
        return exitRefused;
    }

    // Only the parent folder is made here; the output folder itself is left to writeFolderSafely.
    if (const auto made = folder.getParentDirectory().createDirectory(); made.failed())
    {
        // The system says only "file exists" when a part of the path is a file.
        auto reason = made.getErrorMessage().toLowerCase();

        // The walk goes up from the parent and stops at the first part that exists; if that part
        // is a file, its path replaces the system's reason. The root, whose parent is itself, ends
        // the loop.
        for (auto part = folder.getParentDirectory(); part != part.getParentDirectory();
             part = part.getParentDirectory())
        {
            if (part.existsAsFile())
                reason = part.getFullPathName() + " is a file, not a folder";

            if (part.exists())
                break;
        }

        printError ("Can't make the folder " + folder.getFullPathName() + ": " + reason);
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
        // The bytes are held by a shared_ptr, so the copied writer lambda keeps them alive after
        // this loop.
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
    // An error does not stop the report: the set is printed as far as it was read, and the exit
    // status follows below.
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
            // A slot counts as having audio when its source samples are not empty.
            withAudio += slot.source.empty() ? 0 : 1;
            slots.add (JsonObject()
                           .add ("bank", bank)
                           .add ("wave", wave)
                           .add ("sampleRate", slot.sourceRate)
                           .add ("windowStart", (double) slot.windowStart)
                           .add ("windowEnd", (double) slot.windowEnd)
                           .add ("source", slot.sourceTag)
                           .add ("touched", slot.changedHere)
                           .add ("samples", (int) slot.source.size())
                           .toString());
        }
    }

    // The JSON comes before the error check, so it carries the error text and whatever the set
    // holds.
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

int runImportFrames (const Options& options)
{
    CommandArguments args;

    if (!parseArguments (options, { "--out", "--frame-size", "--spread", "--bank", "--frame" }, { "--json" },
                         importFramesUsage, args))
        return exitUsage;

    // Exactly one of --spread, --bank and --frame must be given.
    const int modes = (args.has ("--spread") ? 1 : 0) + (args.has ("--bank") ? 1 : 0) + (args.has ("--frame") ? 1 : 0);

    if (args.positional.size() != 1 || !args.has ("--out") || modes != 1)
    {
        printError (importFramesUsage);
        return exitUsage;
    }

    int bank = 0;
    int chosenFrame = 0;
    int spreadCount = 0;
    int frameSize = 0;

    // --spread must be exactly 16, --bank 1 to wtBanks, --frame 0 to maxFrameSamples, and
    // --frame-size 1 to maxMarkedFrameSize; the frame is checked against the file's real count
    // later.
    if ((args.has ("--spread") && !(wholeNumber (args.values["--spread"], 16, 16, spreadCount))) ||
        (args.has ("--bank") && !wholeNumber (args.values["--bank"], 1, wtBanks, bank)) ||
        (args.has ("--frame") && !wholeNumber (args.values["--frame"], 0, maxFrameSamples, chosenFrame)) ||
        (args.has ("--frame-size") && !wholeNumber (args.values["--frame-size"], 1, maxMarkedFrameSize, frameSize)))
    {
        printError ("--spread takes 16, --bank 1 to 4, --frame a frame number from 0, --frame-size a size in samples");
        printError (importFramesUsage);
        return exitUsage;
    }

    const auto file = fileFromArgument (args.positional[0]);
    // withFileExtension replaces the extension given: "out.wav" is written as "out" with the set
    // extension.
    const auto out = fileFromArgument (args.values["--out"]).withFileExtension (wavetableSetExtension);

    if (!file.existsAsFile())
    {
        printError ("There is no file " + file.getFullPathName());
        return exitRefused;
    }

    juce::AudioFormatManager formats;
    registerImportFormats (formats);
    FrameFile frames;
    const auto read = readFrameFile (formats, file, frames);

    if (read == FrameReadResult::unreadable)
    {
        printError ("Can't decode " + file.getFileName());
        return exitRefused;
    }

    if (read == FrameReadResult::notFrames)
    {
        printError (file.getFileName() + " is no wavetable: it has no frame marker, and its length is no whole "
                                         "number of frames of 256, 512, 1024, 2048 or 4096 samples");
        return exitRefused;
    }

    // frameSize is 0 when --frame-size was not given, and then the detected size is kept.
    if (frameSize != 0 && frameSize != frames.frameSize)
    {
        // Only a file without a marker may be taken at another of its sizes.
        if (std::find (frames.candidateSizes.begin(), frames.candidateSizes.end(), frameSize) ==
            frames.candidateSizes.end())
        {
            printError (
                file.getFileName() + " has frames of " + juce::String (frames.frameSize) + " samples" +
                (frames.candidateSizes.size() > 1 ? ", or of " + intArray (frames.candidateSizes) : juce::String()));
            return exitRefused;
        }

        // After switching size, the frame count in the file is recounted and the detection note
        // dropped, since both referred to the old size.
        frames.useFrameSize (frameSize);
        frames.framesInFile = frames.frameCount();
        frames.note.clear();
    }

    // For a file of 8 frames, --frame accepts 0 to 7 and refuses 8.
    if (args.has ("--frame") && chosenFrame >= frames.frameCount())
    {
        printError (file.getFileName() + " has frames 0 to " + juce::String (frames.frameCount() - 1));
        return exitRefused;
    }

    // A new set: only the slots the frames go to are in use.
    WavetableModel model;
    model.fillSlots ({}, { 1, { 1, 1, 1, 1 } });
    // --bank is 1-based: --bank 3 selects bank index 2; without it, the first slot of bank 0 is
    // selected.
    model.selectSlot (bank > 0 ? bank - 1 : 0, 0);

    const auto spread = args.has ("--spread") ? FrameSpread::allSlots
                        : args.has ("--bank") ? FrameSpread::selectedBank
                                              : FrameSpread::oneFrame;
    // The plan is built from the same mode, frame and selection as spreadFrames, before the
    // spread; it supplies the placements reported in the JSON.
    const auto plan =
        planFrameSpread (spread, frames.frameCount(), model.getSelected(), chosenFrame, model.getLayout());
    const auto text = spreadFrames (model, frames, spread, chosenFrame, file);

    // Nothing here was ever on a unit: the set's slots are not marked as changed.
    auto set = model.toSet();

    for (auto& bankSlots : set.slots)
        for (auto& slot : bankSlots)
            slot.changedHere = false;

    const auto error = writeWavetableSet (set, out);

    if (error.isNotEmpty())
    {
        printError (error);
        return exitRefused;
    }

    juce::StringArray placed;

    for (const auto& placement : plan.placements)
        placed.add (JsonObject()
                        .add ("slot", placement.slot.bank * wtWaves + placement.slot.wave)
                        .add ("frame", placement.frame)
                        .toString());

    printJson (
        JsonObject()
            .add ("marker", markerName (frames.marker))
            .add ("frameSize", frames.frameSize)
            .add ("frames", frames.frameCount())
            .add ("framesInFile", (int) std::min (frames.framesInFile, (juce::int64) std::numeric_limits<int>::max()))
            .addRaw ("candidateSizes", intArray (frames.candidateSizes))
            .addRaw ("placed", jsonArray (placed))
            .add ("bankCount", model.getBankCount())
            .addRaw ("waveCounts", intArray ({ model.getWaveCounts().begin(), model.getWaveCounts().end() }))
            .add ("note", frames.note)
            .add ("out", out.getFullPathName())
            .toString());
    printError (text + ".");
    return exitOk;
}

int runExportFrames (const Options& options)
{
    CommandArguments args;

    if (!parseArguments (options, { "--frame-size", "--bank" }, { "--json" }, exportFramesUsage, args))
        return exitUsage;

    // The defaults are a frame size of 2048 and bank 0, which means every slot rather than one
    // bank.
    int frameSize = 2048;
    int bank = 0;
    const auto& sizes = usualFrameSizes();

    // A frame size must also be one of usualFrameSizes, not just any number in range.
    if (args.positional.size() != 2 ||
        (args.has ("--frame-size") && (!wholeNumber (args.values["--frame-size"], 1, maxMarkedFrameSize, frameSize) ||
                                       std::find (sizes.begin(), sizes.end(), frameSize) == sizes.end())) ||
        (args.has ("--bank") && !wholeNumber (args.values["--bank"], 1, wtBanks, bank)))
    {
        printError ("--frame-size takes 256, 512, 1024, 2048 or 4096, --bank 1 to 4");
        printError (exportFramesUsage);
        return exitUsage;
    }

    const auto setFile = fileFromArgument (args.positional[0]);
    const auto out = fileFromArgument (args.positional[1]);
    const auto extension = out.getFileExtension().toLowerCase();

    // The extension is compared in lower case, so ".WAV" is accepted as ".wav".
    if (extension != ".wav" && extension != wtFileExtension)
    {
        printError ("The frames are written as .wav or .wt: " + out.getFileName());
        return exitUsage;
    }

    WavetableSet set;
    const auto openError = openWavetableSetFile (setFile, set);

    if (openError.isNotEmpty())
    {
        printError (openError);
        return exitRefused;
    }

    WavetableModel model;
    model.applySet (std::move (set));
    // bank - 1 is -1 when --bank is absent, the case the message below reports as all sixteen
    // slots.
    const auto frames = framesFromCycles (exportCycles (model, bank - 1), frameSize);
    const auto error =
        extension == ".wav" ? writeFramesWav (out, frames, frameSize) : writeFramesWt (out, frames, frameSize);

    if (error.isNotEmpty())
    {
        printError (error);
        return exitRefused;
    }

    // The frame count is the total number of samples divided by the frame size.
    const auto count = (int) (frames.size() / (size_t) frameSize);
    printJson (JsonObject()
                   .add ("format", extension == ".wav" ? "wav" : "wt")
                   .add ("frameSize", frameSize)
                   .add ("frames", count)
                   .add ("bank", bank)
                   .add ("out", out.getFullPathName())
                   .toString());
    printError ("Wrote " + juce::String (count) + " frames of " + juce::String (frameSize) + " samples (" +
                (bank > 0 ? "bank B" + juce::String (bank) : juce::String ("all sixteen slots")) + ") to " +
                out.getFileName() + ".");
    return exitOk;
}
} // namespace hvncli
