#pragma once

#include "device/SysExPacing.h"

#include <juce_audio_basics/juce_audio_basics.h>
#include <juce_core/juce_core.h>

#include <array>
#include <vector>

// The firmware file container ".hvnfw": a 96-byte header, an encrypted payload of SysEx
// messages and an HMAC-SHA-256 tag.
struct FirmwareImage
{
    enum Status
    {
        valid = 0,
        unreadable = 1,
        notFirmware = 2,
        unsupportedVersion = 3,
        damaged = 4
    };

    Status status = unreadable;
    juce::String model;   // filled only when status is valid
    juce::String version; // filled only when status is valid
    std::vector<juce::MidiMessage> messages;
    juce::String problem; // why an unreadable file can't be read, or why a damaged file's messages cannot be sent
};

FirmwareImage parseFirmwareFile (const juce::File& file);
FirmwareImage parseFirmwareData (const void* data, size_t size);

namespace hvnfirmware
{
using Bytes = std::vector<juce::uint8>;
using Digest = std::array<juce::uint8, 32>;

constexpr size_t headerSize = 96;
constexpr size_t tagSize = 32;
constexpr size_t nonceSize = 16;
constexpr size_t fieldSize = 16; // model and version texts
constexpr int formatVersion = 1;
constexpr juce::int64 maxFileSize = 64 * 1024 * 1024; // larger files are damaged without being read

// The longest stored message, F0 and F7 included, that an update sends. A message that fits the
// kernel's 4,096-byte MIDI output buffer arrives whole however slowly the unit takes it; an update
// never resends a block that went unanswered, so a longer one is not risked on an erased unit.
constexpr int maxMessageSize = hvnpacing::kernelBufferBytes;

Digest sha256 (const void* data, size_t size);
Digest hmacSha256 (const juce::uint8* key, size_t keySize, const void* data, size_t size);

// Compares all 32 bytes, OR-ing the differences, without an early exit.
bool tagsEqual (const juce::uint8* a, const juce::uint8* b);

// key = SHA-256(label ‖ secret ‖ the 16-byte model field as stored).
Digest deriveKey (const juce::uint8* label, const juce::uint8* modelField);

// XORs the data with the keystream SHA-256(key ‖ nonce ‖ k as uint32 LE), k = 0, 1, ...
void applyKeystream (const Digest& encryptionKey, const juce::uint8* nonce, juce::uint8* data, size_t size);

// A complete file around the given plaintext payload (the writer of the firmware packer and the
// tests). A null nonce means a random one.
juce::MemoryBlock buildFile (const juce::String& model, const juce::String& version, const Bytes& payload,
                             const juce::uint8* nonce = nullptr);

// The same with the two 16-byte text fields given as stored (padding included).
juce::MemoryBlock buildFileWithFields (const std::array<juce::uint8, fieldSize>& modelField,
                                       const std::array<juce::uint8, fieldSize>& versionField, const Bytes& payload,
                                       const juce::uint8* nonce = nullptr);

// A text as a zero-padded 16-byte field (longer texts are cut).
std::array<juce::uint8, fieldSize> textField (const juce::String& text);

// The plaintext payload of a list of SysEx messages: their raw bytes, F0 and F7 included, in order.
Bytes payloadOf (const std::vector<juce::MidiMessage>& messages);
} // namespace hvnfirmware
