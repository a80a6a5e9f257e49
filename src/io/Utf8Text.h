#pragma once

#include <juce_core/juce_core.h>

// Command-line arguments and file names reach the program as bytes. On Linux they are UTF-8 by
// convention, but nothing enforces it: these decode them strictly, so that a name is never read
// in another encoding and so never names another file.

// Decodes bytes as UTF-8 into text. False, leaving text as it was, for bytes that are not UTF-8:
// a stray or missing continuation byte, an overlong form, a surrogate or a value past U+10FFFF.
bool decodeUtf8 (const char* bytes, size_t length, juce::String& text);

// The bytes for a message: printable ASCII as it is, every other byte as \xNN.
juce::String bytesForMessage (const char* bytes, size_t length);
