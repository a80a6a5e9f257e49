#include "cli/CliCommands.h"
#include "io/Utf8Text.h"
#include "settings/AppInfo.h"
#include "sim/DefaultTransport.h"

#include <juce_events/juce_events.h>

#include <cstring>
#include <iostream>

using namespace hvncli;

namespace
{
// Far more units than one computer has plugged in.
constexpr int maxUnitNumber = 128;

const char* globalUsage =
    "usage: halvane-cli [--trace] [--unit N] COMMAND [ARGUMENTS] [--help]\n"
    "       halvane-cli --version\n"
    "\n"
    "Global options:\n"
    "  --trace    print every SysEx frame on standard error (\"> \" to the unit, \"< \" from it)\n"
    "  --unit N   the unit to act on, 1-based, in slot order within a model, models in the\n"
    "             order Ulmira, Zephra, Quorin (default 1)\n"
    "  --help     this text, or a command's own help after the command\n"
    "  --version  the program's version, as the desktop program's About box shows it\n"
    "\n"
    "Output: one JSON object on standard output; progress and errors on standard error.\n"
    "Exit status: 0 success, 1 the device or a file says no, 2 bad usage.\n"
    "Set HVN_SIMULATED_UNITS (e.g. \"zephra,ulmira:dfu,quorin:fw=1.2.0\") to use simulated units.\n"
    "\n"
    "Commands:\n";

void printUsage (std::ostream& out)
{
    out << globalUsage;

    for (auto& c : getCommands())
        out << "  " << juce::String (c.name).paddedRight (' ', 16) << c.summary << "\n";
}

// The arguments after the program's name, decoded as UTF-8 once, here. An argument that is not
// UTF-8 can name no file the program could open or write, so it is refused rather than read in
// another encoding (which would name another file).
bool decodeArguments (int argc, char** argv, juce::StringArray& arguments)
{
    for (int i = 1; i < argc; ++i)
    {
        const auto length = std::strlen (argv[i]);
        juce::String arg;

        if (!decodeUtf8 (argv[i], length, arg))
        {
            printError ("Argument " + juce::String (i) + " is not valid UTF-8: \"" + bytesForMessage (argv[i], length) +
                        "\". Use a name in UTF-8, the encoding of file names here.");
            return false;
        }

        arguments.add (arg);
    }

    return true;
}

// Returns exitOk when the options are usable, exitUsage otherwise (with a message).
int parseOptions (const juce::StringArray& argv, Options& options)
{
    const int argc = argv.size();

    for (int i = 0; i < argc; ++i)
    {
        const auto arg = argv[i];

        if (arg == "--trace")
        {
            options.trace = true;
        }
        else if (arg == "--help" || arg == "-h")
        {
            options.help = true;
        }
        else if (arg == "--version" && options.command.isEmpty())
        {
            options.version = true;
        }
        else if (arg == "--unit" || arg.startsWith ("--unit="))
        {
            juce::String value;

            if (arg == "--unit")
            {
                if (i + 1 >= argc)
                {
                    printError ("--unit needs a number");
                    return exitUsage;
                }

                value = argv[++i];
            }
            else
            {
                value = arg.fromFirstOccurrenceOf ("=", false, false);
            }

            // Digits only and few of them, so that no number wraps around to another unit.
            if (value.isEmpty() || value.length() > 3 || !value.containsOnly ("0123456789") ||
                value.getIntValue() < 1 || value.getIntValue() > maxUnitNumber)
            {
                printError ("--unit needs a whole number from 1 to " + juce::String (maxUnitNumber) + ", not \"" +
                            value + "\"");
                return exitUsage;
            }

            options.unit = value.getIntValue();
        }
        // Unknown options after the command are the command's own (e.g. --out); it checks them.
        else if (arg.startsWith ("--") && options.command.isEmpty())
        {
            printError ("unknown option " + arg);
            return exitUsage;
        }
        else if (options.command.isEmpty())
        {
            options.command = arg;
        }
        else
        {
            options.arguments.add (arg);
        }
    }

    return exitOk;
}
} // namespace

int main (int argc, char** argv)
{
    juce::ScopedJuceInitialiser_GUI juceInit;

    Options options;
    // Simulated units when HVN_SIMULATED_UNITS is set, the ALSA sequencer otherwise; made only by
    // the commands that talk to units.
    options.makeTransport = [] { return std::shared_ptr<MidiTransport> (makeDefaultTransport()); };

    juce::StringArray arguments;

    if (!decodeArguments (argc, argv, arguments))
        return exitUsage;

    if (parseOptions (arguments, options) != exitOk)
    {
        printUsage (std::cerr);
        return exitUsage;
    }

    if (options.version && options.command.isEmpty() && !options.help)
    {
        std::cout << "halvane-cli " << AppInfo::version << "\n";
        return exitOk;
    }

    if (options.command.isEmpty() || options.command == "help")
    {
        if (options.help || options.command == "help")
        {
            printUsage (std::cout);
            return exitOk;
        }

        printUsage (std::cerr);
        return exitUsage;
    }

    for (auto& c : getCommands())
    {
        if (options.command == c.name)
        {
            if (options.help)
            {
                std::cout << c.help;
                return exitOk;
            }

            return c.run (options);
        }
    }

    printError ("unknown command \"" + options.command + "\"");
    printUsage (std::cerr);
    return exitUsage;
}
