#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

#include <memory>

// The resources compiled into the program (fonts, artwork, icon, factory set), looked up by
// identifier: the file name with "-" dropped and "." replaced by "_", e.g. "star_svg".
namespace HVNResources
{
// The data and its size, or nullptr with sizeOut set to 0 for an unknown identifier.
const char* getNamedResource (const char* identifier, int& sizeOut);

// The original file name ("IBMPlexSans-Regular.ttf"), or nullptr for an unknown identifier.
const char* getNamedResourceOriginalFilename (const char* identifier);

// The embedded identifiers in table order.
int getNumResources();
const char* getResourceIdentifier (int index);

// The SVG resource artName + "_svg" parsed into a drawable, or nullptr when it is missing or unparsable.
std::unique_ptr<juce::Drawable> createDrawableForArt (const juce::String& artName);
} // namespace HVNResources
