/*
 * Saves and restores a unit's state as a ZIP archive whose backup.json manifest names the unit and
 * its settings, with a Zephra's wavetables stored beside it as set-file entries. Reading checks
 * the manifest step by step and builds the result apart, so the caller's backup changes only on
 * success. Automatic copies go into one per-user folder under time-stamped names, and each new
 * copy prunes that folder by count per unit and by total size. The last functions move a Zephra's
 * tables between the unit's 16-bit bytes and the float cycles a set keeps, so that a restore sends
 * level 0 back exactly.
 */
#include "wavetable/UnitBackup.h"

#include "io/SafeFile.h"
#include "wavetable/UnitTables.h"
#include "wavetable/WavetableModel.h"

#include <cmath>

namespace
{
const juce::String backupFormatName{ "hvn-unit-backup" };
constexpr int backupFormatVersion = 1;
const juce::String backupEntryName{ "backup.json" };

// A backup's own manifest is a few hundred bytes.
constexpr size_t maxBackupManifestBytes = 256 * 1024;
// The archive holds both the set entries and the manifest, so its limit is the sum of the two.
constexpr juce::int64 maxBackupFileBytes = maxSetFileBytes + (juce::int64) maxBackupManifestBytes;
constexpr int maxSettings = 64;

const juce::StringArray knownModels{ "zephra", "ulmira", "quorin" };

bool isFiniteNumber (const juce::var& v)
{
    // Bools pass as 0 or 1; strings, objects, and NaN or infinite values are refused.
    return (v.isInt() || v.isInt64() || v.isDouble() || v.isBool()) && std::isfinite ((double) v);
}

// Letters, digits, dots and dashes; everything else becomes a dash, runs of them one.
juce::String safeFilePart (const juce::String& text)
{
    juce::String out;

    for (auto c : text)
    {
        // Only ASCII letters and digits are kept; accented and other non-ASCII letters become
        // dashes too.
        const bool keep = juce::CharacterFunctions::isLetterOrDigit (c) && c < 128;

        if (keep || c == '.')
            out << juce::String::charToString (c);
        else if (!out.endsWithChar ('-'))
            out << "-";
    }

    // Leading dashes and dots and trailing dashes are dropped before the cut to 80 characters: "
    // My unit!" gives "-My-unit-", then "My-unit".
    return out.trimCharactersAtStart ("-.").trimCharactersAtEnd ("-").substring (0, 80);
}
} // namespace

const UnitBackup::Setting* UnitBackup::findSetting (const juce::String& name) const
{
    // The first setting of that name wins; nullptr when none has it.
    for (const auto& s : settings)
        if (s.name == name)
            return &s;

    return nullptr;
}

juce::String writeUnitBackup (const UnitBackup& backup, const juce::File& file)
{
    juce::ZipFile::Builder builder;
    const auto now = juce::Time::getCurrentTime();

    // The set entries go in first, so a failure there returns before anything is written to disk.
    if (backup.tables.has_value())
        if (const auto error = addWavetableSetEntries (*backup.tables, builder, now); error.isNotEmpty())
            return error;

    // Each DynamicObject is held by the var it is wrapped in, which is why no delete follows.
    auto* settings = new juce::DynamicObject();

    for (const auto& s : backup.settings)
        settings->setProperty (s.name, s.value);

    auto* manifest = new juce::DynamicObject();
    manifest->setProperty ("format", backupFormatName);
    manifest->setProperty ("version", backupFormatVersion);
    manifest->setProperty ("model", backup.model);
    manifest->setProperty ("firmwareVersion", backup.firmwareVersion);
    manifest->setProperty ("unitName", backup.unitName);
    manifest->setProperty ("portPath", backup.portPath);
    manifest->setProperty ("date", backup.date.toISO8601 (true));
    manifest->setProperty ("settings", juce::var (settings));
    // The reader looks for set entries only when this flag is true.
    manifest->setProperty ("wavetables", backup.tables.has_value());

    const auto json = juce::JSON::toString (juce::var (manifest), false, 15);
    // The stream keeps its own copy of the text, and the builder takes the stream and compresses
    // it at level 9.
    builder.addEntry (new juce::MemoryInputStream (json.toRawUTF8(), json.getNumBytesAsUTF8(), true), 9,
                      backupEntryName, now);

    return writeFileSafely (file,
                            [&builder] (juce::OutputStream& out) { return builder.writeToStream (out, nullptr); });
}

