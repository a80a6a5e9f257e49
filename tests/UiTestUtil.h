#pragma once

// Small helpers shared by the visual kit's tests and its gallery.

#include <juce_gui_basics/juce_gui_basics.h>

#include <cstdlib>
#include <memory>

namespace uitest
{
// A synthetic mouse event on a component, for calling its mouse handlers directly.
inline juce::MouseEvent mouseEventAt (juce::Component& c, juce::Point<float> position, bool dragged = false,
                                      juce::ModifierKeys mods = {})
{
    const auto now = juce::Time::getCurrentTime();
    return juce::MouseEvent (juce::Desktop::getInstance().getMainMouseSource(), position, mods,
                             juce::MouseInputSource::defaultPressure, juce::MouseInputSource::defaultOrientation,
                             juce::MouseInputSource::defaultRotation, juce::MouseInputSource::defaultTiltX,
                             juce::MouseInputSource::defaultTiltY, &c, &c, now,
                             dragged ? position.translated (-30.0f, 0.0f) : position, now, 1, dragged);
}

// The component a press at a point of parent goes to, as the framework picks it: the deepest
// visible child there that takes the mouse, or parent itself.
inline juce::Component& componentAt (juce::Component& parent, juce::Point<float> p)
{
    auto* c = parent.getComponentAt (p.toInt());
    return c != nullptr ? *c : parent;
}

// A mouse event at a point of parent, for the component c that reads it, in c's coordinates.
inline juce::MouseEvent mouseEventFor (juce::Component& c, juce::Component& parent, juce::Point<float> p,
                                       bool dragged = false, juce::ModifierKeys mods = {})
{
    return mouseEventAt (c, c.getLocalPoint (&parent, p), dragged, mods);
}

// The colour as it shows when drawn at the given opacity over an opaque background.
inline juce::Colour over (juce::Colour background, juce::Colour colour, float opacity = 1.0f)
{
    return background.interpolatedWith (colour.withAlpha (1.0f), opacity * colour.getFloatAlpha());
}

// True when the two images have the same size and the same pixels.
inline bool imagesEqual (const juce::Image& a, const juce::Image& b)
{
    if (a.getWidth() != b.getWidth() || a.getHeight() != b.getHeight())
        return false;

    for (int y = 0; y < a.getHeight(); ++y)
        for (int x = 0; x < a.getWidth(); ++x)
            if (a.getPixelAt (x, y) != b.getPixelAt (x, y))
                return false;

    return true;
}

inline int colourDistance (juce::Colour a, juce::Colour b)
{
    return std::abs (a.getRed() - b.getRed()) + std::abs (a.getGreen() - b.getGreen()) +
           std::abs (a.getBlue() - b.getBlue());
}

// The component painted (with its children) into a fresh image over an opaque background.
inline juce::Image render (juce::Component& c, juce::Colour background)
{
    juce::Image image (juce::Image::ARGB, juce::jmax (1, c.getWidth()), juce::jmax (1, c.getHeight()), true);
    juce::Graphics g (image);
    g.fillAll (background);
    c.paintEntireComponent (g, false);
    return image;
}

// The build folder's gallery/, where tests leave the screens they render for a look.
inline juce::File galleryFolder()
{
    return juce::File::getSpecialLocation (juce::File::currentExecutableFile)
        .getParentDirectory()
        .getChildFile ("gallery");
}

// Writes the image as a PNG to galleryFolder()/name (name may start with a subfolder), replacing
// what is there. False when it can't.
inline bool writeGalleryPng (const juce::Image& image, const juce::String& name)
{
    auto file = galleryFolder().getChildFile (name);
    file.getParentDirectory().createDirectory();
    file.deleteFile();
    juce::FileOutputStream out (file);
    juce::PNGImageFormat png;
    return out.openedOk() && png.writeImageToStream (image, out);
}

// A top-level window on the (virtual) desktop holding one content component, so that
// children get a peer, keyboard focus and real mouse input.
struct DesktopWindow
{
    explicit DesktopWindow (int width = 640, int height = 420)
    {
        top.setBounds (40, 40, width, height);
        content.setBounds (top.getLocalBounds());
        top.addAndMakeVisible (content);
        top.setOpaque (true);
        top.addToDesktop (0);
        top.setVisible (true);
        top.toFront (true);
    }

    ~DesktopWindow() { top.removeFromDesktop(); }

    juce::ComponentPeer& peer() { return *top.getPeer(); }

    // A press and release at a point of the window, through the peer as real input arrives.
    void click (juce::Point<float> position)
    {
        auto& p = peer();
        p.handleMouseEvent (juce::MouseInputSource::InputSourceType::mouse, position, juce::ModifierKeys(),
                            juce::MouseInputSource::defaultPressure, juce::MouseInputSource::defaultOrientation,
                            juce::Time::currentTimeMillis());
        p.handleMouseEvent (juce::MouseInputSource::InputSourceType::mouse, position,
                            juce::ModifierKeys (juce::ModifierKeys::leftButtonModifier),
                            juce::MouseInputSource::defaultPressure, juce::MouseInputSource::defaultOrientation,
                            juce::Time::currentTimeMillis());
        p.handleMouseEvent (juce::MouseInputSource::InputSourceType::mouse, position, juce::ModifierKeys(),
                            juce::MouseInputSource::defaultPressure, juce::MouseInputSource::defaultOrientation,
                            juce::Time::currentTimeMillis());
    }

    bool key (const juce::KeyPress& k) { return peer().handleKeyPress (k); }

    struct Top : public juce::Component
    {
        void paint (juce::Graphics& g) override { g.fillAll (juce::Colour (0xff213b26)); }
    };

    Top top;
    juce::Component content;
};

// A page at the main window's content size, in a window on the (virtual) desktop, with the
// framework's own file chooser so that tests can drive it.
template <typename Page, typename Controller>
Page& showPageInWindow (std::unique_ptr<DesktopWindow>& window, std::unique_ptr<Page>& page, Controller& controller)
{
    window = std::make_unique<DesktopWindow> (1180, 648);
    page = std::make_unique<Page> (controller);
    page->setUseNativeChooser (false);
    page->setBounds (0, 0, 1180, 648);
    window->content.addAndMakeVisible (*page);
    return *page;
}
} // namespace uitest
