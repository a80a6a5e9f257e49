/*
 * Checks the firmware container from both ends: the hvnfirmware builders write a file from a
 * model, a version, a payload and a nonce, and parseFirmwareData or parseFirmwareFile read it back
 * into a FirmwareImage whose status, model, version, messages and problem the tests compare. The
 * helpers at the top turn builder output into byte vectors, so single bytes can be flipped or
 * rewritten in place before parsing. The cases cover the hash and tag primitives, the secret
 * override through HVN_FIRMWARE_SECRET, and the order in which header checks pick a status. They
 * also cover damage anywhere past the format version, the payload framing rules and a file too
 * large to load.
 */
#include "TestUtil.h"
#include "device/DemoFirmware.h"
#include "device/FirmwareFile.h"
#include "device/FirmwareKeys.h"
#include "device/SysEx.h"

#include <gtest/gtest.h>

#include <cstdlib>

using Bytes = std::vector<juce::uint8>;

namespace
{
// The nonce that makeFile hands to buildFile, the same 16 bytes for every file built through that
// helper.
const juce::uint8 fixedNonce[16] = { 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16 };

// Copies the block's bytes into a vector so that tests can index, flip, cut and compare them.
Bytes toBytes (const juce::MemoryBlock& block)
{
    auto* p = static_cast<const juce::uint8*> (block.getData());
    return Bytes (p, p + block.getSize());
}

// Wraps payload in a whole container with the fixed nonce; the defaults give a model and version
// for tests that do not look at them.
Bytes makeFile (const Bytes& payload, const juce::String& model = "zephra", const juce::String& version = "1.2.3")
{
    return toBytes (hvnfirmware::buildFile (model, version, payload, fixedNonce));
}

// Parses from memory, so no file on disk is involved; parseFirmwareFile is used where the path or
// the file's size matters.
FirmwareImage parse (const Bytes& file)
{
    return parseFirmwareData (file.data(), file.size());
}

// Lower-case hex with no separators, the form the expected digests below are written in.
juce::String hex (const hvnfirmware::Digest& d)
{
    return juce::String::toHexString (d.data(), (int) d.size(), 0);
}

// Two complete SysEx frames back to back, 11 and 9 bytes, each opened by 0xF0 and closed by 0xF7;
// most tests wrap this payload.
const Bytes twoMessages{ 0xF0, 0x48, 0x56, 0x4E, 0x00, 0x02, 0x7E, 0x00, 0x01, 0x02,
                         0xF7, 0xF0, 0x48, 0x56, 0x4E, 0x00, 0x02, 0x7F, 0x00, 0xF7 };

// Writes value little-endian at offset and offset + 1, the byte order of the header's 16-bit
// fields; for example, 95 at offset 10 gives 0x5F then 0x00.
void setLE16 (Bytes& file, size_t offset, int value)
{
    file[offset] = (juce::uint8) (value & 0xFF);
    file[offset + 1] = (juce::uint8) (value >> 8);
}
} // namespace

// Compares the hash and HMAC against fixed expected digests; the second HMAC key is 131 bytes,
// longer than the 64-byte SHA-256 block, so it takes the path that hashes the key first.
TEST (FirmwareCrypto, KnownAnswers)
{
    EXPECT_EQ (hex (hvnfirmware::sha256 ("abc", 3)),
               "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");

    // RFC 4231, test cases 2 and 6 (a key longer than the block is hashed first).
    const std::string data = "what do ya want for nothing?";
    EXPECT_EQ (hex (hvnfirmware::hmacSha256 ((const juce::uint8*) "Jefe", 4, data.data(), data.size())),
               "5bdcc146bf60754e6a042426089575c75a003f089d2739839dec58b964ec3843");
    const Bytes longKey (131, 0xAA);
    const std::string text = "Test Using Larger Than Block-Size Key - Hash Key First";
    EXPECT_EQ (hex (hvnfirmware::hmacSha256 (longKey.data(), longKey.size(), text.data(), text.size())),
               "60e431591ee0b67f0d8a26aacbf5b77f8e0bc6213728c5140546040f0ee37f54");
}

// Starts from two equal all-zero tags, then sets the high bit at the first, second, a middle and
// the last position one at a time; each single difference must make the comparison fail, and the
// byte is cleared before the next one.
TEST (FirmwareCrypto, TagCompareLooksAtEveryByte)
{
    juce::uint8 a[32]{}, b[32]{};
    EXPECT_TRUE (hvnfirmware::tagsEqual (a, b));

    for (int i : { 0, 1, 17, 31 })
    {
        b[i] = 0x80;
        EXPECT_FALSE (hvnfirmware::tagsEqual (a, b)) << i;
        b[i] = 0;
    }
}

