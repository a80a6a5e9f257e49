/*
 * Implements two commands that talk to units. units scans them all, probes each one not in update
 * mode for its firmware status and version, and prints them as one JSON line. name gives the unit
 * picked by --unit a name under its USB port path, through UnitNames, or removes it when the name
 * is empty. Both write readable text to standard error and the result to standard output.
 */
#include "cli/CliCommands.h"

#include "device/UnitNames.h"

namespace hvncli
{
int runUnits (const Options& options)
{
    if (!options.arguments.isEmpty())
    {
        printError ("units takes no arguments");
        return exitUsage;
    }

    Session session (options);
    auto& controller = session.getController();
    const auto& state = controller.getDeviceStateView();
    const auto units = session.scanUnits();

    juce::StringArray entries;

    for (const auto& unit : units)
    {
        // A unit in update mode is never probed: its status stays unprobed and its version empty.
        const bool updateMode = isUpdateModeName (unit.deviceName);
        auto status = FirmwareStatus::unprobed;
        juce::String version;

        if (!updateMode)
        {
            session.selectAndProbe (unit);

            // The state is read only if selection really moved to this unit; after a timed-out
            // probe it may still describe another one.
            if (state.getInputIdentifier() == unit.inputIdentifier)
            {
                status = state.getFirmwareStatus();
                version = state.getFirmwareVersion();
            }
        }

        entries.add (JsonObject()
                         .add ("definitionId", unit.definitionId)
                         .add ("deviceName", unit.deviceName)
                         .add ("inputIdentifier", unit.inputIdentifier)
                         .add ("outputIdentifier", unit.outputIdentifier)
                         .add ("slot", unit.slot)
                         .add ("updateMode", updateMode)
                         .add ("firmwareStatus", (int) status)
                         .add ("firmwareVersion", version)
                         .add ("path", session.portPath (unit))
                         .add ("name", session.unitName (unit))
                         .toString());
    }

    // This runs once, after every unit has been probed, to leave the model the last probe
    // selected.
    controller.leaveModel();

    if (units.empty())
        printError ("No units found.");
    else
        printError (juce::String ((int) units.size()) + (units.size() == 1 ? " unit" : " units") + " found.");

    // Each entry is already a JSON object, so the array is added raw.
    printJson (JsonObject().addRaw ("units", "[" + entries.joinIntoString (",") + "]").toString());
    return exitOk;
}
} // namespace hvncli

namespace hvncli
{
int runName (const Options& options)
{
    if (options.arguments.size() != 1 || options.arguments[0].startsWith ("--"))
    {
        printError ("usage: halvane-cli [--unit N] name NAME   (an empty NAME removes the name)");
        return exitUsage;
    }

    Session session (options);
    UnitEntry unit;

    if (!session.selectChosenUnit (options, unit))
    {
        // When no unit could be selected, the JSON result is notConnected and the exit status
        // exitRefused.
        printJson (JsonObject().add ("result", "notConnected").toString());
        return exitRefused;
    }

    const auto path = session.portPath (unit);
    UnitNames names;
    // setName returns error text, which is empty on success; an empty NAME removes the name.
    const auto error = names.setName (unit.definitionId, path, options.arguments[0]);

    if (error.isNotEmpty())
    {
        printError ("The name was not kept: " + error);
        printJson (JsonObject().add ("result", "notSaved").add ("path", path).add ("error", error).toString());
        return exitRefused;
    }

    // The name is read back, so the output shows what was stored.
    const auto name = names.getName (unit.definitionId, path);
    printError (name.isEmpty() ? unit.deviceName + " has no name now."
                               : unit.deviceName + " is now called " + name + ".");
    printJson (JsonObject().add ("result", "ok").add ("path", path).add ("name", name).toString());
    return exitOk;
}
} // namespace hvncli
