#include "io/Utf8Text.h"

bool decodeUtf8 (const char* bytes, size_t length, juce::String& text)
{
    const auto* b = reinterpret_cast<const unsigned char*> (bytes);

    for (size_t i = 0; i < length;)
    {
        const auto lead = b[i];

        if (lead < 0x80)
        {
            if (lead == 0) // no file name or argument holds one
                return false;

            ++i;
            continue;
        }

        // The sequence's length, and the lowest and highest value of its second byte: that rules
        // out overlong forms (E0 80..9F, F0 80..8F), surrogates (ED A0..BF) and values past
        // U+10FFFF (F4 90..BF and F5..FF).
        size_t extra = 0;
        unsigned char low = 0x80, high = 0xBF;

        if (lead >= 0xC2 && lead <= 0xDF)
            extra = 1;
        else if (lead >= 0xE0 && lead <= 0xEF)
        {
            extra = 2;
            low = lead == 0xE0 ? 0xA0 : 0x80;
            high = lead == 0xED ? 0x9F : 0xBF;
        }
        else if (lead >= 0xF0 && lead <= 0xF4)
        {
            extra = 3;
            low = lead == 0xF0 ? 0x90 : 0x80;
            high = lead == 0xF4 ? 0x8F : 0xBF;
        }
        else
            return false;

        if (i + extra >= length)
            return false;

        if (b[i + 1] < low || b[i + 1] > high)
            return false;

        for (size_t k = 2; k <= extra; ++k)
            if ((b[i + k] & 0xC0) != 0x80)
                return false;

        i += extra + 1;
    }

    text = juce::String::fromUTF8 (bytes, (int) length);
    return true;
}

juce::String bytesForMessage (const char* bytes, size_t length)
{
    juce::String out;

    for (size_t i = 0; i < length; ++i)
    {
        const auto c = (unsigned char) bytes[i];

        if (c >= 0x20 && c < 0x7F)
            out << (char) c;
        else
            out << "\\x" << juce::String::toHexString ((int) c).toUpperCase().paddedLeft ('0', 2);
    }

    return out;
}
