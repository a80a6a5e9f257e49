#include "cli/CliCommands.h"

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
        const bool updateMode = isUpdateModeName (unit.deviceName);
        auto status = FirmwareStatus::unprobed;
        juce::String version;

        if (!updateMode)
        {
            session.selectAndProbe (unit);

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

    controller.leaveModel();

    if (units.empty())
        printError ("No units found.");
    else
        printError (juce::String ((int) units.size()) + (units.size() == 1 ? " unit" : " units") + " found.");

    printJson (JsonObject().addRaw ("units", "[" + entries.joinIntoString (",") + "]").toString());
    return exitOk;
}
} // namespace hvncli
