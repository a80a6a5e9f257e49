/*
 * Shows one about dialog at a time, with the logo, the app and JUCE versions and the font credits.
 * A file-scope SafePointer remembers the open window: showAboutBox raises it instead of opening a
 * second one, closeAboutBox deletes it, and getOpenAboutBox hands it out. AboutContent fixes its
 * own height from its rows in the constructor. It paints top to bottom by taking bands from a
 * running vertical cursor, and its CLOSE button goes through the dialog's normal close path.
 */
#include "shell/AboutBox.h"

#include "settings/AppInfo.h"
#include "shell/DeviceSelectionComponent.h"
#include "ui/HVNButton.h"
#include "ui/HVNLookAndFeel.h"
#include "ui/HVNPalette.h"

#include <utility>
#include <vector>

namespace
{
constexpr int contentWidth = 440;
constexpr int pad = 28;

// A JUCE SafePointer reads null once its window is deleted, so a dialog closed by the user counts
// as not open.
juce::Component::SafePointer<juce::DialogWindow> openAboutBox;

juce::String frameworkVersion()
{
    // Keeps only the text after the "JUCE v" prefix; if the prefix is absent,
    // fromFirstOccurrenceOf gives an empty string.
    return juce::SystemStats::getJUCEVersion().fromFirstOccurrenceOf ("JUCE v", false, false);
}

class AboutContent : public juce::Component
{
public:
    AboutContent()
    {
        // Cleared again in the destructor so the component never points at the member
        // look-and-feel once that member is destroyed.
        setLookAndFeel (&lookAndFeel);
        logo = createRecolouredLogo();

        closeButton.onClick = [this]
        {
            // Does nothing unless the content sits inside a DialogWindow; otherwise it closes the
            // same way as the window's own close button.
            if (auto* window = findParentComponentOfClass<juce::DialogWindow>())
                window->closeButtonPressed();
        };
        addAndMakeVisible (closeButton);

        // Members are initialised before the body runs, so rows is already filled here: with its
        // two rows the content is 20 * 2 + 345 = 385 high.
        setSize (contentWidth, 20 * (int) rows.size() + 345);
    }

    ~AboutContent() override { setLookAndFeel (nullptr); }

    void resized() override
    {
        const int w = getWidth();
        const int h = getHeight();
        // Centres the 132-wide button: with w = 440 the x is (440 - 56) / 2 - 38 = 154, and 154 +
        // 66 = 220. With h = 385 the top is 385 - 56 - 14 = 315.
        closeButton.setBounds (std::max (w - 2 * pad, 0) / 2 - 38, std::max (h - 2 * pad, 0) - 14, 132, 48);
    }