juce::String readUnitBackup (const juce::File& file, UnitBackup& backup)
{
    juce::MemoryBlock data;
    juce::String reason;
    const auto read = readRegularFile (file, maxBackupFileBytes, data, &reason);

    // An oversized file is reported as not being a backup rather than as a read failure.
    if (read == FileReadResult::tooLarge)
        return file.getFileName() + " is not a unit backup: " + reason;

    if (read != FileReadResult::ok)
        return "Couldn't read " + file.getFileName() + ": " + reason;

    return readUnitBackupFromMemory (data.getData(), data.getSize(), file.getFileName(), backup);
}

juce::String readUnitBackupFromMemory (const void* data, size_t size, const juce::String& name, UnitBackup& backup)
{
    const auto notABackup = name + " is not a unit backup";
    const auto damaged = name + " is damaged";

    if (data == nullptr || size == 0)
        return notABackup;

    juce::MemoryBlock text;

    // Only backup.json is read here, capped at maxBackupManifestBytes; a missing or oversized
    // manifest means some other archive.
    switch (readArchiveEntry (data, size, backupEntryName, maxBackupManifestBytes, text))
    {
    case ArchiveEntryRead::ok:
        break;
    case ArchiveEntryRead::notAnArchive:
        // A ZIP archive starts with a local header; one without its end was cut short.
        if (size >= 4 && std::memcmp (data, "PK\x03\x04", 4) == 0)
            return damaged + ": it is cut short";
        return notABackup;
    case ArchiveEntryRead::damaged:
        return damaged + ": its entries fail their checks";
    case ArchiveEntryRead::missing:
    case ArchiveEntryRead::tooLarge:
        return notABackup;
    }

    const auto json = juce::String::createStringFromData (text.getData(), (int) text.getSize());

    if (!isReadableJsonText (json))
        return damaged;

    const auto manifest = juce::JSON::parse (json);

    if (!manifest.isObject() || manifest.getProperty ("format", {}).toString() != backupFormatName)
        return notABackup;

    const auto version = manifest.getProperty ("version", {});

    // The version must be a finite number of at least 1, so a string, null or 0 counts as damage.
    if (!isFiniteNumber (version) || (double) version < 1.0)
        return damaged + ": it has no version";

    // Any version above the current one is refused, fractions included: 1.5 needs a newer Tool.
    if ((double) version > backupFormatVersion)
        return name + " needs a newer Tool";

    UnitBackup result;
    result.model = manifest.getProperty ("model", {}).toString();

    if (!knownModels.contains (result.model))
        return damaged + ": it names no unit model this program knows (\"" + result.model.substring (0, 40) + "\")";

    // Each string is cut to a fixed length, so a manifest can't carry huge names into the program.
    result.firmwareVersion = manifest.getProperty ("firmwareVersion", {}).toString().substring (0, 64);
    result.unitName = manifest.getProperty ("unitName", {}).toString().substring (0, 200);
    result.portPath = manifest.getProperty ("portPath", {}).toString().substring (0, 200);
    result.date = juce::Time::fromISO8601 (manifest.getProperty ("date", {}).toString());

    auto* settings = manifest.getProperty ("settings", {}).getDynamicObject();

    // A missing settings object and one with more than maxSettings fields are both refused.
    if (settings == nullptr || settings->getProperties().size() > maxSettings)
        return damaged + ": it holds no settings record";

    for (const auto& property : settings->getProperties())
    {
        if (!isFiniteNumber (property.value))
            return damaged + ": the setting " + property.name.toString() + " is not a number";

        // Settings keep the manifest's property order and become doubles, a bool becoming 0 or 1.
        result.settings.push_back ({ property.name.toString(), (double) property.value });
    }

    if ((bool) manifest.getProperty ("wavetables", false))
    {
        if (result.model != "zephra")
            return damaged + ": only a Zephra holds wavetables";

        WavetableSet set;

        // The set is read from the same archive bytes, since its entries sit beside backup.json;
        // the set reader's own damage message is kept, and any other message is replaced.
        if (const auto error = readWavetableSetFromMemory (data, size, name, set); error.isNotEmpty())
            return error.contains ("damaged") ? error : damaged + ": its wavetables can't be read";

        result.tables = std::move (set);
    }

    // Only now is the caller's backup replaced, so every refusal above leaves it as it was.
    backup = std::move (result);
    return {};
}

