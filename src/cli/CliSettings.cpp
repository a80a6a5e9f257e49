#include "cli/CliCommands.h"

#include <cmath>

namespace hvncli
{
namespace
{
using WR = DeviceController::WavetableResult;

// Whatever model a unit is, its record travels here as one of these.
struct Record
{
    UserConfigParams user;
    QuorinConfigParams quorin;
    bool calibrating = false;
};

enum class FieldType
{
    integer,
    real,
    boolean
};

struct Field
{
    const char* name;
    FieldType type;
};

std::vector<Field> fieldsOf (const juce::String& model)
{
    if (model == "zephra")
        return {{"pitchStandard", FieldType::integer}, {"pitchSlope", FieldType::real}};
    if (model == "ulmira")
        return {{"pitchStandard", FieldType::integer}, {"midiChannel", FieldType::integer}};
    if (model == "quorin")
        return {{"ccEnabled", FieldType::boolean},
                {"followsLevel", FieldType::boolean},
                {"midiChannel", FieldType::integer},
                {"ccNumber", FieldType::integer}};
    return {};
}

juce::String settingsJson (WR result, const juce::String& model, const Record& r)
{
    JsonObject json;
    json.add ("result", DeviceController::toString (result)).add ("model", model);

    if (result != WR::ok)
        return json.toString();

    if (model == "zephra")
        json.add ("pitchStandard", r.user.pitchStandard)
            .add ("pitchSlope", r.user.pitchSlope)
            .add ("calibrating", r.calibrating);
    else if (model == "ulmira")
        json.add ("pitchStandard", r.user.pitchStandard).add ("midiChannel", r.user.midiChannel);
    else
        json.add ("ccEnabled", r.quorin.ccEnabled)
            .add ("followsLevel", r.quorin.followsLevel)
            .add ("midiChannel", r.quorin.midiChannel)
            .add ("ccNumber", r.quorin.ccNumber);

    return json.toString();
}

// Runs one settings operation of the unit's model to its end.
WR transfer (Session& session, const juce::String& model, const Record* toWrite, Record& out)
{
    auto& controller = session.getController();
    bool finished = false;
    WR result = WR::notConnected;

    auto userDone = [&] (WR r, UserConfigParams p, bool calibrating)
    {
        result = r;
        out.user = p;
        out.calibrating = calibrating;
        finished = true;
    };
    auto quorinDone = [&] (WR r, QuorinConfigParams p)
    {
        result = r;
        out.quorin = p;
        finished = true;
    };

    if (model == "zephra")
    {
        if (toWrite != nullptr)
            controller.startConfigWrite (toWrite->user, userDone);
        else
            controller.startConfigRead (userDone);
    }
    else if (model == "ulmira")
    {
        if (toWrite != nullptr)
            controller.startUlmiraConfigWrite (toWrite->user, userDone);
        else
            controller.startUlmiraConfigRead (userDone);
    }
    else
    {
        if (toWrite != nullptr)
            controller.startQuorinConfigWrite (toWrite->quorin, quorinDone);
        else
            controller.startQuorinConfigRead (quorinDone);
    }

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
        auto field = std::find_if (fields.begin(), fields.end(), [&] (const Field& f) { return name == f.name; });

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

void apply (const Assignment& a, Record& r)
{
    const int i = (int)a.value;

    if (a.field == "pitchStandard")
        r.user.pitchStandard = i;
    else if (a.field == "pitchSlope")
        r.user.pitchSlope = a.value;
    else if (a.field == "midiChannel")
        r.user.midiChannel = r.quorin.midiChannel = i;
    else if (a.field == "ccEnabled")
        r.quorin.ccEnabled = a.value != 0.0;
    else if (a.field == "followsLevel")
        r.quorin.followsLevel = a.value != 0.0;
    else if (a.field == "ccNumber")
        r.quorin.ccNumber = i;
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
        apply (a, record);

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
