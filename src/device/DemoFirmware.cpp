/*
 * Builds a demo firmware image as a list of messages: blockCount data-block requests, each holding
 * a block number and bytesPerBlock bytes from a fixed-seed random sequence, then optionally one
 * verify request. The image bytes are collected alongside, so that the checksum in the verify
 * request covers exactly what was sent.
 */
#include "device/DemoFirmware.h"

#include "device/SysEx.h"

namespace hvndemofirmware
{
std::vector<juce::MidiMessage> makeImageMessages (const juce::String& version, int blockCount, bool withVerify,
                                                  int bytesPerBlock)
{
    std::vector<juce::MidiMessage> messages;
    hvnsysex::Bytes image;
    juce::Random random (0x48564E); // the same image for the same arguments

    for (int block = 0; block < blockCount; ++block)
    {
        // The block number goes high byte first, so block 300 gives 0x01, 0x2C.
        hvnsysex::Bytes payload{ (juce::uint8) (block >> 8), (juce::uint8) (block & 0xFF) };

        for (int i = 0; i < bytesPerBlock; ++i)
            payload.push_back ((juce::uint8) random.nextInt (256));

        image.insert (image.end(), payload.begin(), payload.end());
        messages.push_back (hvnsysex::buildRequest (hvnsysex::dataBlock, payload));
    }

    if (withVerify)
    {
        hvnsysex::Bytes payload (16, 0);
        const auto text = version.toStdString();

        // A version longer than 16 bytes is cut; a shorter one leaves the remaining bytes zero.
        for (size_t i = 0; i < text.size() && i < 16; ++i)
            payload[i] = (juce::uint8) text[i];

        hvnsysex::appendBigEndian32 (payload, hvnsysex::crc32Words (image));
        messages.push_back (hvnsysex::buildRequest (hvnsysex::verify, payload));
    }

    return messages;
}
} // namespace hvndemofirmware
