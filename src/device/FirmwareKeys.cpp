/*
 * Supplies the two key-derivation labels and the shared secret. secret() reads the environment on
 * every call, so a changed HVN_FIRMWARE_SECRET takes effect at the next key derivation.
 */
#include "device/FirmwareKeys.h"

#include <cstdlib>

namespace hvnfirmwarekeys
{
namespace
{
constexpr std::array<juce::uint8, labelSize> macLabel{ 'H', 'V', 'N', 'F', 'W', '-', 'M', 'A', 'C' };
constexpr std::array<juce::uint8, labelSize> encLabel{ 'H', 'V', 'N', 'F', 'W', '-', 'E', 'N', 'C' };

constexpr std::array<juce::uint8, secretSize> builtInSecret{
    0x4c, 0x5e, 0x34, 0x27, 0x35, 0x8e, 0x82, 0xd9, 0x5a, 0x0d, 0x3b, 0xd6, 0x80, 0xb5, 0x64, 0x52,
    0xa3, 0xa7, 0x87, 0x67, 0x7b, 0x0f, 0x43, 0x9b, 0x66, 0xb5, 0x96, 0x27, 0x30, 0x79, 0x53, 0xdf,
};

int hexValue (char c)
{
    if (c >= '0' && c <= '9')
        return c - '0';
    if (c >= 'a' && c <= 'f')
        return c - 'a' + 10;
    if (c >= 'A' && c <= 'F')
        return c - 'A' + 10;
    return -1;
}
} // namespace

const std::array<juce::uint8, labelSize>& authenticationLabel()
{
    return macLabel;
}

const std::array<juce::uint8, labelSize>& encryptionLabel()
{
    return encLabel;
}

std::array<juce::uint8, secretSize> secret()
{
    const char* text = std::getenv ("HVN_FIRMWARE_SECRET");

    if (text == nullptr)
        return builtInSecret;

    std::array<juce::uint8, secretSize> parsed{};
    size_t n = 0;

    // Each digit shifts the byte being built four bits left: "3f" gives 0x03 after the first digit
    // and 0x3f after the second. More than 64 characters, a non-hex character or fewer than 64
    // digits all fall back to the built-in secret, never to a partly parsed one.
    for (; text[n] != 0; ++n)
    {
        if (n >= secretSize * 2 || hexValue (text[n]) < 0)
            return builtInSecret; // not 64 hex digits: ignored

        parsed[n / 2] = (juce::uint8) ((parsed[n / 2] << 4) | hexValue (text[n]));
    }

    return n == secretSize * 2 ? parsed : builtInSecret;
}
} // namespace hvnfirmwarekeys