// The labels are checked as text; then one file is parsed under different values of
// HVN_FIRMWARE_SECRET, and the status changes without the file being rebuilt, so the variable is
// read again on each parse.
TEST (FirmwareCrypto, KeyValuesAndSecretOverride)
{
    const auto& mac = hvnfirmwarekeys::authenticationLabel();
    const auto& enc = hvnfirmwarekeys::encryptionLabel();
    EXPECT_EQ (std::string (mac.begin(), mac.end()), "HVNFW-MAC");
    EXPECT_EQ (std::string (enc.begin(), enc.end()), "HVNFW-ENC");

    const auto file = makeFile (twoMessages);
    ASSERT_EQ (parse (file).status, 0);

    // A well-formed 64-digit hex value takes the place of the built-in secret, so the earlier file
    // fails while other, built under the same value, parses.
    setenv ("HVN_FIRMWARE_SECRET", "00112233445566778899aabbccddeeff00112233445566778899aabbccddeeff", 1);
    EXPECT_EQ (parse (file).status, 4); // another secret: the tag does not match
    const auto other = makeFile (twoMessages);
    EXPECT_EQ (parse (other).status, 0);

    setenv ("HVN_FIRMWARE_SECRET", "4C5C6049640B4AA84E8D543E8AE9435E40B5314B8FDACAABE4FDF4233C77CE8D", 1);
    EXPECT_EQ (parse (file).status, 0); // the built-in value, in upper case

    setenv ("HVN_FIRMWARE_SECRET", "not hex", 1);
    EXPECT_EQ (parse (file).status, 0); // unusable: the built-in value stays
    // With the variable unset, the built-in secret is back, and other, made under the overriding
    // value, fails.
    unsetenv ("HVN_FIRMWARE_SECRET");
    EXPECT_EQ (parse (other).status, 4);
}

// Builds from demo image messages using buildFile's own nonce and checks that model, version and
// every message's data come back in order.
TEST (FirmwareFile, RoundTrip)
{
    const auto messages = hvndemofirmware::makeImageMessages ("1.5.0", 10);
    const auto file = toBytes (hvnfirmware::buildFile ("zephra", "1.5.0", hvnfirmware::payloadOf (messages)));
    const auto image = parse (file);

    ASSERT_EQ (image.status, 0);
    EXPECT_EQ (image.model, "zephra");
    EXPECT_EQ (image.version, "1.5.0");
    ASSERT_EQ (image.messages.size(), messages.size());

    for (size_t i = 0; i < messages.size(); ++i)
        EXPECT_EQ (hvnsysex::dataOf (image.messages[i]), hvnsysex::dataOf (messages[i])) << i;

    // The payload on disk is not the plain messages.
    EXPECT_EQ (std::search (file.begin(), file.end(), twoMessages.begin(), twoMessages.begin() + 6), file.end());
}

// Reads files from the test data folder through the path-based parser; a path that does not exist
// gives status 1, a status no in-memory case in this file produces.
TEST (FirmwareFile, FilesMadeByThePacker)
{
    const juce::File data (HVN_TEST_DATA_DIR);
    const auto zephra = parseFirmwareFile (data.getChildFile ("firmware/zephra-1.5.0-10blocks.hvnfw"));
    ASSERT_EQ (zephra.status, 0);
    EXPECT_EQ (zephra.model, "zephra");
    EXPECT_EQ (zephra.version, "1.5.0");
    EXPECT_EQ (zephra.messages.size(), 11u);

    const auto quorin = parseFirmwareFile (data.getChildFile ("firmware/quorin-2.0.0-3blocks.hvnfw"));
    EXPECT_EQ (quorin.status, 0);
    EXPECT_EQ (quorin.model, "quorin");

    EXPECT_EQ (parseFirmwareFile (data.getChildFile ("firmware/no-such-file.hvnfw")).status, 1);
}

