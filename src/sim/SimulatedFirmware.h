#pragma once

#include <juce_audio_basics/juce_audio_basics.h>

#include <vector>

// The firmware image format the simulated units understand (the real image is the units' own business): data blocks
// (0x7E) whose payload is a 2-byte block number and image bytes, then a verify message (0x7F) whose
// payload is the version text (16 bytes, zero-padded) and the word checksum of every block payload
// (4 bytes, most significant first). A simulated unit flashed with it reports that version.
namespace hvnsimfirmware
{
std::vector<juce::MidiMessage> makeImageMessages (const juce::String& version, int blockCount, bool withVerify = true,
                                                  int bytesPerBlock = 64);
}
