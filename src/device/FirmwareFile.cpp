/*
 * Writes and reads the firmware container. buildFileWithFields lays out the header, encrypts the
 * payload with a SHA-256 counter keystream and appends an HMAC-SHA-256 tag over header and
 * ciphertext. parseFirmwareData checks the same parts in reverse order and splits the decrypted
 * payload into SysEx messages. Both keys come from deriveKey over a label, the secret and the
 * stored model field, so altering a file's model bytes breaks its tag.
 */
#include "device/FirmwareFile.h"

#include "device/FirmwareKeys.h"
#include "io/SafeFile.h"

#include <juce_cryptography/juce_cryptography.h>

namespace hvnfirmware
{
namespace
{
// Header layout, little-endian: magic at 0, 16-bit format version at 8, 16-bit header size at 10,
// model field at 12, version text at 28, 32-bit payload length at 68 and nonce at 72 to 87; any
// header byte the builder does not write stays zero.
constexpr juce::uint8 magic[8] = { 'H', 'V', 'N', 'F', 'W', 0, 0, 0 };
constexpr size_t versionOffset = 8;
constexpr size_t headerSizeOffset = 10;
constexpr size_t modelOffset = 12;
constexpr size_t versionTextOffset = 28;
constexpr size_t payloadLengthOffset = 68;
constexpr size_t nonceOffset = 72;
constexpr size_t blockSize = 64;

juce::uint32 readLE32 (const juce::uint8* p)
{
    return (juce::uint32) p[0] | ((juce::uint32) p[1] << 8) | ((juce::uint32) p[2] << 16) | ((juce::uint32) p[3] << 24);
}

// Stops at the first zero byte or after 16 bytes; each byte becomes one character of that code.
juce::String fieldText (const juce::uint8* field)
{
    juce::String text;

    for (size_t i = 0; i < fieldSize && field[i] != 0; ++i)
        text += juce::String::charToString ((juce::juce_wchar) field[i]);

    return text;
}
} // namespace

Digest sha256 (const void* data, size_t size)
{
    const juce::SHA256 hash (data, size);
    const auto raw = hash.getRawData();
    Digest d{};
    std::memcpy (d.data(), raw.getData(), d.size());
    return d;
}

// HMAC with a 64-byte block: a longer key is hashed first and a shorter one is zero-padded. The
// inner hash covers key XOR 0x36 followed by the data, and the outer hash covers key XOR 0x5C
// followed by the inner digest.
Digest hmacSha256 (const juce::uint8* key, size_t keySize, const void* data, size_t size)
{
    juce::uint8 block[blockSize]{};

    if (keySize > blockSize)
    {
        const auto hashed = sha256 (key, keySize);
        std::copy (hashed.begin(), hashed.end(), block);
    }
    else
    {
        std::copy (key, key + keySize, block);
    }

    Bytes inner (blockSize + size);
    for (size_t i = 0; i < blockSize; ++i)
        inner[i] = (juce::uint8) (block[i] ^ 0x36);
    if (size > 0)
        std::memcpy (inner.data() + blockSize, data, size);

    const auto innerHash = sha256 (inner.data(), inner.size());

    juce::uint8 outer[blockSize + 32];
    for (size_t i = 0; i < blockSize; ++i)
        outer[i] = (juce::uint8) (block[i] ^ 0x5C);
    std::copy (innerHash.begin(), innerHash.end(), outer + blockSize);

    return sha256 (outer, sizeof (outer));
}

bool tagsEqual (const juce::uint8* a, const juce::uint8* b)
{
    juce::uint8 difference = 0;

    for (size_t i = 0; i < tagSize; ++i)
        difference |= (juce::uint8) (a[i] ^ b[i]);

    return difference == 0;
}

// Hashes 57 bytes (label 9, secret 32, model field 16), then zeroes the buffer that held the
// secret. The encryption key and the authentication key differ only in their label.
Digest deriveKey (const juce::uint8* label, const juce::uint8* modelField)
{
    const auto secret = hvnfirmwarekeys::secret();
    juce::uint8 input[hvnfirmwarekeys::labelSize + hvnfirmwarekeys::secretSize + fieldSize];
    std::copy (label, label + hvnfirmwarekeys::labelSize, input);
    std::copy (secret.begin(), secret.end(), input + hvnfirmwarekeys::labelSize);
    std::copy (modelField, modelField + fieldSize, input + hvnfirmwarekeys::labelSize + hvnfirmwarekeys::secretSize);
    const auto key = sha256 (input, sizeof (input));
    juce::zeromem (input, sizeof (input));
    return key;
}

// The 52-byte hash input is the key, the nonce and the counter k in bytes 48 to 51, and each k
// covers 32 bytes of data. A 70-byte payload uses k = 0, 1 and 2, the last for 6 bytes. Because
// the keystream is XORed in, the same call both encrypts and decrypts.
void applyKeystream (const Digest& encryptionKey, const juce::uint8* nonce, juce::uint8* data, size_t size)
{
    juce::uint8 input[32 + nonceSize + 4];
    std::copy (encryptionKey.begin(), encryptionKey.end(), input);
    std::copy (nonce, nonce + nonceSize, input + 32);

    for (size_t offset = 0, k = 0; offset < size; offset += 32, ++k)
    {
        input[48] = (juce::uint8) (k & 0xFF);
        input[49] = (juce::uint8) ((k >> 8) & 0xFF);
        input[50] = (juce::uint8) ((k >> 16) & 0xFF);
        input[51] = (juce::uint8) ((k >> 24) & 0xFF);
        const auto block = sha256 (input, sizeof (input));

        for (size_t i = 0; i < 32 && offset + i < size; ++i)
            data[offset + i] ^= block[i];
    }

    juce::zeromem (input, sizeof (input));
}

Bytes payloadOf (const std::vector<juce::MidiMessage>& messages)
{
    Bytes payload;

    for (const auto& m : messages)
        payload.insert (payload.end(), m.getRawData(), m.getRawData() + m.getRawDataSize());

    return payload;
}

// A 20-byte text keeps its first 16 UTF-8 bytes and no terminating zero.
std::array<juce::uint8, fieldSize> textField (const juce::String& text)
{
    std::array<juce::uint8, fieldSize> field{};
    const auto utf8 = text.toStdString();

    for (size_t i = 0; i < utf8.size() && i < fieldSize; ++i)
        field[i] = (juce::uint8) utf8[i];

    return field;
}

juce::MemoryBlock buildFile (const juce::String& model, const juce::String& version, const Bytes& payload,
                             const juce::uint8* nonce)
{
    return buildFileWithFields (textField (model), textField (version), payload, nonce);
}

juce::MemoryBlock buildFileWithFields (const std::array<juce::uint8, fieldSize>& modelField,
                                       const std::array<juce::uint8, fieldSize>& versionField, const Bytes& payload,
                                       const juce::uint8* nonce)
{
    // Sized and zero-filled up front: a 1,000-byte payload gives 96 + 1,000 + 32 = 1,128 bytes.
    Bytes file (headerSize + payload.size() + tagSize, 0);
    std::copy (magic, magic + 8, file.begin());
    // Only the low bytes of the version and the header size are written; the zero high bytes make
    // the parser read 1 and 96.
    file[versionOffset] = (juce::uint8) formatVersion;
    file[headerSizeOffset] = (juce::uint8) headerSize;
    std::copy (modelField.begin(), modelField.end(), file.begin() + modelOffset);
    std::copy (versionField.begin(), versionField.end(), file.begin() + versionTextOffset);

    const auto length = (juce::uint32) payload.size();
    for (int i = 0; i < 4; ++i)
        file[payloadLengthOffset + (size_t) i] = (juce::uint8) (length >> (8 * i));

    if (nonce != nullptr)
    {
        std::copy (nonce, nonce + nonceSize, file.begin() + nonceOffset);
    }
    else
    {
        // Without a given nonce, two builds of the same payload give different files.
        juce::Random random;
        for (size_t i = 0; i < nonceSize; ++i)
            file[nonceOffset + i] = (juce::uint8) random.nextInt (256);
    }

    // The payload is encrypted first and tagged after, so the tag covers the header and the
    // ciphertext, which the parser checks before it decrypts.
    std::copy (payload.begin(), payload.end(), file.begin() + headerSize);

    const auto encryptionKey = deriveKey (hvnfirmwarekeys::encryptionLabel().data(), file.data() + modelOffset);
    applyKeystream (encryptionKey, file.data() + nonceOffset, file.data() + headerSize, payload.size());

    const auto authKey = deriveKey (hvnfirmwarekeys::authenticationLabel().data(), file.data() + modelOffset);
    const auto tag = hmacSha256 (authKey.data(), authKey.size(), file.data(), headerSize + payload.size());
    std::copy (tag.begin(), tag.end(), file.begin() + (long) (headerSize + payload.size()));

    return juce::MemoryBlock (file.data(), file.size());
}
} // namespace hvnfirmware

