/*
 * Implements read-settings and write-settings on top of the settings codec found for a unit's
 * model. FIELD=VALUE arguments are checked strictly against the codec's writable fields, their
 * type, range and gaps, and duplicates, before anything is sent. write-settings first tries each
 * argument against all three models, so one that no model could take is refused before a unit is
 * opened. It then checks all of them again against the chosen unit's model. Unless every writable
 * field is given, the current record is read first. A settings copy is kept, the assignments are
 * applied, and the record is written and read back; the read-back record is what the JSON shows.
 */
#include "cli/CliCommands.h"

#include <cmath>

namespace hvncli
{
namespace
{
using WR = DeviceController::LinkResult;

using Record = SettingsRecord;
using FieldType = SettingsField::Type;

// The fields a user may set; a record's read-only fields are only reported.
std::vector<SettingsField> fieldsOf (const juce::String& model)
{
    // Without a codec for the model this stays empty, so every field name given for it is reported
    // as unknown.
    std::vector<SettingsField> fields;

    if (const auto* codec = findSettingsCodec (model))
        for (const auto& f : codec->getFields())
            if (f.writable)
                fields.push_back (f);

    return fields;
}

// "a Zephra", "an Ulmira", "a Quorin".
juce::String unitName (const juce::String& model)
{
    // The first letter is capitalised and the article follows it: "ulmira" becomes "an Ulmira".
    const auto name = model.substring (0, 1).toUpperCase() + model.substring (1);
    return (juce::String ("AEIOU").containsChar (name[0]) ? "an " : "a ") + name;
}

juce::String settingsJson (WR result, const juce::String& model, const Record& r)
{
    JsonObject json;
    json.add ("result", DeviceController::toString (result)).add ("model", model);
    const auto* codec = findSettingsCodec (model);

    // Fields are added only after a successful transfer; any other result carries just the result
    // and the model.
    if (result != WR::ok || codec == nullptr)
        return json.toString();

    // Every codec field is reported, read-only ones included: reals as numbers, booleans as true
    // for any nonzero value, other fields truncated to int.
    for (const auto& f : codec->getFields())
    {
        const auto value = f.get (r);

        if (f.type == FieldType::real)
            json.add (f.name, value);
        else if (f.type == FieldType::boolean)
            json.add (f.name, value != 0.0);
        else
            json.add (f.name, (int) value);
    }

    return json.toString();
}

// Runs one settings operation of the unit's model to its end.
WR transfer (Session& session, const juce::String& model, const Record* toWrite, Record& out)
{
    const auto* codec = findSettingsCodec (model);
    // A model without a codec yields notConnected without contacting the unit.
    return codec != nullptr ? session.transferSettings (*codec, toWrite, out) : WR::notConnected;
}

// Strict: a whole number is digits with an optional sign (never wrapped around, no fraction,
// no exponent); a real is a plain decimal number; a boolean is true, false, 1 or 0.
bool parseValue (const juce::String& text, FieldType type, double& value)
{
    // Surrounding spaces are trimmed first, so " 5 " parses as 5.
    const auto t = text.trim();

    if (type == FieldType::boolean)
    {
        if (t == "true" || t == "1")
            value = 1.0;
        else if (t == "false" || t == "0")
            value = 0.0;
        else
            return false;

        return true;
    }

    if (type == FieldType::integer)
    {
        // The sign is stripped only for the digit check: "-12" passes as "12" and yields -12,
        // while "+-5", "1.5" and a lone sign are refused.
        const auto digits = t.startsWithChar ('-') || t.startsWithChar ('+') ? t.substring (1) : t;

        if (digits.isEmpty() || !digits.containsOnly ("0123456789"))
            return false;

        // Too long to be any field's value: out of range rather than wrapped around.
        value = digits.length() > 9 ? (t.startsWithChar ('-') ? -1.0e18 : 1.0e18) : (double) t.getLargeIntValue();
        return true;
    }

    // The character check keeps strtod from accepting forms such as "inf", "nan" or hexadecimal.
    if (t.isEmpty() || !t.containsOnly ("0123456789.+-eE"))
        return false;

    const auto s = t.toStdString();
    char* end = nullptr;
    value = std::strtod (s.c_str(), &end);
    // The whole text must be consumed, so "1.2.3" is refused; an overflow such as "1e999" becomes
    // infinite and is refused too.
    return end == s.c_str() + s.size() && std::isfinite (value);
}

// The allowed values of a field in words: "true or false", "0 or 1", "0 to 15",
// "1 to 119 except 6, 32, 38 and 96 to 101".
juce::String rangeText (const SettingsField& field)
{
    if (field.type == FieldType::boolean)
        return "true or false";

    const auto low = juce::String (field.minimum);
    const auto high = juce::String (field.maximum);

    // An integer field spanning exactly two values is written as a choice, such as "0 or 1".
    if (field.type == FieldType::integer && field.maximum - field.minimum == 1.0)
        return low + " or " + high;

    juce::StringArray gaps;

    if (field.type == FieldType::integer && field.allows != nullptr)
    {
        // Each disallowed value starts a run that is extended while the next value is also
        // disallowed: for a run from 96 to 101 with 102 allowed, "96 to 101" is added and v jumps
        // to 101, so the scan resumes at 102.
        for (int v = (int) field.minimum; v <= (int) field.maximum; ++v)
        {
            if (field.allows (v))
                continue;

            int end = v;

            while (end + 1 <= (int) field.maximum && !field.allows (end + 1))
                ++end;

            gaps.add (end == v ? juce::String (v) : juce::String (v) + " to " + juce::String (end));
            v = end;
        }
    }

    auto text = low + " to " + high;

    if (!gaps.isEmpty())
    {
        // The last gap follows "and" and the others are joined by commas; a single gap reads
        // "except 6".
        const auto last = gaps[gaps.size() - 1];
        gaps.remove (gaps.size() - 1);
        text << " except " << (gaps.isEmpty() ? last : gaps.joinIntoString (", ") + " and " + last);
    }

    return text;
}

// One checked FIELD=VALUE argument: the field name exists in the model's writable fields and the
// value parsed and was accepted.
struct Assignment
{
    juce::String field;
    double value = 0;
};

// Checks FIELD=VALUE arguments against a model's record: the field exists, the value parses and
// lies within what the unit stores. Prints the problem (when asked) and returns false.
bool parseAssignments (const juce::StringArray& arguments, const juce::String& model, std::vector<Assignment>& out,
                       bool report = true)
{
    const auto fields = fieldsOf (model);
    // The lambda always returns false so that each check can return through it; with report off,
    // write-settings can test models without printing anything.
    auto problem = [report] (const juce::String& text)
    {
        if (report)
            printError (text);
        return false;
    };

    for (const auto& arg : arguments)
    {
        if (!arg.containsChar ('='))
            return problem ("expected FIELD=VALUE, not \"" + arg + "\"");

        // The split is at the first '=', so "a=b=c" gives the value text "b=c", which then fails
        // to parse.
        const auto name = arg.upToFirstOccurrenceOf ("=", false, false).trim();
        const auto valueText = arg.fromFirstOccurrenceOf ("=", false, false);
        auto field =
            std::find_if (fields.begin(), fields.end(), [&] (const SettingsField& f) { return name == f.name; });

        if (field == fields.end())
        {
            juce::StringArray names;
            for (auto& f : fields)
                names.add (f.name);
            return problem ("the " + model + " settings record has no field \"" + name +
                            "\" (fields: " + names.joinIntoString (", ") + ")");
        }

        // A field given twice is refused even with the same value both times.
        if (std::any_of (out.begin(), out.end(), [&] (const Assignment& a) { return a.field == name; }))
            return problem (name + " is given twice");

        double value = 0;
        const char* kind = field->type == FieldType::boolean   ? "true or false"
                           : field->type == FieldType::integer ? "a whole number"
                                                               : "a number";

        if (!parseValue (valueText, field->type, value))
            return problem ("\"" + valueText + "\" is not " + kind + "; " + name + " takes " + rangeText (*field));

        // Too-long integers were mapped to plus or minus 1e18 by parseValue, so they fail here as
        // out of range.
        if (!field->accepts (value))
            return problem (arg + " is out of range: " + name + " on " + unitName (model) + " takes " +
                            rangeText (*field) + "; nothing was sent");

        out.push_back ({ name, value });
    }

    return true;
}

// A model without a codec has no writable fields, so this is then true.
bool givesEveryField (const std::vector<Assignment>& assignments, const juce::String& model)
{
    for (const auto& f : fieldsOf (model))
        if (std::none_of (assignments.begin(), assignments.end(),
                          [&] (const Assignment& a) { return a.field == f.name; }))
            return false;

    return true;
}

// The command line printed as advice: booleans are shown as true, every other field as VALUE.
juce::String everyFieldExample (const juce::String& model)
{
    juce::StringArray parts;

    for (const auto& f : fieldsOf (model))
        parts.add (juce::String (f.name) + "=" + (f.type == FieldType::boolean ? "true" : "VALUE"));

    return "halvane-cli write-settings " + parts.joinIntoString (" ");
}

// Does nothing when the model or field is unknown.
void apply (const Assignment& a, const juce::String& model, Record& r)
{
    if (const auto* codec = findSettingsCodec (model))
        if (const auto* field = codec->findField (a.field))
            field->set (r, a.value);
}
} // namespace

int runReadSettings (const Options& options)
{
    if (!options.arguments.isEmpty())
    {
        printError ("read-settings takes no arguments");
        return exitUsage;
    }

    Session session (options);
    UnitEntry unit;

    if (!session.selectChosenUnit (options, unit))
    {
        // Without a unit the JSON carries notConnected and an empty model.
        printJson (settingsJson (WR::notConnected, {}, {}));
        return exitRefused;
    }

    Record record;
    // A null record to write makes the transfer a read only.
    const auto result = transfer (session, unit.definitionId, nullptr, record);
    printJson (settingsJson (result, unit.definitionId, record));

    if (result != WR::ok)
        printError (juce::String ("The unit did not give its settings: ") + DeviceController::toString (result));

    return result == WR::ok ? exitOk : exitRefused;
}

int runWriteSettings (const Options& options)
{
    if (options.arguments.isEmpty())
    {
        printError ("usage: halvane-cli [--unit N] write-settings FIELD=VALUE...");
        return exitUsage;
    }

    // What no model's record could take is refused before any unit is touched; a field that some
    // model has is explained with that model's range.
    for (auto& arg : options.arguments)
    {
        const juce::StringArray models{ "zephra", "ulmira", "quorin" };
        std::vector<Assignment> ignored;
        // The same argument is tried silently against each model; any_of stops at the first model
        // that accepts it.
        const bool somewhere =
            std::any_of (models.begin(), models.end(),
                         [&] (const juce::String& m) { return parseAssignments ({ arg }, m, ignored, false); });

        if (!somewhere)
        {
            const auto name = arg.upToFirstOccurrenceOf ("=", false, false).trim();
            // The first model that has the field explains the problem with its own range, even if
            // the chosen unit is another model.
            auto owner = std::find_if (models.begin(), models.end(),
                                       [&] (const juce::String& m)
                                       {
                                           const auto fields = fieldsOf (m);
                                           return std::any_of (fields.begin(), fields.end(),
                                                               [&] (const SettingsField& f) { return name == f.name; });
                                       });

            std::vector<Assignment> unused;

            if (!arg.containsChar ('=') || owner == models.end())
                printError ("\"" + arg + "\" is not FIELD=VALUE with a settings field and a number or a boolean");
            else
                parseAssignments ({ arg }, *owner, unused, true);

            return exitUsage;
        }
    }

    Session session (options);
    UnitEntry unit;

    if (!session.selectChosenUnit (options, unit))
    {
        printJson (settingsJson (WR::notConnected, {}, {}));
        return exitRefused;
    }

    std::vector<Assignment> assignments;

    // This second check is against the chosen unit's model, so an argument valid only on another
    // model is refused here, after the unit was opened.
    if (!parseAssignments (options.arguments, unit.definitionId, assignments))
        return exitUsage;

    Record record;
    // Starting at ok lets the all-fields path skip the read and go on to the write.
    auto result = WR::ok;

    // With every field given nothing needs to be read first, so a unit whose stored record this
    // program refuses on read can still be set right.
    if (!givesEveryField (assignments, unit.definitionId))
        result = transfer (session, unit.definitionId, nullptr, record);

    if (result != WR::ok)
    {
        printError (juce::String ("The unit did not give its settings: ") + DeviceController::toString (result));

        if (result == WR::noValidReply)
            printError ("If it holds values this program refuses, write all of its fields at once; nothing is read "
                        "first then: " +
                        everyFieldExample (unit.definitionId));

        printJson (settingsJson (result, unit.definitionId, record));
        return exitRefused;
    }

    // When every field was given the record was never read, so the copy reads the settings now
    // instead.
    const bool wasRead = !givesEveryField (assignments, unit.definitionId);
    keepSettingsCopy (session, unit, wasRead ? &record : nullptr, "before settings write");

    // On the all-fields path the assignments go into a default record, so read-only fields keep
    // their defaults.
    for (const auto& a : assignments)
        apply (a, unit.definitionId, record);

    Record readBack;
    // One transfer writes the record and returns what the unit reports afterwards; the JSON shows
    // that read-back record.
    result = transfer (session, unit.definitionId, &record, readBack);
    printJson (settingsJson (result, unit.definitionId, readBack));

    if (result == WR::rejected)
        printError ("The unit refused the settings" +
                    juce::String (unit.definitionId == "zephra" ? " (a Zephra refuses while it calibrates)." : "."));
    else if (result != WR::ok)
        printError (juce::String ("Writing failed: ") + DeviceController::toString (result));

    return result == WR::ok ? exitOk : exitRefused;
}
} // namespace hvncli
