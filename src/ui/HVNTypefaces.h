#pragma once

#include <juce_graphics/juce_graphics.h>

#include <array>

// The six embedded typefaces, created once from the font data in the resource table.
// A handle stays empty when its font is missing or fails to load.
class HVNTypefaces
{
public:
    enum Face
    {
        cormorantMedium = 0,
        plexSansRegular = 1,
        plexSansMedium = 2,
        plexSansSemiBold = 3,
        plexMonoRegular = 4,
        fellEnglishSC = 5,
        numFaces = 6
    };

    HVNTypefaces();

    // The handle of a face, or nullptr for an empty handle or an index out of range.
    juce::Typeface::Ptr get (int face) const;

    // The resource identifier each face is made from, in face order.
    static const char* resourceIdentifier (int face);

private:
    std::array<juce::Typeface::Ptr, numFaces> faces;

    JUCE_DECLARE_NON_COPYABLE (HVNTypefaces)
};
