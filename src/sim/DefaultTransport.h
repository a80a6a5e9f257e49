#pragma once

#include "device/MidiTransport.h"

#include <memory>
#include <vector>

class VirtualMidiBus;
class SimulatedUnit;

// One entry of HVN_SIMULATED_UNITS: "model[:option[:option...]]" with the options
// "dfu" (starts in update mode), "fw=VERSION", "noreply", "maxevent=BYTES" (the link drops every
// event longer than BYTES on its way to the unit, as the kernel does), "replydelay=MS" (the
// unit's status replies arrive MS milliseconds late), "late=MS" (every answer leaves MS ms after
// its request came in), "drop=N" (every Nth table request is lost), "intake=BYTES" (the unit takes
// in BYTES per millisecond) and "buffer=BYTES" (what it has not taken in yet waits in an input buffer
// of BYTES; what does not fit is lost).
struct SimulatedUnitEntry
{
    juce::String model;
    juce::String firmwareVersion = "1.0.0";
    bool updateMode = false;
    bool noReply = false;
    int maxEventBytes = 0;
    int replyDelayMs = 0;
    int answerDelayMs = 0;
    int dropEvery = 0;
    int intakeBytesPerMs = 0;
    int bufferBytes = 0;
};

// Parses a comma-separated list; entries that cannot be understood are reported in `problems`
// (one text each) and skipped.
std::vector<SimulatedUnitEntry> parseSimulatedUnits (const juce::String& text, juce::StringArray* problems = nullptr);

// A VirtualMidiBus together with the simulated units plugged into it.
class SimulatedEnvironment : public MidiTransport
{
public:
    // `stateFolder`, when not empty, keeps each unit's memory in "<model>-<n>.xml" (n counts the
    // units of that model in the list, from 1), so that it survives between runs.
    SimulatedEnvironment (const std::vector<SimulatedUnitEntry>& entries, const juce::File& stateFolder);
    ~SimulatedEnvironment() override;

    VirtualMidiBus& getBus() { return *bus; }
    const std::vector<std::unique_ptr<SimulatedUnit>>& getUnits() const { return units; }

    juce::Array<juce::MidiDeviceInfo> getAvailableInputs() override;
    juce::Array<juce::MidiDeviceInfo> getAvailableOutputs() override;
    std::unique_ptr<MidiInputPort> openInput (const juce::String& identifier,
                                              juce::MidiInputCallback* callback) override;
    std::unique_ptr<MidiOutputPort> openOutput (const juce::String& identifier) override;
    juce::String getPortPath (const juce::String& inputIdentifier) override;

private:
    std::unique_ptr<VirtualMidiBus> bus;
    std::vector<std::unique_ptr<SimulatedUnit>> units;
};

// The transport the program and the CLI use: simulated units when the environment variable
// HVN_SIMULATED_UNITS is set (memory kept under HVN_SIMULATED_STATE when that is set), JUCE's
// ALSA MIDI otherwise.
std::unique_ptr<MidiTransport> makeDefaultTransport();
