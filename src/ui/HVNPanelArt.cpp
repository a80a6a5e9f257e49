/*
 * Parses, recolours and caches embedded artwork by name the first time each piece is asked for.
 */
#include "ui/HVNPanelArt.h"

#include "ui/HVNPalette.h"
#include "ui/Resources.h"

const juce::Drawable* HVNPanelArt::getDrawable (const juce::String& name)
{
    // A failed lookup leaves a null slot here, so the next call tries it again.
    auto& entry = entries[name];

    if (entry == nullptr)
    {
        entry = HVNResources::createDrawableForArt (name);

        if (entry != nullptr)
            entry->replaceColour (HVNPalette::panel, HVNPalette::parchment);
    }

    return entry.get();
}
