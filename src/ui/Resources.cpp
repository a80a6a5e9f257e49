/*
 * Thin guards around the generated BinaryData table. Null identifiers and out-of-range indices
 * give nullptr, and a name counts only when the table also knows its original file name.
 * createDrawableForArt uses getNamedResource to read "name" + "_svg" and parse it into a drawable.
 */
#include "ui/Resources.h"

#include <BinaryData.h>

namespace HVNResources
{
const char* getNamedResource (const char* identifier, int& sizeOut)
{
    // Cleared first so that every nullptr return leaves sizeOut at 0.
    sizeOut = 0;

    if (identifier == nullptr)
        return nullptr;

    auto* data = BinaryData::getNamedResource (identifier, sizeOut);

    // The generated lookup only compares hashes; make sure the name really is in the table.
    if (data == nullptr || BinaryData::getNamedResourceOriginalFilename (identifier) == nullptr)
    {
        sizeOut = 0;
        return nullptr;
    }

    return data;
}

const char* getNamedResourceOriginalFilename (const char* identifier)
{
    if (identifier == nullptr)
        return nullptr;

    return BinaryData::getNamedResourceOriginalFilename (identifier);
}

int getNumResources()
{
    return BinaryData::namedResourceListSize;
}

const char* getResourceIdentifier (int index)
{
    if (index < 0 || index >= BinaryData::namedResourceListSize)
        return nullptr;

    // Indices run from 0 to getNumResources() - 1; anything outside that gave nullptr above.
    return BinaryData::namedResourceList[index];
}

std::unique_ptr<juce::Drawable> createDrawableForArt (const juce::String& artName)
{
    int size = 0;
    // The art name "star" is looked up as "star_svg".
    auto* data = getNamedResource ((artName + "_svg").toRawUTF8(), size);

    if (data == nullptr || size <= 0)
        return {};

    // Decoded with the explicit size, so the resource's length bounds the text.
    auto xml = juce::parseXML (juce::String::fromUTF8 (data, size));

    if (xml == nullptr)
        return {};

    return juce::Drawable::createFromSVG (*xml);
}
} // namespace HVNResources
