#include "shell/HVNShell.h"

#include "ui/HVNPalette.h"

namespace
{
constexpr juce::int64 grainSeed = 0x5eed1234;
constexpr int grainTileSize = 128;
constexpr float grainOpacity = 0.03f;
constexpr float vignetteAlpha = 0.3f;
} // namespace

HVNShell::HVNShell()
{
    juce::LookAndFeel::setDefaultLookAndFeel (&lookAndFeel);
    juce::Typeface::clearTypefaceCache();
    setLookAndFeel (&lookAndFeel);

    resized();
    repaint();
    setSize (contentWidth, contentHeight);
}

HVNShell::~HVNShell()
{
    setLookAndFeel (nullptr);
    juce::LookAndFeel::setDefaultLookAndFeel (nullptr);
}

juce::Image HVNShell::buildOverlay (int width, int height)
{
    juce::Image image (juce::Image::ARGB, width, height, true);

    juce::Image tile (juce::Image::RGB, grainTileSize, grainTileSize, false);
    juce::Random random (grainSeed);

    for (int y = 0; y < grainTileSize; ++y)
        for (int x = 0; x < grainTileSize; ++x)
        {
            const auto n = (juce::uint8) random.nextInt (256);
            tile.setPixelAt (x, y, juce::Colour (n, n, n));
        }

    juce::Graphics g (image);
    const auto bounds = juce::Rectangle<float> (0.0f, 0.0f, (float) width, (float) height);

    g.setTiledImageFill (tile, 0, 0, grainOpacity);
    g.fillRect (bounds);

    g.setGradientFill (juce::ColourGradient (juce::Colours::transparentBlack, bounds.getCentre(),
                                             juce::Colours::black.withAlpha (vignetteAlpha), { 0.0f, 0.0f }, true));
    g.fillRect (bounds);

    return image;
}

void HVNShell::paint (juce::Graphics& g)
{
    g.fillAll (HVNPalette::panel);

    if (mode == 0)
        return;

    g.setColour (HVNPalette::parchment.withAlpha (0.55f));
    lookAndFeel.fillLens (g, 0.0f, 63.5f, (float) getWidth(), 2.2f);
}

void HVNShell::paintOverChildren (juce::Graphics& g)
{
    if (overlay.isValid())
        g.drawImageAt (overlay, 0, 0);
}

void HVNShell::resized()
{
    const int w = getWidth();
    const int h = getHeight();

    if (w >= 1 && h >= 1 && (overlay.getWidth() != w || overlay.getHeight() != h))
        overlay = buildOverlay (w, h);
}
