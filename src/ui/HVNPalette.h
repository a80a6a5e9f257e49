#pragma once

#include <juce_graphics/juce_graphics.h>

// The program's sixteen colours. Every Part names colours from here, never by value.
namespace HVNPalette
{
inline const juce::Colour panel{ 0xff213b26 };       // window background; SVG art is authored in it
inline const juce::Colour panelRaised{ 0xff27442d }; // buttons, menus, cards
inline const juce::Colour well{ 0xff122314 };        // sunken tracks, text on light fills
inline const juce::Colour parchment{ 0xffc8b896 };   // accent, recoloured art
inline const juce::Colour brass{ 0xffa69672 };       // outlines, separators
inline const juce::Colour textPrimary{ 0xffeeeadd };
inline const juce::Colour textSecondary{ 0xffb0b69f };
inline const juce::Colour textMuted{ 0xff8e957f };
inline const juce::Colour textDisabled{ 0xff5e6b54 };
inline const juce::Colour errorSoft{ 0xffff9e8c };
inline const juce::Colour ledGreen{ 0xff62d84e };
inline const juce::Colour amber{ 0xffecc54a };
inline const juce::Colour danger{ 0xffde4533 };
inline const juce::Colour ink{ 0xff161a12 };
inline const juce::Colour paper{ 0xffd6d6d2 };
inline const juce::Colour graphite{ 0xff5a5a56 };
} // namespace HVNPalette
