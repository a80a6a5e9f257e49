/*
 * Implements the fw-info and flash commands. Both parse the firmware file first and share
 * describeFirmwareFile for the line they print on standard error. fw-info only inspects the parsed
 * messages and prints JSON. flash refuses an invalid file before any session or unit exists. It
 * then keeps a settings copy and starts the controller's asynchronous update, whose progress,
 * phase and completion callbacks write into runFlash's locals by reference. The session is pumped
 * until the completion callback has set the finished flag. On success the new firmware version is
 * reported and the settings are compared with the copy.
 */
#include "cli/CliCommands.h"

#include "device/FirmwareFile.h"

#include <unistd.h>

namespace hvncli
{
namespace
{
// One line on what a firmware file is, naming the file; one that can't be read says why.
juce::String describeFirmwareFile (const juce::File& file, const FirmwareImage& image)
{
    // The unreadable status gets its own wording and skips the table below.
    if (image.status == FirmwareImage::unreadable)
        return "Couldn't read " + file.getFileName() +
               (image.problem.isNotEmpty() ? ": " + image.problem : juce::String()) + ".";

    // The table is indexed by the numeric status, clamped to 0..4, so a status beyond the table
    // reads the last entry rather than past the array's end.
    static const char* texts[] = { "valid firmware file", "the file cannot be read", "not a firmware file",
                                   "unsupported format version", "damaged or invalid firmware file" };
    return file.getFileName() + ": " + texts[juce::jlimit (0, 4, (int) image.status)] +
           (image.problem.isNotEmpty() ? ": " + image.problem : juce::String()) + ".";
}
} // namespace

int runFwInfo (const Options& options)
{
    if (options.arguments.size() != 1)
    {
        printError ("usage: halvane-cli fw-info FILE");
        return exitUsage;
    }

    const auto file = juce::File::getCurrentWorkingDirectory().getChildFile (options.arguments[0]);
    const auto image = parseFirmwareFile (file);

    int blocks = 0;
    bool hasVerify = false;

    for (const auto& m : image.messages)
    {
        // Byte 5 of each SysEx payload is taken as the command; a payload of five bytes or fewer
        // counts as command 0, so it is neither a data block (0x7E) nor a verify (0x7F).
        const auto command = m.getSysExDataSize() > 5 ? m.getSysExData()[5] : 0;
        blocks += command == 0x7E ? 1 : 0;
        hasVerify = hasVerify || command == 0x7F;
    }

    printJson (JsonObject()
                   .add ("status", (int) image.status)
                   .add ("model", image.model)
                   .add ("version", image.version)
                   .add ("messages", (int) image.messages.size())
                   .add ("dataBlocks", blocks)
                   .add ("hasVerify", hasVerify)
                   .toString());

    printError (describeFirmwareFile (file, image));
    // The JSON is printed whatever the status, but only a valid file exits with exitOk.
    return image.status == FirmwareImage::valid ? exitOk : exitRefused;
}

int runFlash (const Options& options)
{
    using FR = DeviceController::FirmwareResult;

    if (options.arguments.size() != 1)
    {
        printError ("usage: halvane-cli [--unit N] flash FILE");
        return exitUsage;
    }

    const auto file = juce::File::getCurrentWorkingDirectory().getChildFile (options.arguments[0]);

    // A file that can't be flashed is said before any unit is looked for, with its reason.
    const auto image = parseFirmwareFile (file);

    // An invalid file returns here, so no Session is made and no transport is opened; the result
    // invalidFile goes to both standard error and the JSON.
    if (image.status != FirmwareImage::valid)
    {
        printError (describeFirmwareFile (file, image));
        printError (juce::String ("result: ") + DeviceController::toString (FR::invalidFile));
        printJson (JsonObject().add ("result", DeviceController::toString (FR::invalidFile)).toString());
        return exitRefused;
    }

    Session session (options);
    auto& controller = session.getController();
    UnitEntry unit;

    if (!session.selectChosenUnit (options, unit))
    {
        printJson (JsonObject().add ("result", DeviceController::toString (FR::notConnected)).toString());
        return exitRefused;
    }

    // Passing nullptr makes the copy read the settings now, before the update can change them; for
    // a unit already in update mode the copy is a missing file.
    const auto settingsCopy = keepSettingsCopy (session, unit, nullptr, "before firmware update");
    // On a terminal the bar is redrawn in place with a carriage return; when standard error is
    // redirected each progress step is printed as its own line.
    const bool interactive = isatty (2) != 0;
    bool finished = false;
    FR result = FR::notConnected;
    bool barShown = false;

    // After an in-place bar the cursor sits at its end, so an empty line moves later messages onto
    // a fresh line; clearing barShown makes a second call do nothing.
    auto endBar = [&]
    {
        if (barShown && interactive)
            printError ("");
        barShown = false;
    };

    controller.startFirmwareUpdate (
        file,
        [&] (float progress)
        {
            const int width = 30;
            // With progress 0.5 this gives 15 '#' and 15 '-', and the percentage is padded to
            // three characters, " 50%".
            const int filled = juce::roundToInt (progress * width);
            const auto bar = "[" + juce::String::repeatedString ("#", filled) +
                             juce::String::repeatedString ("-", width - filled) + "] " +
                             juce::String (juce::roundToInt (progress * 100.0f)).paddedLeft (' ', 3) + "%";

            if (interactive)
                std::cerr << "\r" << bar.toStdString() << std::flush;
            else
                printError (bar);

            barShown = true;
        },
        [&] (FR r)
        {
            result = r;
            finished = true;
        },
        [&] (DeviceController::FirmwarePhase phase)
        {
            endBar();
            printError (juce::String ("phase: ") + DeviceController::toString (phase));
        });

    // The callbacks capture locals by reference and run only while the session is pumped, so this
    // waits here for up to ten minutes.
    session.pumpUntil ([&] { return finished; }, 10 * 60 * 1000);
    endBar();

    // A timeout is reported only on standard error; no JSON result is printed on this path.
    if (!finished)
    {
        printError ("The update did not finish.");
        return exitRefused;
    }

    printError (juce::String ("result: ") + DeviceController::toString (result));

    if (result == FR::severalInUpdateMode)
        printError ("More than one unit of this model waits in update mode and they can't be told apart; nothing "
                    "was erased. Unplug the others and flash again.");

    if (result == FR::success)
    {
        const auto& state = controller.getDeviceStateView();
        // The unit is re-probed after the update; this waits up to three seconds for its firmware
        // status to leave unprobed, and the version is printed only when it was identified.
        session.pumpUntil ([&] { return state.getFirmwareStatus() != FirmwareStatus::unprobed; }, 3000);

        if (state.getFirmwareStatus() == FirmwareStatus::identified)
            printError ("The unit now reports firmware " + state.getFirmwareVersion() + ".");

        // The copy may be a missing file, as when the unit was already in update mode before
        // flashing.
        compareSettingsAfterUpdate (session, unit, settingsCopy);
    }

    printJson (JsonObject().add ("result", DeviceController::toString (result)).toString());
    return result == FR::success ? exitOk : exitRefused;
}
} // namespace hvncli
