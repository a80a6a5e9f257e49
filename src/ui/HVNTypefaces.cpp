/*
 * Loads each embedded font from the resource table into a typeface handle at construction. get and
 * resourceIdentifier both reject indices outside 0 to numFaces − 1.
 */
#include "ui/HVNTypefaces.h"

#include "ui/Resources.h"

HVNTypefaces::HVNTypefaces()
{
    for (int i = 0; i < numFaces; ++i)
    {
        int size = 0;
        auto* data = HVNResources::getNamedResource (resourceIdentifier (i), size);

        // A missing or empty resource leaves that face's handle empty.
        if (data != nullptr && size > 0)
            faces[(size_t) i] = juce::Typeface::createSystemTypefaceFor (data, (size_t) size);
    }
}

juce::Typeface::Ptr HVNTypefaces::get (int face) const
{
    if (face < 0 || face >= numFaces)
        return {};

    return faces[(size_t) face];
}

const char* HVNTypefaces::resourceIdentifier (int face)
{
    // This order must match the Face enum, because the same index picks both.
    static const char* const ids[numFaces] = { "CormorantGaramondMedium_ttf", "IBMPlexSansRegular_ttf",
                                               "IBMPlexSansMedium_ttf",       "IBMPlexSansSemiBold_ttf",
                                               "IBMPlexMonoRegular_ttf",      "IMFellEnglishSCRegular_ttf" };

    if (face < 0 || face >= numFaces)
        return nullptr;

    return ids[face];
}
