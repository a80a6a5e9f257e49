#pragma once

#include <juce_core/juce_core.h>

// A text as a JSON string literal, quotes included: quotes, backslashes and control characters
// escaped, everything else as UTF-8. Linear in the text's length, however long.
juce::String quoteJsonString (const juce::String& text);