juce::File automaticBackupFolder()
{
    const auto xdg = juce::SystemStats::getEnvironmentVariable ("XDG_DATA_HOME", {});

    // The base directory specification ignores a relative path.
    const auto base =
        juce::File::isAbsolutePath (xdg)
            ? juce::File (xdg)
            : juce::File::getSpecialLocation (juce::File::userHomeDirectory).getChildFile (".local/share");

    return base.getChildFile ("Halvane").getChildFile ("backups");
}

juce::String unitFileStem (const UnitBackup& backup)
{
    // The unit's own name wins; without one, the model plus the cleaned port path; with neither,
    // the bare model.
    const auto named = safeFilePart (backup.unitName);

    if (named.isNotEmpty())
        return named;

    const auto path = safeFilePart (backup.portPath);
    return path.isEmpty() ? backup.model : backup.model + "-" + path;
}

juce::Array<juce::File> findAutomaticCopies (const juce::String& stem)
{
    juce::Array<juce::File> copies;

    for (const auto& f :
         automaticBackupFolder().findChildFiles (juce::File::findFiles, false, "*" + unitBackupExtension))
    {
        // STEM-YYYYMMDD-HHMMSSmmm-why.hvnbak: the stem is what comes before the date.
        const auto name = f.getFileNameWithoutExtension();

        // The name must be the stem, a dash, eight digits and a dash, so stem "Studio" does not
        // pick up the copies of a unit named "Studio-Zephra", because "Zephra-" is not eight
        // digits.
        if (name.startsWith (stem + "-") && name.length() > stem.length() + 16 &&
            name.substring (stem.length() + 1, stem.length() + 9).containsOnly ("0123456789") &&
            name[stem.length() + 9] == '-')
            copies.add (f);
    }

    // The date in the name sorts as text.
    std::sort (copies.begin(), copies.end(),
               [] (const juce::File& a, const juce::File& b) { return a.getFileName() > b.getFileName(); });
    return copies;
}

juce::String keepAutomaticCopy (const UnitBackup& backup, const juce::String& why, juce::File* written)
{
    const auto folder = automaticBackupFolder();

    if (!folder.isDirectory() && !folder.createDirectory())
        return "Couldn't make the folder " + folder.getFullPathName();

    const auto stem = unitFileStem (backup);
    const auto reason = safeFilePart (why);
    auto time = juce::Time::getCurrentTime();
    // Milliseconds are padded to three digits so every stamp has the same width, which lets names
    // sort by age as text.
    auto nameAt = [&] (juce::Time t)
    {
        return folder.getChildFile (stem + "-" + t.formatted ("%Y%m%d-%H%M%S") +
                                    juce::String (t.getMilliseconds()).paddedLeft ('0', 3) + "-" + reason +
                                    unitBackupExtension);
    };
    auto file = nameAt (time);

    // Two copies in one millisecond keep both, and their names still sort by age.
    while (file.exists())
        file = nameAt (time += juce::RelativeTime::milliseconds (1));

    // A failed write returns before any pruning, so no old copy is lost for a copy that wasn't
    // made.
    if (const auto error = writeUnitBackup (backup, file); error.isNotEmpty())
        return error;

    if (written != nullptr)
        *written = file;

    // Each unit keeps its newest copies.
    const auto mine = findAutomaticCopies (stem);

    // Copies come newest first, so everything from index automaticCopiesPerUnit on is older;
    // failed deletions are not reported.
    for (int i = automaticCopiesPerUnit; i < mine.size(); ++i)
        mine[i].deleteFile();

    // Then all of them together stay within the limit, the oldest going first; the copy just
    // made is kept whatever its size.
    auto all = folder.findChildFiles (juce::File::findFiles, false, "*" + unitBackupExtension);
    // This pass goes by modification time and covers every unit's copies.
    std::sort (all.begin(), all.end(),
               [] (const juce::File& a, const juce::File& b)
               { return a.getLastModificationTime() > b.getLastModificationTime(); });
    juce::int64 total = 0;

    for (const auto& f : all)
    {
        total += f.getSize();

        // total keeps counting files already deleted, so once the limit is passed every older copy
        // goes, not just enough to get back under it.
        if (total > automaticCopiesByteLimit && f != file)
            f.deleteFile();
    }

    return {};
}

