// hvnfw-pack: writes a ".hvnfw" firmware file from a model id, a version text and a
// list of SysEx messages, with the key values of the units' firmware build tool (FirmwareKeys).

#include "device/DemoFirmware.h"
#include "device/DeviceDefinition.h"
#include "device/FirmwareFile.h"

#include <juce_events/juce_events.h>

#include <iostream>

namespace
{
const char* usage =
    "usage: hvnfw-pack --model ID --version TEXT (--messages FILE | --blocks N [--no-verify]) -o OUT.hvnfw\n"
    "\n"
    "  --model ID        unit model: ulmira, zephra or quorin (at most 16 characters are stored)\n"
    "  --version TEXT    version text (at most 16 characters)\n"
    "  --messages FILE   the SysEx messages, as raw bytes (.syx) or as hex text (\"F0 48 56 ... F7\",\n"
    "                    any spacing and line breaks); sent to the unit exactly as given\n"
    "  --blocks N        instead: a demo image for the simulated units, N data blocks and a verify\n"
    "                    message that carries the version\n"
    "  --no-verify       with --blocks: leave out the verify message\n"
    "  -o, --output OUT  the file to write\n"
    "\n"
    "HVN_FIRMWARE_SECRET (64 hex digits) replaces the built-in secret.\n";

// Appends one message per F0…F7 span to messages, passing only the bytes between the two markers
// to createSysExMessage. It returns false if the file can't be read, the hex text has a bad
// character or an odd digit count, a message has no closing F7, or no message was found.
bool readMessages (const juce::File& file, std::vector<juce::MidiMessage>& messages)
{
    juce::MemoryBlock data;

    if (!file.loadFileAsData (data))
        return false;

    hvnfirmware::Bytes bytes ((const juce::uint8*) data.getData(),
                              (const juce::uint8*) data.getData() + data.getSize());

    // Raw .syx is recognised only by a leading F0 byte. Anything else, including an empty file, is
    // parsed as hex text; an empty file yields no messages and so fails.
    if (bytes.empty() || bytes[0] != 0xF0)
    {
        // Hex text.
        hvnfirmware::Bytes parsed;
        const auto text = data.toString().toUpperCase();
        juce::String digits;

        // Only whitespace and commas may separate digits, and any other character rejects the
        // whole file. Digits are paired regardless of spacing, so "F 048 F7" gives the bytes F0 48
        // F7, the same as "F0 48 F7".
        for (auto c : text)
            if (juce::CharacterFunctions::getHexDigitValue (c) >= 0)
                digits += juce::String::charToString (c);
            else if (!juce::CharacterFunctions::isWhitespace (c) && c != ',')
                return false;

        // An odd digit count would leave half a byte over, so it is refused rather than padded.
        if (digits.length() % 2 != 0)
            return false;

        for (int i = 0; i < digits.length(); i += 2)
            parsed.push_back ((juce::uint8) digits.substring (i, i + 2).getHexValue32());

        bytes = parsed;
    }

    // Bytes before an F0 are skipped. For F0 48 56 F7 the message body is 48 56, and the scan
    // resumes after the F7.
    for (size_t p = 0; p < bytes.size();)
    {
        auto start = std::find (bytes.begin() + (long) p, bytes.end(), (juce::uint8) 0xF0);
        if (start == bytes.end())
            break;
        auto end = std::find (start + 1, bytes.end(), (juce::uint8) 0xF7);
        if (end == bytes.end())
            return false;
        messages.push_back (juce::MidiMessage::createSysExMessage (&*start + 1, (int) (end - start - 1)));
        p = (size_t) (end - bytes.begin()) + 1;
    }

    return !messages.empty();
}
} // namespace

int main (int argc, char** argv)
{
    juce::ScopedJuceInitialiser_GUI juceInit;
    juce::String model, version, messagesPath, outputPath;
    int blocks = -1;
    bool withVerify = true;

    for (int i = 1; i < argc; ++i)
    {
        const juce::String arg (argv[i]);
        // next() consumes the following argument, or returns an empty string when the flag is
        // last. An empty model or version or output then fails the checks below.
        auto next = [&]() -> juce::String { return i + 1 < argc ? juce::String (argv[++i]) : juce::String(); };

        if (arg == "--help" || arg == "-h")
        {
            std::cout << usage;
            return 0;
        }
        else if (arg == "--model")
            model = next();
        else if (arg == "--version")
            version = next();
        else if (arg == "--messages")
            messagesPath = next();
        else if (arg == "--blocks")
            blocks = next().getIntValue();
        else if (arg == "--no-verify")
            withVerify = false;
        else if (arg == "-o" || arg == "--output")
            outputPath = next();
        else
        {
            std::cerr << "unknown argument " << arg << "\n" << usage;
            return 2;
        }
    }

    // The model must equal the id of one of the known device definitions.
    const auto models = makeDeviceDefinitions();
    const bool knownModel =
        std::any_of (models.begin(), models.end(), [&] (const DeviceDefinition& d) { return d.id == model; });

    // The equality is true when both --messages and --blocks were given or neither was, so exactly
    // one source is required. The 16 limit counts UTF-8 bytes, not characters. Usage errors exit
    // with 2; read and write failures exit with 1.
    if (!knownModel || version.isEmpty() || outputPath.isEmpty() || (messagesPath.isEmpty() == (blocks < 0)) ||
        version.getNumBytesAsUTF8() > 16)
    {
        std::cerr << usage;
        return 2;
    }

    std::vector<juce::MidiMessage> messages;

    if (messagesPath.isNotEmpty())
    {
        // Relative paths are resolved against the working directory, as is the output path.
        if (!readMessages (juce::File::getCurrentWorkingDirectory().getChildFile (messagesPath), messages))
        {
            std::cerr << "cannot read SysEx messages from " << messagesPath << "\n";
            return 1;
        }
    }
    else
    {
        messages = hvndemofirmware::makeImageMessages (version, blocks, withVerify);
    }

    const auto file = hvnfirmware::buildFile (model, version, hvnfirmware::payloadOf (messages));
    const auto target = juce::File::getCurrentWorkingDirectory().getChildFile (outputPath);
    // The image is written to a temporary file first and only then moved over the target, so a
    // failed write leaves any existing file intact.
    juce::TemporaryFile temp (target);

    if (!temp.getFile().replaceWithData (file.getData(), file.getSize()) || !temp.overwriteTargetFileWithTemporary())
    {
        std::cerr << "cannot write " << outputPath << "\n";
        return 1;
    }

    // The summary goes to stderr; stdout carries only the help text.
    std::cerr << "wrote " << target.getFullPathName() << ": " << (int) messages.size() << " messages\n";
    return 0;
}
