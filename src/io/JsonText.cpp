#include "io/JsonText.h"

#include <string>

juce::String quoteJsonString (const juce::String& text)
{
    // Built as bytes in one buffer: appending to a String one character at a time copies the
    // whole text again whenever it grows, which made a long text cost its length squared.
    const auto* utf8 = text.toRawUTF8();
    const auto length = text.getNumBytesAsUTF8();
    std::string out;
    out.reserve (length + length / 8 + 2);
    out += '"';

    static const char hex[] = "0123456789abcdef";

    for (size_t i = 0; i < length; ++i)
    {
        const auto c = (unsigned char) utf8[i];

        switch (c)
        {
        case '"':
            out += "\\\"";
            break;
        case '\\':
            out += "\\\\";
            break;
        case '\n':
            out += "\\n";
            break;
        case '\r':
            out += "\\r";
            break;
        case '\t':
            out += "\\t";
            break;
        default:
            if (c < 0x20)
            {
                out += "\\u00";
                out += hex[c >> 4];
                out += hex[c & 15];
            }
            else
            {
                out += (char) c;
            }
        }
    }

    out += '"';
    return juce::String::fromUTF8 (out.data(), (int) out.size());
}
