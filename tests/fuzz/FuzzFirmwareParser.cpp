#include "FuzzCheck.h"

#include "device/FirmwareFile.h"

#include <algorithm>

// Each input is parsed twice: as a whole firmware file, and as the plaintext payload of a
// correctly made file. The tag check stops almost every mutated file, so only the second
// way reaches the decryption and the extraction of the messages.
namespace
{
void checkMessages (const FirmwareImage& image)
{
    HVN_FUZZ_CHECK (image.status >= FirmwareImage::valid && image.status <= FirmwareImage::damaged);
    HVN_FUZZ_CHECK ((image.status == FirmwareImage::valid) == !image.messages.empty());

    if (image.status != FirmwareImage::valid)
        HVN_FUZZ_CHECK (image.model.isEmpty() && image.version.isEmpty());

    HVN_FUZZ_CHECK (image.model.length() <= 16 && image.version.length() <= 16);

    for (const auto& m : image.messages)
    {
        const auto* raw = m.getRawData();
        const auto size = m.getRawDataSize();
        HVN_FUZZ_CHECK (m.isSysEx() && size >= 2 && raw[0] == 0xF0 && raw[size - 1] == 0xF7);

        for (int i = 1; i < size - 1; ++i)
            HVN_FUZZ_CHECK (raw[i] != 0xF7);
    }
}

// The messages the container's rule finds: every F0 up to the next F7, the rest ignored. A frame
// holding a byte above 0x7F, or longer than one message may be, refuses the whole file: refused
// is then true and no message may come out.
std::vector<hvnfirmware::Bytes> expectedMessages (const uint8_t* data, size_t size, bool& refused)
{
    std::vector<hvnfirmware::Bytes> messages;
    size_t p = 0;
    refused = false;

    while (p < size)
    {
        while (p < size && data[p] != 0xF0)
            ++p;

        size_t end = p + 1;

        while (end < size && data[end] != 0xF7)
            ++end;

        if (p >= size || end >= size)
            break;

        const bool highByte = std::any_of (data + p + 1, data + end, [] (uint8_t b) { return b >= 0x80; });

        if (highByte || (int) (end - p + 1) > hvnfirmware::maxMessageSize)
        {
            refused = true;
            return {};
        }

        messages.emplace_back (data + p, data + end + 1);
        p = end + 1;
    }

    return messages;
}
} // namespace

extern "C" int LLVMFuzzerTestOneInput (const uint8_t* data, size_t size)
{
    checkMessages (parseFirmwareData (data, size));

    static const juce::uint8 nonce[hvnfirmware::nonceSize] = { 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16 };
    const hvnfirmware::Bytes payload (data, data + size);
    const auto file = hvnfirmware::buildFile ("zephra", "1.2.3", payload, nonce);
    const auto image = parseFirmwareData (file.getData(), file.getSize());
    checkMessages (image);

    bool refused = false;
    const auto expected = expectedMessages (data, size, refused);
    HVN_FUZZ_CHECK (image.messages.size() == expected.size());

    if (refused)
        HVN_FUZZ_CHECK (image.status == FirmwareImage::damaged && image.problem.isNotEmpty());

    for (size_t i = 0; i < expected.size(); ++i)
    {
        const auto& m = image.messages[i];
        HVN_FUZZ_CHECK (hvnfirmware::Bytes (m.getRawData(), m.getRawData() + m.getRawDataSize()) == expected[i]);
    }

    if (image.status == FirmwareImage::valid)
        HVN_FUZZ_CHECK (image.model == "zephra" && image.version == "1.2.3");

    return 0;
}
