#include "cli/CliCommands.h"

#include <cmath>

namespace hvncli
{
namespace
{
using WR = DeviceController::WavetableResult;

using Record = SettingsRecord;
using FieldType = SettingsField::Type;

// The fields a user may set; a record's read-only fields are only reported.
std::vector<SettingsField> fieldsOf (const juce::String& model)
{
    std::vector<SettingsField> fields;

    if (const auto* codec = findSettingsCodec (model))
        for (const auto& f : codec->getFields())
            if (f.writable)
                fields.push_back (f);

    return fields;
}

juce::String settingsJson (WR result, const juce::String& model, const Record& r)
{
    JsonObject json;
    json.add ("result", DeviceController::toString (result)).add ("model", model);
    const auto* codec = findSettingsCodec (model);

    if (result != WR::ok || codec == nullptr)
        return json.toString();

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
    auto& controller = session.getController();
    const auto* codec = findSettingsCodec (model);

    if (codec == nullptr)
        return WR::notConnected;

    bool finished = false;
    WR result = WR::notConnected;

    auto done = [&] (WR r, SettingsRecord record)
    {
        result = r;
        out = record;
        finished = true;
    };

    if (toWrite != nullptr)
        controller.startSettingsWrite (*codec, *toWrite, done);
    else
        controller.startSettingsRead (*codec, done);

    session.pumpUntil ([&] { return finished; }, 30000);
    return finished ? result : WR::noValidReply;
}

bool parseValue (const juce::String& text, FieldType type, double& value)
{
    const auto t = text.trim();

    if (t == "true" || t == "false")
    {
        if (type == FieldType::real)
            return false;
        value = t == "true" ? 1.0 : 0.0;
        return true;
    }

    const auto s = t.toStdString();
    char* end = nullptr;
    value = std::strtod (s.c_str(), &end);

    if (s.empty() || end != s.c_str() + s.size() || !std::isfinite (value))
        return false;

    return type != FieldType::integer || value == std::floor (value);
}

struct Assignment
{
    juce::String field;
    double value = 0;
};

// Checks FIELD=VALUE arguments against a model's record; prints the problem and returns false.
bool parseAssignments (const juce::StringArray& arguments, const juce::String& model, std::vector<Assignment>& out,
                       bool report = true)
{
    const auto fields = fieldsOf (model);

    for (const auto& arg : arguments)
    {
        if (!arg.containsChar ('='))
        {
            if (report)
                printError ("expected FIELD=VALUE, not \"" + arg + "\"");
            return false;
        }

        const auto name = arg.upToFirstOccurrenceOf ("=", false, false).trim();
        const auto valueText = arg.fromFirstOccurrenceOf ("=", false, false);
        auto field = std::find_if (fields.begin(), fields.end(), [&] (const SettingsField& f) { return name == f.name; });

        if (field == fields.end())
        {
            if (!report)
                return false;

            juce::StringArray names;
            for (auto& f : fields)
                names.add (f.name);
            printError ("the " + model + " settings record has no field \"" + name +
                        "\" (fields: " + names.joinIntoString (", ") + ")");
            return false;
        }

        double value = 0;

        if (!parseValue (valueText, field->type, value))
        {
            if (report)
                printError ("\"" + valueText + "\" is not a usable value for " + name);
            return false;
        }

        out.push_back ({name, value});
    }

    return true;
}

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
        printJson (settingsJson (WR::notConnected, {}, {}));
        return exitRefused;
    }

    Record record;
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

    // What no model's record could take is refused before any unit is touched.
    for (auto& arg : options.arguments)
    {
        std::vector<Assignment> ignored;
        const bool somewhere = parseAssignments ({arg}, "zephra", ignored, false) ||
                               parseAssignments ({arg}, "ulmira", ignored, false) ||
                               parseAssignments ({arg}, "quorin", ignored, false);

        if (!somewhere)
        {
            printError ("\"" + arg + "\" is not FIELD=VALUE with a settings field and a number or a boolean");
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

    if (!parseAssignments (options.arguments, unit.definitionId, assignments))
        return exitUsage;

    Record record;
    auto result = transfer (session, unit.definitionId, nullptr, record);

    if (result != WR::ok)
    {
        printError (juce::String ("The unit did not give its settings: ") + DeviceController::toString (result));
        printJson (settingsJson (result, unit.definitionId, record));
        return exitRefused;
    }

    for (const auto& a : assignments)
        apply (a, unit.definitionId, record);

    Record readBack;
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
