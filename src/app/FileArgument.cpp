#include "app/FileArgument.h"

#include "device/FirmwareFile.h"
#include "io/Utf8Text.h"
#include "settings/AppInfo.h"
#include "settings/Settings.h"
#include "shell/HVNShell.h"
#include "wavetable/WavetableSetFile.h"

#include <cstring>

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

// The unreadable name is quoted through bytesForMessage from its raw bytes, since it can't be held
// as a decoded string.
juce::String notUtf8Problem (const char* bytes, size_t length)
{
    return "The file name \"" + bytesForMessage (bytes, length) +
           "\" is not valid UTF-8, the encoding of file names here, so it can't be opened. Rename the file and "
           "open it again.";
}

// The bytes a "file://" URL's path stands for, its %XX escapes decoded.
juce::MemoryBlock urlPathBytes (const juce::String& url)
{
    juce::MemoryOutputStream bytes;
    const auto* text = url.toRawUTF8();
    const auto length = url.getNumBytesAsUTF8();

    for (size_t i = 0; i < length; ++i)
    {
        // Two hex digits are read only while two characters follow the current one; a "%" near the
        // end or before non-hex characters is copied as a plain byte.
        const auto high =
            i + 2 < length ? juce::CharacterFunctions::getHexDigitValue ((juce::juce_wchar) text[i + 1]) : -1;
        const auto low =
            i + 2 < length ? juce::CharacterFunctions::getHexDigitValue ((juce::juce_wchar) text[i + 2]) : -1;

        if (text[i] == '%' && high >= 0 && low >= 0)
        {
            // "%2F" gives 2 * 16 + 15 = 47, and i then moves past both digits.
            bytes.writeByte ((char) (high * 16 + low));
            i += 2;
        }
        else
        {
            bytes.writeByte (text[i]);
        }
    }

    return bytes.getMemoryBlock();
}

juce::File fileNamedBy (const juce::String& argument, const juce::File& workingDirectory)
{
    if (argument.startsWithIgnoreCase ("file://"))
        return juce::URL (argument).getLocalFile();

    // A relative path is resolved against the working directory; JUCE returns an absolute path as
    // it stands.
    return workingDirectory.getChildFile (argument);
}

juce::String firmwareProblem (const FirmwareImage& image)
{
    switch (image.status)
    {
    case FirmwareImage::unreadable:
        // Each text finishes the sentence begun with "is not a valid firmware file: ".
        return image.problem.isNotEmpty() ? "it can't be read: " + image.problem + "." : "it can't be read.";
    case FirmwareImage::notFirmware:
        return "it isn't a firmware file.";
    case FirmwareImage::unsupportedVersion:
        return "its format is newer than this program reads.";
    // Every other status that is not valid is reported as damaged.
    default:
        return "it is damaged.";
    }
}

const DeviceDefinition* findDefinition (HVNShell& shell, const juce::String& id)
{
    // Returns a pointer into the controller's own definition list, or null when the shell has no
    // model with this id.
    for (const auto& definition : shell.getController().getDefinitions())
        if (definition.id == id)
            return &definition;

    return nullptr;
}

bool isKnownModel (const juce::String& id)
{
    // Checks a freshly made definition list, independent of any shell.
    for (const auto& definition : makeDeviceDefinitions())
        if (definition.id == id)
            return true;

    return false;
}
} // namespace

FileArgument inspectFileArgument (const juce::StringArray& arguments, const juce::File& workingDirectory)
{
    // No arguments gives kind none, and the program starts normally.
    if (arguments.isEmpty())
        return {};

    // For example, three arguments give "… opens one file at a time, not 3.", with no file
    // attached.
    if (arguments.size() > 1)
        return unusable ({}, AppInfo::displayName() + " opens one file at a time, not " +
                                 juce::String (arguments.size()) + ".");

    // A URL's escapes may stand for bytes that are no UTF-8 either.
    if (arguments[0].startsWithIgnoreCase ("file://"))
    {
        const auto bytes = urlPathBytes (arguments[0]);
        juce::String decoded;

        // Only validity matters here; the decoded text is discarded and the path is taken from the
        // URL again below.
        if (!decodeUtf8 (static_cast<const char*> (bytes.getData()), bytes.getSize(), decoded))
            return unusable ({}, notUtf8Problem (static_cast<const char*> (bytes.getData()), bytes.getSize()));
    }

    const auto file = fileNamedBy (arguments[0], workingDirectory);

    // Folders are caught first, since existsAsFile is false for them and would otherwise be
    // misreported as a missing file.
    if (file.isDirectory())
        return unusable (file, file.getFullPathName() + " is a folder, not a file.");

    if (!file.existsAsFile())
        return unusable (file, "There is no file " + file.getFullPathName() + ".");

    const auto name = file.getFileName();

    if (file.hasFileExtension (setExtension))
    {
        // Read now rather than after REPLACE: a set that can't be opened is no question to ask.
        WavetableSet set;
        // The whole set is read just to check it; the page opens the file again after the user
        // confirms.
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
            return unusable (file, name + " is not a valid firmware file: " + firmwareProblem (image));

        // A file that parses can still name a model missing from this program's definitions.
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

FileArgument inspectFileArgument (int argc, const char* const* argv, const juce::File& workingDirectory)
{
    juce::StringArray arguments;

    // Decoding stops at the first argument that is not UTF-8, and the result names no file.
    for (int i = 0; i < argc; ++i)
    {
        const auto length = std::strlen (argv[i]);
        juce::String argument;

        if (!decodeUtf8 (argv[i], length, argument))
            return unusable ({}, notUtf8Problem (argv[i], length));

        arguments.add (argument);
    }

    return inspectFileArgument (arguments, workingDirectory);
}

void openFileArgument (HVNShell& shell, const FileArgument& argument)
{
    switch (argument.kind)
    {
    case FileArgument::none:
        return;

    case FileArgument::wavetableSet:
        // Sets open only on the "zephra" unit; if the shell has no such definition, nothing
        // happens.
        if (auto* zephra = findDefinition (shell, "zephra"))
        {
            shell.openUnit (*zephra);
            shell.showPage (HVNShell::wavetablePageId);
            setLastFolder ("wavetable-set", argument.file);
            // The page asks OPEN SET before anything in the slots is replaced.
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
        // The shell is switched to the selection screen first, so the notice appears over it.
        shell.setMode (HVNShell::Mode::selection);
        shell.showNotice ("CAN'T OPEN FILE", argument.problem, "Nothing was changed. Choose a unit model to go on.");
        return;
    }
}
