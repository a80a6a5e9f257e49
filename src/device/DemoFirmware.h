#pragma once

#include <juce_audio_basics/juce_audio_basics.h>

#include <vector>

// A demo firmware image: the layout the simulated units understand and the firmware packer writes
// for them (a real image is the units' own business). It lives beside the device link so that the
// packer needs nothing of the simulator. Data blocks (0x7E) whose payload is a 2-byte block number and image bytes,
// then a verify message (0x7F) whose payload is the version text (16 bytes, zero-padded) and the word checksum of every
// block payload (4 bytes, most significant first). A simulated unit flashed with it reports that version.
namespace hvndemofirmware
{
std::vector<juce::MidiMessage> makeImageMessages (const juce::String& version, int blockCount, bool withVerify = true,
                                                  int bytesPerBlock = 64);
}