// Checks run in a fixed order that sets the status. A wrong magic gives notFirmware and a newer
// format version gives unsupportedVersion; after that, every failure leaves the status damaged.
// Only a payload whose every frame passes becomes valid.
FirmwareImage parseFirmwareData (const void* data, size_t size)
{
    using namespace hvnfirmware;
    FirmwareImage image;
    auto* bytes = static_cast<const juce::uint8*> (data);

    if (size <= 7 || std::memcmp (bytes, magic, 8) != 0)
    {
        image.status = FirmwareImage::notFirmware;
        return image;
    }

    image.status = FirmwareImage::damaged;

    if (size <= 9)
        return image;

    // Version 0 counts as damaged, not unsupported.
    const int version = bytes[versionOffset] | (bytes[versionOffset + 1] << 8);

    if (version > formatVersion)
    {
        image.status = FirmwareImage::unsupportedVersion;
        return image;
    }

    if (version == 0 || size < headerSize + tagSize)
        return image;

    const int declaredHeader = bytes[headerSizeOffset] | (bytes[headerSizeOffset + 1] << 8);
    const juce::uint64 payloadLength = readLE32 (bytes + payloadLengthOffset);

    // The size must match exactly: a 1,000-byte payload passes only in a 1,128-byte file. The
    // 64-bit length keeps the sum from wrapping.
    if (declaredHeader != (int) headerSize || (juce::uint64) size != payloadLength + headerSize + tagSize)
        return image;

    const auto authKey = deriveKey (hvnfirmwarekeys::authenticationLabel().data(), bytes + modelOffset);
    const auto tag = hmacSha256 (authKey.data(), authKey.size(), bytes, headerSize + (size_t) payloadLength);

    if (!tagsEqual (tag.data(), bytes + headerSize + payloadLength))
        return image;

    Bytes payload (bytes + headerSize, bytes + headerSize + payloadLength);
    const auto encryptionKey = deriveKey (hvnfirmwarekeys::encryptionLabel().data(), bytes + modelOffset);
    applyKeystream (encryptionKey, bytes + nonceOffset, payload.data(), payload.size());

    // Frames run from each F0 to the next F7, and bytes between frames are skipped. Example: F0 01
    // 02 F7 33 F0 05 gives one message with data 01 02.
    for (size_t p = 0; p < payload.size();)
    {
        auto start = std::find (payload.begin() + (long) p, payload.end(), (juce::uint8) 0xF0);

        if (start == payload.end())
            break;

        auto end = std::find (start + 1, payload.end(), (juce::uint8) 0xF7);

        if (end == payload.end())
            break; // the unterminated tail is dropped

        // Sent exactly as stored, so a message must be a well-formed SysEx frame that can go out whole.
        const auto number = juce::String ((int) image.messages.size() + 1);
        const auto length = (int) (end - start) + 1;

        // A bad frame discards every message found so far and leaves the status damaged, with the
        // reason in problem.
        if (std::any_of (start + 1, end, [] (juce::uint8 b) { return b >= 0x80; }))
        {
            image.messages.clear();
            image.problem = "message " + number + " holds a byte above 0x7F inside its SysEx frame";
            return image;
        }

        if (length > maxMessageSize)
        {
            image.messages.clear();
            image.problem = "message " + number + " is " + juce::String (length) + " bytes long; at most " +
                            juce::String (maxMessageSize) + " bytes can be sent safely in one message";
            return image;
        }

        // Only the bytes between F0 and F7 are passed; createSysExMessage adds the framing bytes.
        image.messages.push_back (juce::MidiMessage::createSysExMessage (&*start + 1, (int) (end - start - 1)));
        p = (size_t) (end - payload.begin()) + 1;
    }

    if (image.messages.empty())
        return image;

    image.status = FirmwareImage::valid;
    image.model = fieldText (bytes + modelOffset);
    image.version = fieldText (bytes + versionTextOffset);
    return image;
}

