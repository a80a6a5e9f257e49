#pragma once

#include <juce_audio_devices/juce_audio_devices.h>

#include <functional>
#include <memory>

// The device link reaches MIDI only through this interface, so that simulated units on an
// in-process bus can stand in for ALSA (tests, the CLI and the program's simulated mode).

class MidiInputPort
{
public:
    virtual ~MidiInputPort() = default;
    virtual void start() = 0;
    // After stop() returns, the callback given when the port was opened is no longer called.
    virtual void stop() = 0;
};

class MidiOutputPort
{
public:
    virtual ~MidiOutputPort() = default;
    virtual void sendMessageNow (const juce::MidiMessage& message) = 0;
};

class MidiTransport
{
public:
    virtual ~MidiTransport() = default;

    virtual juce::Array<juce::MidiDeviceInfo> getAvailableInputs() = 0;
    virtual juce::Array<juce::MidiDeviceInfo> getAvailableOutputs() = 0;

    // The callback runs on a MIDI input thread (never the message thread); it receives
    // a null MidiInput pointer when the port is not a JUCE one. Null when the port cannot be opened.
    virtual std::unique_ptr<MidiInputPort> openInput (const juce::String& identifier,
                                                      juce::MidiInputCallback* callback) = 0;
    virtual std::unique_ptr<MidiOutputPort> openOutput (const juce::String& identifier) = 0;
};

// The real thing: JUCE's MidiInput and MidiOutput (the ALSA sequencer on Linux).
// Without a sequencer it lists no ports and opens nothing.
class JuceMidiTransport : public MidiTransport
{
public:
    JuceMidiTransport();

    juce::Array<juce::MidiDeviceInfo> getAvailableInputs() override;
    juce::Array<juce::MidiDeviceInfo> getAvailableOutputs() override;
    std::unique_ptr<MidiInputPort> openInput (const juce::String& identifier,
                                              juce::MidiInputCallback* callback) override;
    std::unique_ptr<MidiOutputPort> openOutput (const juce::String& identifier) override;
};

// Wraps another transport and reports every SysEx frame that passes: `outgoing` true for host to
// unit. The observer may be called on the MIDI input thread.
class TracingMidiTransport : public MidiTransport
{
public:
    using Observer = std::function<void (bool outgoing, const juce::MidiMessage&)>;

    TracingMidiTransport (std::shared_ptr<MidiTransport> inner, Observer observer);
    ~TracingMidiTransport() override;

    juce::Array<juce::MidiDeviceInfo> getAvailableInputs() override;
    juce::Array<juce::MidiDeviceInfo> getAvailableOutputs() override;
    std::unique_ptr<MidiInputPort> openInput (const juce::String& identifier,
                                              juce::MidiInputCallback* callback) override;
    std::unique_ptr<MidiOutputPort> openOutput (const juce::String& identifier) override;

private:
    std::shared_ptr<MidiTransport> inner;
    Observer observer;
};

// The frame as the CLI's --trace prints it: upper-case hex pairs separated by single spaces.
juce::String toHexFrame (const juce::MidiMessage& message);
