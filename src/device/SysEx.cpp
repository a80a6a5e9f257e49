/*
 * Builds and parses the unit protocol's SysEx frames and receives a unit's replies. Outgoing data
 * is split into 4-bit nibbles so that every byte stays below 0x80 inside SysEx; checksums are
 * computed over little-endian words and carried big-endian. SysExAckReceiver is opened on an input
 * and screens each message on the MIDI input thread with passesFilter. It posts the accepted ones
 * to the message thread, where deliver calls the callback and disarms after the expected count, or
 * the timer disarms on timeout. The armed flag, swapped by compare-and-swap, decides which of
 * these closes the input, and a shared gone flag keeps late posts off a deleted receiver.
 */
#include "device/SysEx.h"

namespace hvnsysex
{
// Example: 0xA7 becomes 0x0A, 0x07, so the output is exactly twice the size of the input.
Bytes packNibbles (const Bytes& payload)
{
    Bytes out;
    out.reserve (payload.size() * 2);

    for (auto b : payload)
    {
        out.push_back ((juce::uint8) (b >> 4));
        out.push_back ((juce::uint8) (b & 0x0F));
    }

    return out;
}

Bytes unpackNibbles (const juce::uint8* nibbles, size_t count)
{
    Bytes out;
    out.reserve (count / 2);

    // The test i + 1 < count stops before a lone trailing nibble. The high bits of each nibble are
    // masked off, so 0x1A, 0x07 also gives 0xA7.
    for (size_t i = 0; i + 1 < count; i += 2)
        out.push_back ((juce::uint8) (((nibbles[i] & 0x0F) << 4) | (nibbles[i + 1] & 0x0F)));

    return out;
}

static juce::MidiMessage buildFrame (juce::uint8 b3, juce::uint8 b4, juce::uint8 command, juce::uint8 second,
                                     const Bytes& payload)
{
    // Seven data bytes come before the payload: the magic, the two code bytes, the command and the
    // status. createSysExMessage adds F0 and F7 around them, and a 3-byte payload gives 13 data
    // bytes.
    Bytes data{ magic[0], magic[1], magic[2], b3, b4, command, second };
    data.reserve (data.size() + payload.size() * 2);

    for (auto b : payload)
    {
        data.push_back ((juce::uint8) (b >> 4));
        data.push_back ((juce::uint8) (b & 0x0F));
    }

    return juce::MidiMessage::createSysExMessage (data.data(), (int) data.size());
}

juce::MidiMessage buildRequest (juce::uint8 command, const Bytes& payload)
{
    // A request carries the protocol version where a reply carries its reply code, and its status
    // is zero.
    return buildFrame (protocolHigh, protocolLow, command, 0x00, payload);
}

juce::MidiMessage buildReply (juce::uint8 command, juce::uint8 statusByte, const Bytes& payload, juce::uint8 codeHigh,
                              juce::uint8 codeLow)
{
    return buildFrame (codeHigh, codeLow, command, statusByte, payload);
}

Bytes dataOf (const juce::MidiMessage& message)
{
    if (!message.isSysEx())
        return {};

    auto* d = message.getSysExData();
    return Bytes (d, d + message.getSysExDataSize());
}

bool isHvnFrame (const juce::MidiMessage& message)
{
    // Requiring at least 7 data bytes lets passesFilter read up to the status byte at index 6.
    if (!message.isSysEx() || message.getSysExDataSize() < minReplyDataSize)
        return false;

    auto* d = message.getSysExData();
    return d[0] == magic[0] && d[1] == magic[1] && d[2] == magic[2];
}

juce::uint32 crc32Words (const juce::uint8* data, size_t size)
{
    juce::uint32 crc = 0;

    // Only whole words are included: for 10 bytes that is two words, and the last two bytes are
    // ignored.
    for (size_t w = 0; w < size / 4; ++w)
    {
        auto* p = data + w * 4;
        // The bytes 01 00 00 00 form the word 1.
        crc ^= (juce::uint32) p[0] | ((juce::uint32) p[1] << 8) | ((juce::uint32) p[2] << 16) |
               ((juce::uint32) p[3] << 24);

        for (int bit = 0; bit < 32; ++bit)
            crc = (crc & 0x80000000u) != 0 ? (crc << 1) ^ 0x04C11DB7u : crc << 1;
    }

    return crc;
}

void appendBigEndian32 (Bytes& out, juce::uint32 value)
{
    // 0x12345678 is appended as 12 34 56 78; readBigEndian32 reverses this and needs four readable
    // bytes.
    out.push_back ((juce::uint8) (value >> 24));
    out.push_back ((juce::uint8) (value >> 16));
    out.push_back ((juce::uint8) (value >> 8));
    out.push_back ((juce::uint8) value);
}

juce::uint32 readBigEndian32 (const juce::uint8* bytes)
{
    return ((juce::uint32) bytes[0] << 24) | ((juce::uint32) bytes[1] << 16) | ((juce::uint32) bytes[2] << 8) |
           (juce::uint32) bytes[3];
}
} // namespace hvnsysex