WavetableSet tablesFromUnit (const std::map<int, std::vector<uint8_t>>& levelZero, int bankCount,
                             const std::array<int, wtBanks>& waveCounts)
{
    WavetableSet set;
    // Counts from the unit are clamped, so 0 becomes 1 and anything above the maximum becomes the
    // maximum.
    set.bankCount = juce::jlimit (1, wtBanks, bankCount);

    for (size_t b = 0; b < waveCounts.size(); ++b)
        set.waveCounts[b] = juce::jlimit (1, wtWaves, waveCounts[b]);

    for (const auto& [key, bytes] : levelZero)
    {
        // Keys outside the slots are skipped; with four waves a bank, key 6 is bank 1, wave 2.
        if (key < 0 || key >= wtSlotCount)
            continue;

        auto& slot = set.slots[(size_t) (key / wtWaves)][(size_t) (key % wtWaves)];
        // bytesToCycle always gives unitTableLength samples; missing bytes read as 0, so a short
        // table ends in samples of -1.0.
        slot.source = bytesToCycle (bytes);
        slot.sourceRate = 0.0;
        slot.sourceTag = wtTagDevice;
        slot.rebuild = CycleRebuild::bandLimited;
    }

    return set;
}

namespace
{
bool isUnitCycle (const WavetableSlot& slot)
{
    // A slot counts as read from a unit only while its source is still one table-length cycle at
    // rate 0 with the full 0..1 window; changing any of these makes level 0 get rebuilt instead.
    return slot.source.size() == (size_t) unitTableLength && slot.sourceRate <= 0.0 && slot.windowStart == 0.0f &&
           slot.windowEnd == 1.0f;
}

// The inverse of bytesToCycle: a cycle kept at 24 bits gives back every 16-bit sample exactly.
std::vector<uint8_t> cycleToTableBytes (const std::vector<float>& cycle)
{
    std::vector<uint8_t> bytes;
    bytes.reserve (cycle.size() * 2);

    for (auto x : cycle)
    {
        // Maps -1..1 onto 0..65535, with values outside clamped: -1 gives 0, 1 gives 65535, and
        // 0.0 gives 32767.5, which lround takes to 32768.
        const auto s = (unsigned) juce::jlimit (0, 65535, (int) std::lround (((double) x + 1.0) * 32767.5));
        // Low byte first, the order bytesToCycle reads.
        bytes.push_back ((uint8_t) (s & 0xff));
        bytes.push_back ((uint8_t) (s >> 8));
    }

    return bytes;
}

bool insideLayout (const WavetableSet& set, int bank, int wave)
{
    // Only upper bounds are checked; both callers loop from 0 within the slot grid.
    return bank < set.bankCount && wave < set.waveCounts[(size_t) bank];
}
} // namespace

std::map<int, std::vector<uint8_t>> levelZeroTables (const WavetableSet& set)
{
    std::map<int, std::vector<uint8_t>> tables;

    for (int bank = 0; bank < wtBanks; ++bank)
        for (int wave = 0; wave < wtWaves; ++wave)
            if (const auto& slot = set.slots[(size_t) bank][(size_t) wave];
                isUnitCycle (slot) && insideLayout (set, bank, wave))
                tables[bank * wtWaves + wave] = cycleToTableBytes (slot.source);

    return tables;
}

std::vector<std::pair<int, std::vector<uint8_t>>> tablesToRestore (const WavetableSet& set)
{
    std::vector<std::pair<int, std::vector<uint8_t>>> tables;
    WavetableSet copy = set;
    WavetableModel model;
    // The set is applied to a scratch model so each slot's built cycle can be taken from it, and
    // the caller's set is only read.
    model.applySet (std::move (copy));

    for (int bank = 0; bank < wtBanks; ++bank)
    {
        for (int wave = 0; wave < wtWaves; ++wave)
        {
            const auto& slot = set.slots[(size_t) bank][(size_t) wave];

            if (slot.source.empty() || !insideLayout (set, bank, wave))
                continue;

            // Every level is built from the built cycle, level 0 included, before the exact bytes
            // replace it.
            auto levels = buildUnitTableBytes (model.slot (bank, wave).cycle);

            // The unit gave only level 0; the others can only be built anew from it.
            if (isUnitCycle (slot))
                levels[0] = cycleToTableBytes (slot.source);

            // A slot's levels stay together, lowest first, in bank-major slot order.
            for (int level = 0; level < unitTableLevels; ++level)
                tables.emplace_back (unitTableIndex (bank, wave, level), std::move (levels[(size_t) level]));
        }
    }

    return tables;
}
