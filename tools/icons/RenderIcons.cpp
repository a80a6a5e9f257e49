// hvn-render-icons: renders an SVG icon into the PNG sizes of the desktop's hicolor icon theme,
// so the installed icons at every size come from one drawing.
//
//   hvn-render-icons ICON.svg OUTDIR NAME SIZE...
// writes OUTDIR/SIZExSIZE/NAME.png for each size.

#include "io/SafeFile.h"

#include <juce_gui_basics/juce_gui_basics.h>

#include <iostream>

int main (int argc, char** argv)
{
    // Needs the SVG, the output folder, the name and at least one size.
    if (argc < 5)
    {
        std::cerr << "usage: hvn-render-icons ICON.svg OUTDIR NAME SIZE...\n";
        return 2;
    }

    // The JUCE initialiser is set up before any drawable, image or graphics code runs.
    juce::ScopedJuceInitialiser_GUI juceInit;

    const juce::File svgFile (juce::File::getCurrentWorkingDirectory().getChildFile (argv[1]));
    const juce::File outDir (juce::File::getCurrentWorkingDirectory().getChildFile (argv[2]));
    const juce::String name (argv[3]);

    auto drawable = juce::Drawable::createFromSVGFile (svgFile);

    if (drawable == nullptr)
    {
        std::cerr << "hvn-render-icons: can't read " << svgFile.getFullPathName() << "\n";
        return 1;
    }

    // Sizes are processed in order, so a bad size stops the run after the earlier sizes have
    // already been written.
    for (int i = 4; i < argc; ++i)
    {
        const int size = juce::String (argv[i]).getIntValue();

        // Non-numeric text gives 0 from getIntValue and is caught by the lower bound.
        if (size < 1 || size > 4096)
        {
            std::cerr << "hvn-render-icons: bad size " << argv[i] << "\n";
            return 2;
        }

        // The image is cleared to transparent, so areas the SVG doesn't cover stay see-through.
        juce::Image image (juce::Image::ARGB, size, size, true);
        {
            // The Graphics context is scoped so that drawing ends before the image is encoded.
            juce::Graphics g (image);
            g.setImageResamplingQuality (juce::Graphics::highResamplingQuality);
            // drawWithin keeps the aspect ratio and centres the drawing, so a non-square SVG gets
            // transparent margins.
            drawable->drawWithin (g, { 0.0f, 0.0f, (float) size, (float) size }, juce::RectanglePlacement::centred,
                                  1.0f);
        }

        const auto folder = outDir.getChildFile (juce::String (size) + "x" + juce::String (size));
        const auto target = folder.getChildFile (name + ".png");
        juce::MemoryOutputStream png;

        // writeFileSafely returns an empty string on success, so any text it returns counts as a
        // failure.
        if (!folder.createDirectory() || !juce::PNGImageFormat().writeImageToStream (image, png) ||
            writeFileSafely (target, png.getData(), png.getDataSize()).isNotEmpty())
        {
            std::cerr << "hvn-render-icons: can't write " << target.getFullPathName() << "\n";
            return 1;
        }
    }

    return 0;
}
