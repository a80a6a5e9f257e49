#pragma once

#include <juce_core/juce_core.h>

// The punctuation the program's texts share, written once.
namespace hvntext
{
// " — ", between a result and its reason.
inline const juce::String dash = juce::String::fromUTF8 (" \xe2\x80\x94 ");
// "…", after a command that asks something first and after text still going on.
inline const juce::String ellipsis = juce::String::fromUTF8 ("\xe2\x80\xa6");
// " → ", from an old value to a new one.
inline const juce::String arrow = juce::String::fromUTF8 (" \xe2\x86\x92 ");
} // namespace hvntext
