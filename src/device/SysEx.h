#pragma once

#include "device/MidiTransport.h"

#include <juce_audio_devices/juce_audio_devices.h>
#include <juce_events/juce_events.h>

#include <atomic>
#include <functional>
#include <memory>
#include <vector>

// The unit protocol's frame layout, nibble packing, command codes and word checksum.
namespace hvnsysex
{
using Bytes = std::vector<juce::uint8>;

constexpr juce::uint8 magic[3] = { 0x48, 0x56, 0x4E }; // "HVN"
constexpr juce::uint8 protocolHigh = 0x00;
constexpr juce::uint8 protocolLow = 0x02;

constexpr int commandIndex = 5; // in data terms (frame without F0 and F7)
constexpr int statusIndex = 6;
constexpr int payloadIndex = 7;
constexpr int minReplyDataSize = 7;

enum Command : juce::uint8
{
    identify = 0x6F,
    putTable = 0x70,
    getTableChunk = 0x71,
    setBankLayout = 0x72,
    getWavetableStatus = 0x73,
    putPreviewTable = 0x74,
    previewOnOff = 0x75,
    getControls = 0x76,
    getSettings = 0x77,
    putSettings = 0x78,
    enterUpdateMode = 0x7A,
    status = 0x7A,
    erase = 0x7C,
    restart = 0x7D,
    dataBlock = 0x7E,
    verify = 0x7F
};

enum Status : juce::uint8
{
    accepted = 0,
    tryAgain = 1
};

// F0, "HVN", 00 02, command, 00, the payload as nibbles (high first), F7.
juce::MidiMessage buildRequest (juce::uint8 command, const Bytes& payload = {});

// A unit's reply frame: "HVN", the two reply-code bytes, command, status, payload nibbles.
juce::MidiMessage buildReply (juce::uint8 command, juce::uint8 statusByte, const Bytes& payload = {},
                              juce::uint8 codeHigh = 0, juce::uint8 codeLow = 0);

// Two bytes per payload byte; a trailing odd byte is ignored.
Bytes packNibbles (const Bytes& payload);
Bytes unpackNibbles (const juce::uint8* nibbles, size_t count);

// The SysEx data bytes of a message (without F0 and F7); empty for anything else.
Bytes dataOf (const juce::MidiMessage& message);

// True when the message is a SysEx frame with the "HVN" magic and at least 7 data bytes.
bool isHvnFrame (const juce::MidiMessage& message);

// CRC-32, polynomial 0x04C11DB7, MSB first, initial 0, no inversion, over little-endian 32-bit words.
juce::uint32 crc32Words (const juce::uint8* data, size_t size);
inline juce::uint32 crc32Words (const Bytes& data)
{
    return crc32Words (data.data(), data.size());
}

// A checksum as payloads carry it: four bytes, most significant first.
void appendBigEndian32 (Bytes& out, juce::uint32 value);
juce::uint32 readBigEndian32 (const juce::uint8* bytes);
} // namespace hvnsysex

// The MIDI input callback that filters a unit's replies on the MIDI input thread and hands them to
// the message thread. Never delete one inside its own callback: hand it to callAsync.
class SysExAckReceiver : public juce::MidiInputCallback, private juce::Timer
{
public:
    struct ReplyFilter
    {
        juce::uint8 expectCommand = hvnsysex::status;
        juce::uint8 expectStatus = 0;
        bool anyStatus = false;
        bool acceptAll = false;
        juce::uint8 replyCode[2] = { 0, 0 };
        bool matchCode = false;
        int expectedReplies = 0; // disarm after this many accepted replies; <= 0: never
        int timeoutMs = 0;       // <= 0: none
    };

    using ReplyCallback = std::function<void (const juce::uint8* code, juce::uint8 status, int index)>;
    using DataCallback = std::function<void (const hvnsysex::Bytes& reply)>;

    SysExAckReceiver (MidiTransport& transport, ReplyFilter filter, ReplyCallback onReply,
                      std::function<void()> onTimeout);
    ~SysExAckReceiver() override;

    // Set before open() and never changed while armed; receives data[5] .. the last data byte.
    DataCallback onData;

    bool open (const juce::String& inputIdentifier);
    bool isArmed() const { return armed.load(); }

    // Disarms at once (compare-and-swap) and closes the input: nothing posted so far is delivered.
    void disarm();

    // Disarms the receiver and deletes it after the current callback has returned, since this may
    // run inside one of the receiver's own callbacks.
    static void disposeAsync (std::unique_ptr<SysExAckReceiver> receiver);
    int getReplyCount() const { return replyCount.load(); }

    // Applied on the MIDI input thread to every incoming message.
    static bool passesFilter (const ReplyFilter& filter, const juce::MidiMessage& message);

    void handleIncomingMidiMessage (juce::MidiInput* source, const juce::MidiMessage& message) override;
    void handlePartialSysexMessage (juce::MidiInput*, const juce::uint8*, int, double) override {}

private:
    void timerCallback() override;
    void deliver (const juce::uint8* code, juce::uint8 status, int index, const hvnsysex::Bytes& bytes);
    void closeInput();

    MidiTransport& transport;
    const ReplyFilter filter;
    ReplyCallback onReply;
    std::function<void()> onTimeout;
    std::atomic<bool> armed{ false };
    std::atomic<int> replyCount{ 0 };
    std::shared_ptr<std::atomic<bool>> gone;
    std::unique_ptr<MidiInputPort> input;

    JUCE_DECLARE_NON_COPYABLE (SysExAckReceiver)
};