    void paint (juce::Graphics& g) override
    {
        g.fillAll (HVNPalette::panel);

        const float cw = (float) std::max (getWidth() - 2 * pad, 0);
        const float cx = pad + cw / 2.0f;
        float y = pad;
        float h = (float) std::max (getHeight() - 2 * pad, 0);

        // Uses at most what is left of h, moves the cursor down and returns the height actually
        // used, so items past the bottom get zero-height bands instead of spilling out.
        auto take = [&] (float amount)
        {
            const float used = std::min (h, amount);
            y += used;
            h -= used;
            return used;
        };

        if (logo != nullptr)
        {
            const float top = y;
            const float lh = take (34.0f);
            logo->drawWithin (g, { (float) pad, top, cw, lh }, juce::RectanglePlacement::centred, 1.0f);
        }

        // Takes a gap and then a 2-pixel band, and centres the lens horizontally on cx and
        // vertically in that band.
        auto rule = [&] (float gap, float alpha, float width, float thickness)
        {
            const float a = take (gap);
            const float top = y - a;
            const float b = take (2.0f);
            g.setColour (HVNPalette::parchment.withAlpha (alpha));
            HVNLookAndFeel::fillLens (g, cx - width / 2.0f, top + a + b / 2.0f, width, thickness);
        };

        rule (18.0f, 0.7f, 160.0f, 1.8f);

        take (16.0f);
        {
            const float top = y;
            const float lh = take (16.0f);
            g.setColour (juce::Colour (0xffffffff));
            g.setFont (lookAndFeel.makeFont (FontKind::body, true, 14.0f));
            g.drawText ("Halvane", juce::Rectangle<float> ((float) pad, top, cw, lh), juce::Justification::centred,
                        false);
        }

        take (22.0f);

        // Labels are right-aligned in a 148-wide column starting at the padding (28 to 176).
        // Values start at 190 and run to the right padding: 384 + 28 - 190 = 222 wide.
        for (const auto& [label, value] : rows)
        {
            const float top = y;
            const float band = take (20.0f);
            g.setColour (HVNPalette::textSecondary);
            g.setFont (lookAndFeel.makeFont (FontKind::label, false, 11.0f));
            g.drawText (label, juce::Rectangle<float> ((float) pad, top, 148.0f, band),
                        juce::Justification::centredRight, false);
            g.setColour (HVNPalette::textPrimary);
            g.setFont (lookAndFeel.makeFont (FontKind::mono, false, 13.0f));
            g.drawText (value, juce::Rectangle<float> (190.0f, top, std::max (cw + pad - 190.0f, 0.0f), band),
                        juce::Justification::centredLeft, false);
        }

        rule (17.0f, 0.5f, 120.0f, 1.4f);

        take (13.0f);
        g.setColour (HVNPalette::textSecondary);
        g.setFont (lookAndFeel.makeFont (FontKind::body, false, 12.0f));

        // Two fixed credit lines, each centred in a 15-pixel band.
        for (const auto* line : { "IBM Plex, Cormorant Garamond and IM FELL English SC:", "SIL Open Font License 1.1" })
        {
            const float top = y;
            const float band = take (15.0f);
            g.drawText (line, juce::Rectangle<float> ((float) pad, top, cw, band), juce::Justification::centred, false);
        }
    }

private:
    HVNLookAndFeel lookAndFeel;
    std::unique_ptr<juce::Drawable> logo;
    // Label and value pairs. Their count also sets the content height in the constructor.
    std::vector<std::pair<juce::String, juce::String>> rows{ { "VERSION", AppInfo::version },
                                                             { "JUCE", frameworkVersion() } };
    HVNButton closeButton{ "CLOSE", HVNButton::Style::secondary, 0 };
};
} // namespace

void showAboutBox (juce::Component* parentWindow)
{
    // An open box is raised and reused, so there is never more than one.
    if (auto* open = openAboutBox.getComponent())
    {
        open->toFront (true);
        return;
    }

    juce::DialogWindow::LaunchOptions options;
    options.dialogTitle = "About " + AppInfo::displayName();
    options.dialogBackgroundColour = HVNPalette::panel;
    // The size is read before ownership passes to the options, because the constructor already set
    // it.
    auto* content = new AboutContent();
    const auto contentSize = content->getBounds().getBottomRight();
    options.content.setOwned (content);
    options.componentToCentreAround = parentWindow;
    options.escapeKeyTriggersCloseButton = true;
    options.useNativeTitleBar = true;
    options.resizable = false;
    options.useBottomRightCornerResizer = false;

    openAboutBox = options.launchAsync();

    // The framework sizes the window for its own title bar before switching to the native one,
    // which would stretch the content; give the content back its designed size.
    if (auto* window = openAboutBox.getComponent())
        window->setContentComponentSize (contentSize.x, contentSize.y);
}

void closeAboutBox()
{
    // The window is deleted directly. The pointer is then reset explicitly rather than left to the
    // SafePointer.
    if (auto* open = openAboutBox.getComponent())
        delete open;

    openAboutBox = nullptr;
}

juce::DialogWindow* getOpenAboutBox()
{
    return openAboutBox.getComponent();
}