// Each case damages one thing and expects the status of the first check it fails: a short or
// wrongly tagged start gives 2, and a format version of 2 gives 3 even when nothing else is whole.
// Every later fault gives 4. The 16-bit format version sits at offset 8, and the field at offset
// 10 is the one the case names call the header size. A correct file is exactly L + 128 bytes, as
// the 128-byte file of an empty payload shows.
TEST (FirmwareFile, ChecksInTheirOrder)
{
    // The eight magic bytes with nothing after them; withVersion appends a version and filler to
    // make headers that are too short or too damaged to be a real file.
    const Bytes magicOnly{ 'H', 'V', 'N', 'F', 'W', 0, 0, 0 };
    // Appends a little-endian format version and extra filler bytes of 0xEE to the magic, giving
    // an input of 10 + extra bytes.
    auto withVersion = [&] (int version, size_t extra)
    {
        Bytes b = magicOnly;
        b.push_back ((juce::uint8) (version & 0xFF));
        b.push_back ((juce::uint8) (version >> 8));
        b.resize (b.size() + extra, 0xEE);
        return b;
    };

    const auto valid = makeFile (twoMessages);
    auto badHeaderSize = valid;
    setLE16 (badHeaderSize, 10, 95);
    auto versionZero = valid;
    setLE16 (versionZero, 8, 0);
    auto versionTwo = valid;
    setLE16 (versionTwo, 8, 2);
    auto longer = valid;
    longer.push_back (0);
    const Bytes shorter (valid.begin(), valid.end() - 1);
    Bytes wrongMagic = valid;
    // Changes a byte inside the eight-byte magic, so the file fails the very first check.
    wrongMagic[5] = 1;

    struct Case
    {
        const char* name;
        Bytes file;
        int status;
    };

    const Case cases[] = {
        { "empty", {}, 2 },
        { "7 bytes", Bytes (magicOnly.begin(), magicOnly.begin() + 7), 2 },
        { "wrong magic", wrongMagic, 2 },
        { "magic only", magicOnly, 4 },
        { "version 2, otherwise damaged", withVersion (2, 0), 3 },
        { "version 2 in a whole file", versionTwo, 3 },
        { "version 0", versionZero, 4 },
        { "version 1, 10 bytes", withVersion (1, 0), 4 },
        { "shorter than 128", withVersion (1, 100), 4 },
        { "header size 95", badHeaderSize, 4 },
        { "one byte more than L + 128", longer, 4 },
        { "one byte less than L + 128", shorter, 4 },
        { "valid", valid, 0 },
    };

    for (const auto& c : cases)
        EXPECT_EQ (parse (c.file).status, c.status) << c.name;

    // Nine bytes: the magic is whole but the two-byte version stops after its first byte, which
    // counts as damage (4) rather than an unknown start (2).
    Bytes nine = magicOnly;
    nine.push_back (1);
    EXPECT_EQ (parse (nine).status, 4);
}

// Flips the low bit of each byte from offset 10 to the end in turn; whatever field a byte belongs
// to, the change must give status 4.
TEST (FirmwareFile, EveryChangedByteIsDamage)
{
    const auto valid = makeFile (twoMessages);
    ASSERT_EQ (parse (valid).status, 0);

    // Bytes 0..9 are the magic and the format version, which have their own statuses.
    for (size_t i = 10; i < valid.size(); ++i)
    {
        auto damaged = valid;
        damaged[i] ^= 0x01;
        EXPECT_EQ (parse (damaged).status, 4) << "byte " << i;
    }
}

// An empty payload passes the size checks but fails for holding no message; the remaining cases
// pin which bytes of a payload become messages.
TEST (FirmwareFile, PayloadEdgeCases)
{
    const auto empty = makeFile ({});
    ASSERT_EQ (empty.size(), 128u);
    EXPECT_EQ (parse (empty).status, 4); // L = 0: passes the size checks, yields no message

    // These four bytes hold an 0xF7 but no 0xF0 before it, so no frame is found and the payload
    // counts as damaged.
    const auto noMessage = makeFile ({ 0x00, 0x01, 0xF7, 0x42 });
    EXPECT_EQ (parse (noMessage).status, 4);

    // One complete frame, then a stray 0x00 and a frame that never closes; only the complete frame
    // comes back, byte for byte.
    const auto tail = parse (makeFile ({ 0xF0, 0x01, 0x02, 0xF7, 0x00, 0xF0, 0x03 }));
    ASSERT_EQ (tail.status, 0);
    ASSERT_EQ (tail.messages.size(), 1u);
    const auto* raw = tail.messages[0].getRawData();
    EXPECT_EQ (Bytes (raw, raw + tail.messages[0].getRawDataSize()), (Bytes{ 0xF0, 0x01, 0x02, 0xF7 }));

    // An empty version text is accepted and comes back empty.
    const auto fails = parse (makeFile ({ 0xF0, 0x01, 0x02, 0xF7 }, "zephra", ""));
    EXPECT_EQ (fails.status, 0);
    EXPECT_EQ (fails.version, "");
}

