/*
 * Turns the HVN_SIMULATED_UNITS text into simulated units on a virtual MIDI bus, or falls back to
 * the ALSA transport when that variable is absent. makeDefaultTransport reads the environment and
 * parseSimulatedUnits turns the comma list into entries. SimulatedEnvironment then builds one
 * SimulatedUnit per entry, puts the entry's link faults on both of its identifiers, and forwards
 * every port query and open to the bus. The environment owns the bus and the units, and the units
 * must be destroyed before the bus.
 */
#include "sim/DefaultTransport.h"

#include "device/DeviceDefinition.h"
#include "sim/SimulatedUnit.h"
#include "sim/VirtualMidiBus.h"

#include <cstdlib>
#include <iostream>

namespace
{
// Accepts only plain decimal digits, at most seven of them, so getIntValue cannot overflow an int;
// signs, spaces and empty text fail. For example "250" passes the range 0..60000, while "-5" and
// "" fail.
bool isCount (const juce::String& text, int low, int high)
{
    if (text.isEmpty() || text.length() > 7 || !text.containsOnly ("0123456789"))
        return false;

    const int value = text.getIntValue();
    return value >= low && value <= high;
}
} // namespace

// Splits on commas, then each item on colons: the first part names the model, compared lowercased,
// and the rest are options. Empty items, as from "zephra,,ulmira" or a trailing comma, are skipped
// without a report.
std::vector<SimulatedUnitEntry> parseSimulatedUnits (const juce::String& text, juce::StringArray* problems)
{
    std::vector<SimulatedUnitEntry> entries;
    const auto models = makeDeviceDefinitions();

    for (auto item : juce::StringArray::fromTokens (text, ",", ""))
    {
        item = item.trim();

        if (item.isEmpty())
            continue;

        auto parts = juce::StringArray::fromTokens (item, ":", "");
        SimulatedUnitEntry entry;
        entry.model = parts[0].trim().toLowerCase();

        const bool known =
            std::any_of (models.begin(), models.end(), [&] (const DeviceDefinition& d) { return d.id == entry.model; });

        if (!known)
        {
            if (problems != nullptr)
                problems->add ("unknown unit model \"" + parts[0].trim() + "\"");
            continue;
        }

        // One bad option discards the whole entry, yet the loop goes on so that every bad option
        // in it is reported. For "zephra:dfu:speed=9" the problem list gets "speed=9" and no unit
        // is made.
        bool ok = true;

        for (int i = 1; i < parts.size(); ++i)
        {
            const auto option = parts[i].trim();

            // Options match without regard to case. A numeric option whose value fails isCount,
            // such as "late=abc" or "drop=0", falls through to the last branch and counts as
            // unknown. "fw=" is cut to 16 characters, the room identifyPayload gives the version.
            // A repeated option keeps its last value.
            if (option.equalsIgnoreCase ("dfu"))
                entry.updateMode = true;
            else if (option.equalsIgnoreCase ("noreply"))
                entry.noReply = true;
            else if (option.startsWithIgnoreCase ("fw=") && option.length() > 3)
                entry.firmwareVersion = option.substring (3).substring (0, 16);
            else if (option.startsWithIgnoreCase ("maxevent=") && isCount (option.substring (9), 1, 1 << 20))
                entry.maxEventBytes = option.substring (9).getIntValue();
            else if (option.startsWithIgnoreCase ("replydelay=") && isCount (option.substring (11), 0, 60000))
                entry.replyDelayMs = option.substring (11).getIntValue();
            else if (option.startsWithIgnoreCase ("late=") && isCount (option.substring (5), 0, 60000))
                entry.answerDelayMs = option.substring (5).getIntValue();
            else if (option.startsWithIgnoreCase ("drop=") && isCount (option.substring (5), 1, 1000000))
                entry.dropEvery = option.substring (5).getIntValue();
            else if (option.startsWithIgnoreCase ("intake=") && isCount (option.substring (7), 1, 1 << 20))
                entry.intakeBytesPerMs = option.substring (7).getIntValue();
            else if (option.startsWithIgnoreCase ("buffer=") && isCount (option.substring (7), 1, 1 << 24))
                entry.bufferBytes = option.substring (7).getIntValue();
            else
            {
                if (problems != nullptr)
                    problems->add ("unknown option \"" + option + "\" in \"" + item + "\"");
                ok = false;
            }
        }

        if (ok)
            entries.push_back (entry);
    }

    return entries;
}

