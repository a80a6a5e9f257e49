#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

#include <map>
#include <memory>

// The cache of embedded SVG artwork. Each piece is parsed once and recoloured from the
// palette's panel green (the colour it is authored in) to parchment.
class HVNPanelArt
{
public:
    HVNPanelArt() = default;

    // The art by base name ("star" for the resource "star_svg"), or nullptr when there is
    // no such resource or it does not parse. A missing piece is looked up again next time.
    const juce::Drawable* getDrawable (const juce::String& name);

private:
    std::map<juce::String, std::unique_ptr<juce::Drawable>> entries;

    JUCE_DECLARE_NON_COPYABLE (HVNPanelArt)
};
