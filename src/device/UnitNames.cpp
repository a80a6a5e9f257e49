/*
 * Keeps owner-given unit names in a small JSON file under the "units" key, one record per model
 * and port path, and works out a stable number for unnamed units of one model. reload replaces the
 * in-memory entries with whatever readable records the file holds. getName only looks at those
 * entries, while setName reloads first, edits a copy and commits that copy to memory only after
 * the whole list has been written back. unitNumberByPath stands apart from the store and only
 * orders the pairs it is given.
 */
#include "device/UnitNames.h"

#include "io/SafeFile.h"

#include <algorithm>

namespace
{
// A names file holds a few dozen short entries.
constexpr juce::int64 maxNamesFileBytes = 256 * 1024;
// Records past this count are skipped on load.
constexpr int maxEntries = 1000;
} // namespace

UnitNames::UnitNames() : UnitNames (defaultFile()) {}

UnitNames::UnitNames (const juce::File& f) : file (f)
{
    reload();
}

juce::File UnitNames::defaultFile()
{
    return juce::File::getSpecialLocation (juce::File::userHomeDirectory)
        .getChildFile (".config/Halvane")
        .getChildFile ("unit-names.json");
}

juce::String UnitNames::cleanName (const juce::String& name)
{
    juce::String out;

    for (auto c : name)
        out << juce::String::charToString (c < 0x20 || c == 0x7f ? (juce::juce_wchar) ' ' : c);

    // Control characters (below 0x20, and DEL) become spaces rather than being dropped, so
    // "Left\nRack " becomes "Left Rack". Trimming again after the cut removes a space the
    // 40-character limit may leave at the end.
    return out.trim().substring (0, maxNameLength).trim();
}

void UnitNames::reload()
{
    // Clearing first means a missing, oversized or unreadable file leaves no names rather than the
    // previous ones.
    entries.clear();
    juce::MemoryBlock data;

    if (readRegularFile (file, maxNamesFileBytes, data) != FileReadResult::ok)
        return;

    const auto parsed = juce::JSON::parse (juce::String::createStringFromData (data.getData(), (int) data.getSize()));

    // A document without a "units" array, or text that does not parse, adds nothing.
    if (const auto* list = parsed.getProperty ("units", {}).getArray())
    {
        for (const auto& v : *list)
        {
            Entry e{ v.getProperty ("model", {}).toString(), v.getProperty ("path", {}).toString(),
                     cleanName (v.getProperty ("name", {}).toString()) };

            // A record lacking any of model, path or a name that is still non-empty after cleaning
            // is dropped. Duplicates are kept, and getName returns the first of them.
            if (e.model.isNotEmpty() && e.path.isNotEmpty() && e.name.isNotEmpty() && (int) entries.size() < maxEntries)
                entries.push_back (e);
        }
    }
}

juce::String UnitNames::getName (const juce::String& model, const juce::String& path) const
{
    // An empty path never matches, even if a record somehow had one.
    if (path.isEmpty())
        return {};

    for (const auto& e : entries)
        if (e.model == model && e.path == path)
            return e.name;

    return {};
}

juce::String UnitNames::setName (const juce::String& model, const juce::String& path, const juce::String& name)
{
    if (path.isEmpty())
        return "the unit's USB port is not known, so a name could not be kept for it";

    // Another program may have named a unit since this one read the file.
    reload();
    // The edit works on a copy, so a failed write leaves entries as just reloaded from the file.
    auto next = entries;
    // Every record for this model and path is removed, duplicates included, before the new one is
    // appended at the end.
    next.erase (
        std::remove_if (next.begin(), next.end(), [&] (const Entry& e) { return e.model == model && e.path == path; }),
        next.end());

    // A name that cleans to empty only removes, which is how setName deletes a name.
    if (const auto clean = cleanName (name); clean.isNotEmpty())
        next.push_back ({ model, path, clean });

    juce::Array<juce::var> list;

    for (const auto& e : next)
    {
        auto* o = new juce::DynamicObject();
        o->setProperty ("model", e.model);
        o->setProperty ("path", e.path);
        o->setProperty ("name", e.name);
        list.add (juce::var (o));
    }

    auto* root = new juce::DynamicObject();
    root->setProperty ("units", list);
    const auto json = juce::JSON::toString (juce::var (root), false);

    // The parent folder is created when it is missing, since the default location may not exist on
    // first use.
    if (!file.getParentDirectory().isDirectory())
        file.getParentDirectory().createDirectory();

    if (const auto error = writeFileSafely (file, json.toRawUTF8(), json.getNumBytesAsUTF8()); error.isNotEmpty())
        return error;

    entries = std::move (next);
    return {};
}

int unitNumberByPath (const std::vector<std::pair<juce::String, juce::String>>& units,
                      const juce::String& inputIdentifier)
{
    auto sorted = units;
    std::sort (sorted.begin(), sorted.end(),
               [] (const auto& a, const auto& b)
               {
                   // A unit with an empty path goes after any unit with one.
                   if (a.first.isEmpty() != b.first.isEmpty())
                       return b.first.isEmpty();

                   // Paths are compared naturally, so "1-2" sorts before "1-10". Equal paths,
                   // including two empty ones, fall back to the identifier.
                   return a.first != b.first ? a.first.compareNatural (b.first) < 0 : a.second < b.second;
               });

    // The result is 1-based. For example, [("1-10","B"),("1-2","A"),("","C")] sorts as A, B, C, so
    // "B" gives 2, and an identifier not in the list gives 0.
    for (size_t i = 0; i < sorted.size(); ++i)
        if (sorted[i].second == inputIdentifier)
            return (int) i + 1;

    return 0;
}