SimulatedEnvironment::SimulatedEnvironment (const std::vector<SimulatedUnitEntry>& entries,
                                            const juce::File& stateFolder)
    : bus (std::make_unique<VirtualMidiBus>())
{
    // perModel counts units per model for the state file names, while number counts all units for
    // the bus identifiers. For the list zephra, ulmira, zephra the units get numbers 1, 2, 3 and
    // files zephra-1.xml, ulmira-1.xml and zephra-2.xml.
    std::map<juce::String, int> perModel;
    int number = 1;

    for (const auto& entry : entries)
    {
        const int ordinal = ++perModel[entry.model];

        SimulatedUnit::Options options;
        options.model = entry.model;
        options.firmwareVersion = entry.firmwareVersion;
        options.updateMode = entry.updateMode;
        options.noReply = entry.noReply;
        options.portNumber = 1;
        options.statusReplyDelayMs = entry.replyDelayMs;
        options.answerDelayMs = entry.answerDelayMs;
        options.dropEvery = entry.dropEvery;

        // A default-constructed File means no state folder, so the unit keeps its memory only
        // while it runs.
        if (stateFolder != juce::File())
            options.stateFile = stateFolder.getChildFile (entry.model + "-" + juce::String (ordinal) + ".xml");

        units.push_back (std::make_unique<SimulatedUnit> (*bus, number++, options));

        // Link faults go on both identifiers so they hold in normal and update mode alike; an
        // entry without any of these three options leaves its links untouched.
        if (entry.maxEventBytes > 0 || entry.intakeBytesPerMs > 0 || entry.bufferBytes > 0)
        {
            VirtualMidiBus::LinkFaults faults;
            faults.maxEventBytes = entry.maxEventBytes;
            // A buffer alone fills only when the unit is slower than the link: it takes 3 bytes/ms then,
            // a classic MIDI cable's speed.
            faults.intakeBytesPerMs =
                entry.intakeBytesPerMs > 0 ? entry.intakeBytesPerMs : (entry.bufferBytes > 0 ? 3 : 0);
            faults.bufferBytes = entry.bufferBytes;
            bus->setLinkFaults (units.back()->getNormalIdentifier(), faults);
            bus->setLinkFaults (units.back()->getUpdateIdentifier(), faults);
        }
    }
}

SimulatedEnvironment::~SimulatedEnvironment()
{
    // Units go first because each holds a reference to the bus and its destructor still calls into
    // it.
    units.clear();
    bus.reset();
}

juce::Array<juce::MidiDeviceInfo> SimulatedEnvironment::getAvailableInputs()
{
    // Every port lookup and open is answered by the bus, where the units listed their ports.
    return bus->getAvailableInputs();
}

juce::Array<juce::MidiDeviceInfo> SimulatedEnvironment::getAvailableOutputs()
{
    return bus->getAvailableOutputs();
}

std::unique_ptr<MidiInputPort> SimulatedEnvironment::openInput (const juce::String& identifier,
                                                                juce::MidiInputCallback* callback)
{
    return bus->openInput (identifier, callback);
}

std::unique_ptr<MidiOutputPort> SimulatedEnvironment::openOutput (const juce::String& identifier)
{
    return bus->openOutput (identifier);
}

juce::String SimulatedEnvironment::getPortPath (const juce::String& inputIdentifier)
{
    return bus->getPortPath (inputIdentifier);
}

std::unique_ptr<MidiTransport> makeDefaultTransport()
{
    // Set, even to nothing, means simulated: an empty list is a machine without units.
    const char* list = std::getenv ("HVN_SIMULATED_UNITS");

    if (list == nullptr)
        return std::make_unique<AlsaMidiTransport>();

    const auto units = juce::String::fromUTF8 (list);

    juce::StringArray problems;
    // Bad entries are reported on stderr and left out; the valid ones still become units.
    auto entries = parseSimulatedUnits (units, &problems);

    for (auto& p : problems)
        std::cerr << "HVN_SIMULATED_UNITS: " << p << std::endl;

    const auto stateDir = juce::SystemStats::getEnvironmentVariable ("HVN_SIMULATED_STATE", {});
    juce::File stateFolder;

    // The folder is resolved against the current working directory; an empty or unset
    // HVN_SIMULATED_STATE leaves it empty.
    if (stateDir.isNotEmpty())
        stateFolder = juce::File::getCurrentWorkingDirectory().getChildFile (stateDir);

    return std::make_unique<SimulatedEnvironment> (entries, stateFolder);
}
