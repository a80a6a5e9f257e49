#pragma once

#include "device/SysExPacing.h"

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

    // False when the message, or the part of a paced SysEx frame sent before returning, did not go
    // out. A long frame's tail goes out later, off the caller's thread (see isSending).
    virtual bool sendMessageNow (const juce::MidiMessage& message) = 0;

    // Bytes per second at which a SysEx frame's events go out after its burst, and the burst: how
    // many of its first bytes go out at once. Both apply to frames sent from then on.
    virtual void setPace (int /*bytesPerSecond*/) {}
    virtual int getPace() const { return 0; }
    virtual void setBurst (int /*bytes*/) {}

    // Part of a frame still waits to go out.
    virtual bool isSending() const { return false; }
    // The frame sent last did not go out whole (its tail failed after sendMessageNow returned).
    virtual bool lastFrameFailed() const { return false; }
    // The port the output was opened on no longer exists; nothing more will go out.
    virtual bool isGone() const { return false; }
};

// An output that sends every message through a hvnpacing::PacedSender: SysEx frames as small paced
// events, anything else as one event. The real ALSA output and the simulated bus share it.
class PacedOutputPort : public MidiOutputPort
{
public:
    explicit PacedOutputPort (hvnpacing::PacedSender::Writer writer, hvnpacing::PacedSender::Clock clock = {},
                              hvnpacing::PacedSender::Prober prober = {});

    bool sendMessageNow (const juce::MidiMessage& message) override;
    void setPace (int bytesPerSecond) override { sender.setPace (bytesPerSecond); }
    int getPace() const override { return sender.getPace(); }
    void setBurst (int bytes) override { sender.setBurst (bytes); }
    bool isSending() const override { return sender.isSending(); }
    bool lastFrameFailed() const override { return sender.lastFrameFailed(); }
    bool isGone() const override { return sender.isGone(); }

    // On a given clock: sends what is due by now (see PacedSender).
    void catchUp() { sender.catchUp(); }

private:
    hvnpacing::PacedSender sender;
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

    // Where the unit behind an input is plugged in: its USB port path ("usb-0000:00:14.0-2"),
    // which stays the same when it is re-plugged into the same socket or restarts in update mode.
    // Empty when the transport can't tell.
    virtual juce::String getPortPath (const juce::String& /*inputIdentifier*/) { return {}; }
};

// The real thing on Linux: the ALSA sequencer. Ports are listed and inputs opened through JUCE's
// MidiInput; outputs are the program's own (AlsaSeqOutput.cpp), which paces large SysEx frames.
// Without a sequencer it lists no ports and opens nothing.
class AlsaMidiTransport : public MidiTransport
{
public:
    AlsaMidiTransport();

    juce::Array<juce::MidiDeviceInfo> getAvailableInputs() override;
    juce::Array<juce::MidiDeviceInfo> getAvailableOutputs() override;
    std::unique_ptr<MidiInputPort> openInput (const juce::String& identifier,
                                              juce::MidiInputCallback* callback) override;
    std::unique_ptr<MidiOutputPort> openOutput (const juce::String& identifier) override;
    juce::String getPortPath (const juce::String& inputIdentifier) override;
};

// The USB port path in an ALSA card's long name ("Maker Zephra at usb-0000:00:14.0-2, full
// speed" gives "usb-0000:00:14.0-2"); empty when the card is not a USB one.
juce::String usbPathFromCardName (const juce::String& longName);

// Wraps another transport and reports every SysEx frame that passes: `outgoing` true for host to
// unit. The observer is called on a thread of its own, in the order the frames passed, so that
// however slowly it writes, the link keeps its pace; it has seen every frame once the transport and
// the ports opened on it are gone.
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
    juce::String getPortPath (const juce::String& inputIdentifier) override
    {
        return inner->getPortPath (inputIdentifier);
    }

private:
    class TraceQueue;

    std::shared_ptr<MidiTransport> inner;
    std::shared_ptr<TraceQueue> queue;
    Observer observer; // queues the frame
};

// The frame as the CLI's --trace prints it: upper-case hex pairs separated by single spaces.
juce::String toHexFrame (const juce::MidiMessage& message);

// An output on the ALSA sequencer port "client-port" (the identifier JUCE lists), or null when the
// sequencer or the port cannot be reached (AlsaSeqOutput.cpp).
std::unique_ptr<MidiOutputPort> openAlsaSeqOutput (const juce::String& identifier);