FirmwareImage parseFirmwareFile (const juce::File& file)
{
    // Only a regular file is read, and never past the largest size an image can have: a device
    // such as /dev/zero reports size 0 and would otherwise be read for ever, a pipe waited on.
    juce::MemoryBlock data;
    juce::String reason;
    const auto read = readRegularFile (file, hvnfirmware::maxFileSize, data, &reason);

    // Example: a 100 MB file with the magic and version 1 gives damaged, because 12 bytes cannot
    // hold a header and a tag. A wrong magic still gives notFirmware, and a newer version gives
    // unsupportedVersion.
    if (read == FileReadResult::tooLarge)
    {
        // Only the head of a huge file is looked at, so that the statuses keep their order.
        juce::FileInputStream in (file);

        // A file that cannot be reopened gives the default image: unreadable, with no problem
        // text.
        if (!in.openedOk())
            return {};

        juce::uint8 head[12]{};
        const auto got = in.read (head, (int) sizeof (head));
        auto image = parseFirmwareData (head, (size_t) juce::jmax (0, got));

        if (image.status != FirmwareImage::notFirmware && image.status != FirmwareImage::unsupportedVersion)
            image.status = FirmwareImage::damaged;

        return image;
    }

    if (read != FileReadResult::ok)
    {
        FirmwareImage unreadable; // status 1
        unreadable.problem = reason;
        return unreadable;
    }

    return parseFirmwareData (data.getData(), data.getSize());
}
