#include "app/FileArgument.h"

#include "app/AppInfo.h"
#include "app/Settings.h"
#include "device/FirmwareFile.h"
#include "shell/HVNShell.h"
#include "wavetable/WavetableSetFile.h"

namespace
{
const juce::String setExtension (".hvnwt");
const juce::String firmwareExtension (".hvnfw");

FileArgument unusable (const juce::File& file, const juce::String& problem)
{
    FileArgument result;
    result.kind = FileArgument::unusable;
    result.file = file;
    result.problem = problem;
    return result;
}

juce::File fileNamedBy (const juce::String& argument, const juce::File& workingDirectory)
{
    if (argument.startsWithIgnoreCase ("file://"))
        return juce::URL (argument).getLocalFile();

    return workingDirectory.getChildFile (argument);
}

juce::String firmwareProblem (FirmwareImage::Status status)
{
    switch (status)
    {
    case FirmwareImage::unreadable:
        return "it can't be read.";
    case FirmwareImage::notFirmware:
        return "it isn't a firmware file.";
    case FirmwareImage::unsupportedVersion:
        return "its format is newer than this program reads.";
    default:
        return "it is damaged.";
    }
}

const DeviceDefinition* findDefinition (HVNShell& shell, const juce::String& id)
{
    for (const auto& definition : shell.getController().getDefinitions())
        if (definition.id == id)
            return &definition;

    return nullptr;
}

bool isKnownModel (const juce::String& id)
{
    for (const auto& definition : makeDeviceDefinitions())
        if (definition.id == id)
            return true;

    return false;
}
} // namespace

FileArgument inspectFileArgument (const juce::StringArray& arguments, const juce::File& workingDirectory)
{
    if (arguments.isEmpty())
        return {};

    if (arguments.size() > 1)
        return unusable ({}, AppInfo::displayName() + " opens one file at a time, not " +
                                 juce::String (arguments.size()) + ".");

    const auto file = fileNamedBy (arguments[0], workingDirectory);

    if (file.isDirectory())
        return unusable (file, file.getFullPathName() + " is a folder, not a file.");

    if (!file.existsAsFile())
        return unusable (file, "There is no file " + file.getFullPathName() + ".");

    const auto name = file.getFileName();

    if (file.hasFileExtension (setExtension))
    {
        // Read now rather than after REPLACE: a set that can't be opened is no question to ask.
        WavetableSet set;
        const auto error = openWavetableSetFile (file, set);

        if (error.isNotEmpty())
            return unusable (file, error + ".");

        FileArgument result;
        result.kind = FileArgument::wavetableSet;
        result.file = file;
        return result;
    }

    if (file.hasFileExtension (firmwareExtension))
    {
        const auto image = parseFirmwareFile (file);

        if (image.status != FirmwareImage::valid)
            return unusable (file, name + " is not a valid firmware file: " + firmwareProblem (image.status));

        if (!isKnownModel (image.model))
            return unusable (file, name + " is made for a unit this program doesn't know (\"" + image.model + "\").");

        FileArgument result;
        result.kind = FileArgument::firmware;
        result.file = file;
        result.modelId = image.model;
        return result;
    }

    return unusable (file, name + " is neither a wavetable set (" + setExtension + ") nor a firmware file (" +
                               firmwareExtension + ").");
}

void openFileArgument (HVNShell& shell, const FileArgument& argument)
{
    switch (argument.kind)
    {
    case FileArgument::none:
        return;

    case FileArgument::wavetableSet:
        if (auto* zephra = findDefinition (shell, "zephra"))
        {
            shell.openUnit (*zephra);
            shell.showPage (HVNShell::wavetablePageId);
            setLastFolder ("wavetable-set", argument.file);
            shell.getWavetablePage().confirmOpenSet (argument.file);
        }
        return;

    case FileArgument::firmware:
        if (auto* definition = findDefinition (shell, argument.modelId))
        {
            shell.openUnit (*definition);
            shell.showPage (HVNShell::firmwarePageId);
            // Chosen as BROWSE… would choose it: flashing still waits for START UPDATE and FLASH.
            shell.getFirmwarePage().fileChosen (argument.file, argument.modelId);
        }
        return;

    case FileArgument::unusable:
        shell.setMode (HVNShell::Mode::selection);
        shell.showNotice ("CAN'T OPEN FILE", argument.problem, "Nothing was changed. Choose a unit model to go on.");
        return;
    }
}