// Each payload is wrapped in a valid container, so any failure comes from the message rules;
// problem names the message at fault counting from 1, and messages stays empty exactly when status
// is not 0.
TEST (FirmwareFile, StoredMessagesMustBeSevenBitSysExThatGoOutWhole)
{
    // A frame of the given total length: F0, "HVN" 00 02 7E 00, data bytes, F7.
    const auto frame = [] (int length, juce::uint8 fill = 0x05)
    {
        Bytes f ((size_t) length, fill);
        const Bytes head{ 0xF0, 0x48, 0x56, 0x4E, 0x00, 0x02, 0x7E, 0x00 };
        std::copy (head.begin(), head.end(), f.begin());
        f.back() = 0xF7;
        return f;
    };

    struct Case
    {
        const char* what;
        Bytes payload;
        int status;
        const char* problem;
    };

    // Puts 0x85, which has the high bit set, among the data bytes of the first message.
    auto eightBit = frame (40);
    eightBit[20] = 0x85;
    // A valid 40-byte first message followed by a 4097-byte one, one byte over the 4096 that the
    // first case reaches exactly.
    auto secondBad = frame (40);
    const auto tooLong = frame (4097);
    secondBad.insert (secondBad.end(), tooLong.begin(), tooLong.end());
    // A second 0xF0 inside an open frame is reported with the same text as any other byte above
    // 0x7F.
    auto nestedStart = frame (40);
    nestedStart[12] = 0xF0;

    const Case cases[] = {
        { "the longest message that goes out whole", frame (4096), 0, "" },
        { "a data byte above 0x7F", eightBit, 4, "message 1 holds a byte above 0x7F inside its SysEx frame" },
        { "a second message one byte too long", secondBad, 4,
          "message 2 is 4097 bytes long; at most 4096 bytes can be sent safely in one message" },
        { "a frame begun inside a frame", nestedStart, 4, "message 1 holds a byte above 0x7F inside its SysEx frame" },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.what);
        const auto image = parse (makeFile (c.payload));
        EXPECT_EQ (image.status, c.status);
        EXPECT_EQ (image.problem, c.problem);
        EXPECT_EQ (image.messages.empty(), c.status != 0);
    }
}

// textField pads its text with zeros, and the parser reads each field only up to the first zero.
TEST (FirmwareFile, TextFieldsStopAtTheFirstZero)
{
    auto model = hvnfirmware::textField ("zephra");
    EXPECT_EQ (model[6], 0);
    auto image =
        parse (toBytes (hvnfirmware::buildFileWithFields (model, hvnfirmware::textField ("1.0"), twoMessages)));
    ASSERT_EQ (image.status, 0);
    EXPECT_EQ (image.model, "zephra");

    // After "zeph" the field holds a zero at index 4, so the letters written at indices 5 and 6
    // lie past it and are not read.
    auto odd = hvnfirmware::textField ("zeph");
    odd[5] = 'r';
    odd[6] = 'a';
    // Twenty characters; the version read back is cut to its first 16.
    auto full = hvnfirmware::textField ("0123456789ABCDEFGHIJ");
    image = parse (toBytes (hvnfirmware::buildFileWithFields (odd, full, twoMessages)));
    ASSERT_EQ (image.status, 0);
    EXPECT_EQ (image.model, "zeph");
    EXPECT_EQ (image.version, "0123456789ABCDEF"); // 16 characters at most
}

// Flipping the last byte makes the file fail with status 4, and the image must then hold no model,
// version or messages.
TEST (FirmwareFile, NothingIsFilledUnlessValid)
{
    auto damaged = makeFile (twoMessages);
    damaged.back() ^= 0xFF;
    const auto image = parse (damaged);
    EXPECT_EQ (image.status, 4);
    EXPECT_TRUE (image.model.isEmpty());
    EXPECT_TRUE (image.version.isEmpty());
    EXPECT_TRUE (image.messages.empty());
}

// makeSparse writes head and then one zero byte just past maxFileSize, so the file is larger than
// the limit while only head holds data. A valid first 96 bytes still give 4. A version-2 start
// gives 3 and a foreign start gives 2, so those header checks rank above the size limit.
TEST (FirmwareFile, HugeFileIsNotReadIntoMemory)
{
    hvntest::TempFolder folder;
    auto makeSparse = [&folder] (const juce::String& name, const Bytes& head)
    {
        auto file = folder.dir.getChildFile (name);
        juce::FileOutputStream out (file);
        out.write (head.data(), head.size());
        // Seeking past the end and writing one byte makes the file longer than maxFileSize without
        // writing the gap.
        out.setPosition (hvnfirmware::maxFileSize + 10);
        out.writeByte (0);
        out.flush();
        return file;
    };

    const auto valid = makeFile (twoMessages);
    const auto huge = makeSparse ("huge.hvnfw", Bytes (valid.begin(), valid.begin() + 96));
    ASSERT_GT (huge.getSize(), hvnfirmware::maxFileSize);
    EXPECT_EQ (parseFirmwareFile (huge).status, 4);

    Bytes versionTwo (valid.begin(), valid.begin() + 12);
    versionTwo[8] = 2;
    EXPECT_EQ (parseFirmwareFile (makeSparse ("v2.hvnfw", versionTwo)).status, 3);
    EXPECT_EQ (parseFirmwareFile (makeSparse ("other.bin", { 'M', 'Z', 0, 0, 0, 0, 0, 0, 0, 0 })).status, 2);
}