SysExAckReceiver::SysExAckReceiver (MidiTransport& t, ReplyFilter f, ReplyCallback reply, std::function<void()> timeout)
    : transport (t), filter (f), onReply (std::move (reply)), onTimeout (std::move (timeout)),
      gone (std::make_shared<std::atomic<bool>> (false))
{
}

SysExAckReceiver::~SysExAckReceiver()
{
    // gone is set first, so any delivery still queued on the message thread returns without
    // touching this object. The posted lambda holds its own reference to the flag.
    gone->store (true);
    armed.store (false);
    stopTimer();
    closeInput();
}

void SysExAckReceiver::closeInput()
{
    if (input != nullptr)
    {
        input->stop();
        input.reset();
    }
}

bool SysExAckReceiver::open (const juce::String& inputIdentifier)
{
    if (armed.load())
        return false;

    // The new input is opened before the old one is closed, so a failed open leaves the receiver
    // as it was.
    auto newInput = transport.openInput (inputIdentifier, this);

    if (newInput == nullptr)
        return false;

    closeInput();
    input = std::move (newInput);
    gone->store (false);
    replyCount.store (0);
    // armed is set before the input starts, so the first reply is not dropped by
    // handleIncomingMidiMessage.
    armed.store (true);
    input->start();

    if (filter.timeoutMs > 0)
        startTimer (filter.timeoutMs);

    return true;
}

void SysExAckReceiver::disarm()
{
    bool expected = true;

    // Only the caller that turns armed from true to false stops the timer and closes the input.
    // deliver and timerCallback race for the same swap.
    if (armed.compare_exchange_strong (expected, false))
    {
        stopTimer();
        closeInput();
    }
}

void SysExAckReceiver::disposeAsync (std::unique_ptr<SysExAckReceiver> receiver)
{
    if (receiver == nullptr)
        return;

    receiver->disarm();
    // Ownership passes to the posted lambda through release, so the object outlives the callback
    // that called this.
    juce::MessageManager::callAsync ([r = receiver.release()] { delete r; });
}

bool SysExAckReceiver::passesFilter (const ReplyFilter& f, const juce::MidiMessage& message)
{
    if (!hvnsysex::isHvnFrame (message))
        return false;

    auto* d = message.getSysExData();

    // The code bytes 3 and 4 are checked before acceptAll, so a code filter still applies to a
    // receiver that accepts everything.
    if (f.matchCode && (d[3] != f.replyCode[0] || d[4] != f.replyCode[1]))
        return false;

    if (f.acceptAll)
        return true;

    if (d[hvnsysex::commandIndex] != f.expectCommand)
        return false;

    return f.anyStatus || d[hvnsysex::statusIndex] == f.expectStatus;
}

void SysExAckReceiver::handleIncomingMidiMessage (juce::MidiInput*, const juce::MidiMessage& message)
{
    // Runs on the MIDI input thread; messages that arrive while the receiver is disarmed are
    // dropped before they are counted.
    if (!armed.load() || !passesFilter (filter, message))
        return;

    // fetch_add gives each accepted reply its own index, starting at 0, even when replies race.
    const int index = replyCount.fetch_add (1);
    auto* d = message.getSysExData();
    const int size = message.getSysExDataSize();

    hvnsysex::Bytes bytes;

    // Bytes are copied only when onData is set, because the message is not kept past this call.
    if (onData)
        bytes.assign (d + hvnsysex::commandIndex, d + size);

    const juce::uint8 code[2] = { d[3], d[4] };
    const juce::uint8 statusByte = d[hvnsysex::statusIndex];

    // Everything is captured by value, and the copied gone pointer keeps the flag alive after the
    // receiver is deleted.
    juce::MessageManager::callAsync (
        [self = this, goneFlag = gone, c0 = code[0], c1 = code[1], statusByte, index, bytes = std::move (bytes)]
        {
            if (goneFlag->load())
                return;

            const juce::uint8 c[2] = { c0, c1 };
            self->deliver (c, statusByte, index, bytes);
        });
}

void SysExAckReceiver::deliver (const juce::uint8* code, juce::uint8 statusByte, int index,
                                const hvnsysex::Bytes& bytes)
{
    // Replies posted before a disarm or a timeout are dropped here.
    if (!armed.load())
        return;

    // onData takes precedence: onReply is not called when both are set.
    if (onData)
        onData (bytes);
    else if (onReply)
        onReply (code, statusByte, index);

    // The callback may have disposed of this receiver through callAsync, which runs later, so
    // the object is still alive here.
    if (filter.expectedReplies >= 1 && index + 1 >= filter.expectedReplies)
    {
        // With expectedReplies set to 3, the reply with index 2 is delivered first, and then it
        // disarms the receiver.
        bool expected = true;

        if (armed.compare_exchange_strong (expected, false))
        {
            stopTimer();
            closeInput();
        }
    }
}

void SysExAckReceiver::timerCallback()
{
    bool expected = true;

    // onTimeout runs only if the receiver is still armed; it is skipped when a reply or a disarm
    // got there first.
    if (armed.compare_exchange_strong (expected, false))
    {
        closeInput();

        if (onTimeout)
            onTimeout();
    }
}
