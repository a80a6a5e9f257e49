/*
 * Provides the top-level component. It switches between the device selection screen and a chosen
 * model's pages, which are reached through CONFIG, WAVETABLE and FIRMWARE tabs that the shell
 * paints and hit-tests itself. openUnit picks the tabs and a first page and then calls setMode;
 * setMode shows or hides the header and pages and calls syncFromDeviceState. That sync pushes the
 * controller's units, firmware and names into the picker, the firmware page and the title. Changes
 * to the device-state root's properties queue an async update. While a page reports itself busy,
 * BACK and the tabs stop responding. A cached grain and vignette image is drawn over all children,
 * and the notice and naming dialogs live in members until their result callbacks release them.
 */
#include "shell/HVNShell.h"

#include "device/UnitNames.h"

#include "ui/HVNPalette.h"

#include <cmath>

namespace
{
// A fixed seed, so every rebuild of the overlay draws the same noise.
constexpr juce::int64 grainSeed = 0x5eed1234;
constexpr int grainTileSize = 128;
constexpr float grainOpacity = 0.03f;
constexpr float vignetteAlpha = 0.3f;
constexpr float tabFontSize = 15.5f;

// Shown as the tooltip over a blocked CONFIG tab.
const juce::String blockedTabTooltip = "The unit is in update mode: flash its firmware first";

bool hasPage (const std::vector<int>& tabs, int pageId)
{
    return std::find (tabs.begin(), tabs.end(), pageId) != tabs.end();
}
} // namespace

HVNShell::HVNShell (std::shared_ptr<MidiTransport> transport, hvnlink::Timing timing)
    : controller (std::move (transport), std::move (timing.clock), timing.ticks)
{
    // Making it the default means components without their own look-and-feel use it. Clearing the
    // typeface cache lets fonts resolve through it rather than through typefaces cached before.
    juce::LookAndFeel::setDefaultLookAndFeel (&lookAndFeel);
    juce::Typeface::clearTypefaceCache();
    setLookAndFeel (&lookAndFeel);

    // Clicking a tab or the header must not hand keyboard focus to the first button there. The
    // shell itself takes the focus that a page being hidden gives back, so that it doesn't land
    // on BACK, where Return would leave the model.
    setMouseClickGrabsKeyboardFocus (false);
    setWantsKeyboardFocus (true);
    // true: presses on any child also reach pressWatcher. The destructor removes it first.
    addMouseListener (&pressWatcher, true);

    selectionScreen.onOpen = [this] (const DeviceDefinition& definition) { openUnit (definition); };
    addAndMakeVisible (selectionScreen);

    backButton.onClick = [this] { setMode (Mode::selection); };
    addChildComponent (backButton);

    titleLabel.setFont (lookAndFeel.makeFont (FontKind::display, false, 30.0f));
    titleLabel.setColour (juce::Label::textColourId, HVNPalette::textPrimary);
    titleLabel.setJustificationType (juce::Justification::centredLeft);
    addChildComponent (titleLabel);

    unitPicker.onSelectUnit = [this] (const juce::String& input) { controller.selectUnit (input); };
    unitPicker.isBusy = [this] { return controller.isBusy(); };
    unitPicker.onNameUnit = [this] (const juce::String& input)
    {
        if (currentDefinition != nullptr)
            askUnitName (currentDefinition->id, input);
    };
    selectionScreen.onNameUnit = [this] (const juce::String& definitionId, const juce::String& input)
    { askUnitName (definitionId, input); };
    addChildComponent (unitPicker);

    firmwarePage.onBusyChanged = [this] (bool isBusy) { setBusy (isBusy); };

    addChildComponent (firmwarePage);
    addChildComponent (userConfigPage);
    addChildComponent (quorinConfigPage);
    addChildComponent (wavetablePage);
    // A restore from the CONFIG page puts other tables on the unit: what the wavetable page knew
    // to be there no longer is.
    userConfigPage.onUnitTablesReplaced = [this] { wavetablePage.getModel().clearOnUnit(); };

    controller.getDeviceState().addListener (this);
    // The listener is added before watching starts, so no device change goes unheard.
    controller.startWatching();

    // Starts on the selection screen with no model held by the controller.
    mode = Mode::selection;
    controller.leaveModel();
    currentDefinition = nullptr;

    resized();
    repaint();
    setSize (contentWidth, contentHeight);
}

// The default look-and-feel is reset as well, so the global default never points at this destroyed
// member.
HVNShell::~HVNShell()
{
    removeMouseListener (&pressWatcher);
    cancelPendingUpdate();
    controller.getDeviceState().removeListener (this);
    setLookAndFeel (nullptr);
    juce::LookAndFeel::setDefaultLookAndFeel (nullptr);
}

// The tab order is always CONFIG, WAVETABLE, FIRMWARE, whatever the order of the definition's
// pages; pages it lacks get no tab.
std::vector<int> HVNShell::tabsForPages (const std::vector<PageEntry>& pages)
{
    auto has = [&] (const char* id)
    { return std::any_of (pages.begin(), pages.end(), [id] (const PageEntry& p) { return p.id == id; }); };

    std::vector<int> result;

    if (has ("userconfig"))
        result.push_back (configPage);
    if (has ("waveform"))
        result.push_back (wavetablePageId);
    if (has ("firmware"))
        result.push_back (firmwarePageId);

    return result;
}

juce::String HVNShell::tabLabel (int pageId)
{
    // Any id other than the first two is labelled FIRMWARE.
    switch (pageId)
    {
    case configPage:
        return "CONFIG";
    case wavetablePageId:
        return "WAVETABLE";
    default:
        return "FIRMWARE";
    }
}

bool HVNShell::unitInUpdateMode() const
{
    return controller.getDeviceStateView().isInUpdateMode();
}

// Only CONFIG is ever blocked, and only while the unit is in update mode.
bool HVNShell::isTabBlocked (int pageId) const
{
    return pageId == configPage && unitInUpdateMode();
}

void HVNShell::openUnit (const DeviceDefinition& definition)
{
    currentDefinition = &definition;
    controller.selectModel (definition);
    isQuorin = definition.id == "quorin";
    titleLabel.setText (definition.displayName, juce::dontSendNotification);

    userConfigPage.setDefinition (definition);
    userConfigPage.artName = definition.heroImage;
    quorinConfigPage.artName = definition.heroImage;
    userConfigPage.repaint();
    quorinConfigPage.repaint();
    firmwarePage.setDefinition (definition);

    tabs = tabsForPages (definition.pages);

    // Update mode with a FIRMWARE tab wins. Otherwise WAVETABLE, then CONFIG, then the first tab
    // is chosen, and FIRMWARE stays when there are no tabs. Tabs CONFIG and FIRMWARE outside
    // update mode start on CONFIG.
    int first = firmwarePageId;

    if (unitInUpdateMode() && hasPage (tabs, firmwarePageId))
        first = firmwarePageId;
    else if (hasPage (tabs, wavetablePageId))
        first = wavetablePageId;
    else if (hasPage (tabs, configPage))
        first = configPage;
    else if (!tabs.empty())
        first = tabs.front();

    currentPage = first;
    setMode (Mode::modelPages);
}

void HVNShell::setMode (Mode newMode)
{
    mode = newMode;
    selectionScreen.setVisible (mode == Mode::selection);
    backButton.setVisible (mode == Mode::modelPages);
    titleLabel.setVisible (mode == Mode::modelPages);
    unitPicker.setVisible (mode == Mode::modelPages);

    // Entering the pages syncs at once, rather than waiting for the next tree change.
    if (mode == Mode::modelPages)
    {
        showPage (currentPage);
        syncFromDeviceState();
    }
    else
    {
        // Leaving releases the model, clears the hover and hides every page.
        controller.leaveModel();
        currentDefinition = nullptr;
        hoveredTab = -1;
        userConfigPage.setVisible (false);
        quorinConfigPage.setVisible (false);
        wavetablePage.setVisible (false);
        firmwarePage.setVisible (false);
    }

    resized();
    repaint();
}

void HVNShell::showPage (int pageId)
{
    currentPage = pageId;
    // The CONFIG tab shows the quorin page for that model and the user config page for any other.
    userConfigPage.setVisible (pageId == configPage && !isQuorin);
    quorinConfigPage.setVisible (pageId == configPage && isQuorin);
    wavetablePage.setVisible (pageId == wavetablePageId);
    firmwarePage.setVisible (pageId == firmwarePageId);
    repaint();
}

void HVNShell::syncFromDeviceState()
{
    // Does nothing on the selection screen, where no definition is held.
    if (currentDefinition == nullptr)
        return;

    const auto& state = controller.getDeviceStateView();
    const bool connected = state.isConnected();
    const auto units = unitsOfModel (controller.getDeviceState(), currentDefinition->id);

    unitPicker.setUnits (units, controller.getSelectedInput(), connected, currentDefinition->displayName);
    unitPicker.setFirmwareInfo (state.getFirmwareStatus(), state.getFirmwareVersion());

    std::map<juce::String, DeviceController::UnitFirmware> firmware;
    for (const auto& unit : units)
        firmware[unit.inputIdentifier] = controller.getUnitFirmware (unit.inputIdentifier);
    unitPicker.setUnitFirmware (std::move (firmware));
    unitPicker.setUnitNames (unitNamesOf (controller, currentDefinition->id, units));

    auto label = currentDefinition->displayName;
    juce::String name;

    if (connected)
    {
        const auto input = state.getInputIdentifier();

        // A named unit goes by its name; unnamed ones of one model are numbered by their USB
        // port, so a number stays with its socket through a re-plug and a firmware update.
        std::vector<std::pair<juce::String, juce::String>> sockets;

        for (const auto& unit : units)
            sockets.emplace_back (controller.getPortPath (unit.inputIdentifier), unit.inputIdentifier);

        const auto path = controller.getPortPath (input);
        name = UnitNames().getName (currentDefinition->id, path);

        // A stored name wins. An unnamed connected unit among two or more of its model gets the
        // display name and "#n"; a lone unnamed unit keeps the plain display name.
        if (name.isNotEmpty())
            label = name;
        else if (units.size() >= 2)
            for (const auto& unit : units)
                if (unit.inputIdentifier == input)
                    label = currentDefinition->displayName + "  #" + juce::String (unitNumberByPath (sockets, input));
    }

    firmwarePage.setUnitLabel (label);
    firmwarePage.setConnected (connected);

    // The header names the unit too, after its model.
    const auto title = name.isEmpty() ? currentDefinition->displayName
                                      : currentDefinition->displayName + juce::String::fromUTF8 (" \xc2\xb7 ") + name;

    // Layout runs only when the title changes, because the title's width positions the glyph and
    // the unit picker.
    if (titleLabel.getText() != title)
    {
        titleLabel.setText (title, juce::dontSendNotification);
        resized();
    }

    // A unit that enters update mode while CONFIG is showing is moved to FIRMWARE, since CONFIG is
    // now blocked.
    if (mode == Mode::modelPages && unitInUpdateMode() && currentPage == configPage)
    {
        currentPage = firmwarePageId;
        userConfigPage.setVisible (false);
        quorinConfigPage.setVisible (false);
        wavetablePage.setVisible (false);
        firmwarePage.setVisible (true);
        repaint();
    }

    resized();
    repaint();
}

// Only property changes on the device-state root queue an update; the same change on a child tree
// is ignored here.
void HVNShell::valueTreePropertyChanged (juce::ValueTree& tree, const juce::Identifier&)
{
    if (tree == controller.getDeviceState())
        triggerAsyncUpdate();
}

// While busy, BACK is disabled, and mouseMove and mouseUp ignore the tabs.
void HVNShell::setBusy (bool isBusy)
{
    busy = isBusy;
    backButton.setEnabled (!busy);
    repaint();
}

// A 128-pixel tile of random greys is tiled over the image at 3% opacity. A radial gradient then
// runs from clear at the centre to 30% black at the corners. At 1180 by 760 the radius is about
// sqrt(590² + 380²), roughly 702.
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

void HVNShell::resized()
{
    const int w = getWidth();
    const int h = getHeight();

    // The overlay is rebuilt only when the size changes and is at least 1 by 1.
    if (w >= 1 && h >= 1 && (overlay.getWidth() != w || overlay.getHeight() != h))
        overlay = buildOverlay (w, h);

    selectionScreen.setBounds (0, 0, w, h);

    const int hh = std::min (h, 64);
    const int bh = std::max (hh - 32, 0);
    // At w = 1180: g = 1100, the back button width m = 104, the gap o = 28, the title starts at x1
    // = 172, and r = 968 is left for the glyph, title and picker.
    const int g = std::max (w - 80, 0);
    const int m = std::min (g, 104);
    backButton.setBounds (34, 10, m + 12, bh + 12);

    const int o = std::min (g - m, 28);
    int x1 = m + o + 40;
    int r = g - m - o;

    glyphBounds = {};

    if (currentDefinition != nullptr)
    {
        const float gh = currentDefinition->glyphHeight;
        const float gw = lookAndFeel.artWidthForHeight (currentDefinition->glyphImage, gh);
        glyphBounds = { (float) x1, (float) hh / 2.0f - gh / 2.0f, gw, gh };
        // The glyph takes its width plus 10, but no more than what is left.
        const int step = std::min ((int) std::ceil (gw) + 10, r);
        x1 += step;
        r -= step;
    }

    const auto border = titleLabel.getBorderSize();
    // The title is as wide as its text plus the label's border and 4 pixels, capped by the
    // remaining width.
    int lw = border.getLeft() + border.getRight() +
             (int) std::ceil (titleLabel.getFont().getStringWidthFloat (titleLabel.getText())) + 4;
    lw = std::min (lw, r);
    titleLabel.setBounds (x1, 16, lw, bh);
    r -= lw;

    const int gap = std::min (r, 14);
    // The picker sits 14 after the title and is given its ideal width or whatever remains.
    unitPicker.setBounds (x1 + lw + gap, 0, std::min (r - gap, unitPicker.getIdealWidth()), 64);

    tabBounds = {};
    const auto font = lookAndFeel.makeFont (FontKind::engraved, false, tabFontSize);
    // Tabs start at x = 56. Each hit area reaches 8 pixels beyond its text on both sides, and the
    // next tab starts 40 after the text. Text 60 wide spans 48 to 124, and the next tab's text
    // starts at 156.
    int k = 56;

    for (const int id : tabs)
    {
        const int tw = (int) std::ceil (font.getStringWidthFloat (tabLabel (id)));
        tabBounds[(size_t) id] = { k - 8, hh, tw + 16, 48 };
        k += tw + 40;
    }

    // Pages sit under the 48-pixel tab strip. Because hh is never more than h, the page height is
    // never negative.
    const int below = std::min (h - hh, 48);
    const juce::Rectangle<int> pageArea (0, hh + below, w, h - hh - below);
    userConfigPage.setBounds (pageArea);
    quorinConfigPage.setBounds (pageArea);
    wavetablePage.setBounds (pageArea);
    firmwarePage.setBounds (pageArea);
}

void HVNShell::paint (juce::Graphics& g)
{
    g.fillAll (HVNPalette::panel);

    // The selection screen paints itself; the shell draws the header and tabs only for model
    // pages.
    if (mode == Mode::selection)
        return;

    if (currentDefinition != nullptr)
        lookAndFeel.drawArt (g, currentDefinition->glyphImage, glyphBounds, 1.0f);

    g.setColour (HVNPalette::parchment.withAlpha (0.55f));
    HVNLookAndFeel::fillLens (g, 0.0f, 63.5f, (float) getWidth(), 2.2f);

    for (size_t i = 0; i < tabs.size(); ++i)
    {
        const int id = tabs[i];
        const auto b = tabBounds[(size_t) id].toFloat();

        // A blocked tab stays grey even when it is hovered or current.
        if (isTabBlocked (id))
            g.setColour (HVNPalette::textDisabled);
        else if ((int) i == hoveredTab || id == currentPage)
            g.setColour (HVNPalette::textPrimary);
        else
            g.setColour (HVNPalette::textSecondary);

        // Returns the drawn text width, which sizes the underline of the current tab.
        const float tw = lookAndFeel.drawEngravedText (g, tabLabel (id), b.getX() + 8.0f, b.getCentreY(), tabFontSize);

        if (id == currentPage)
        {
            g.setColour (HVNPalette::parchment.withAlpha (0.95f));
            HVNLookAndFeel::fillLens (g, b.getX() + 4.0f, b.getBottom() - 7.0f, tw + 8.0f, 3.2f);
        }
    }
}

void HVNShell::paintOverChildren (juce::Graphics& g)
{
    // Drawn after the children, so the grain and vignette lie over every page.
    if (overlay.isValid())
        g.drawImageAt (overlay, 0, 0);
}

// Returns a position in tabs, not a page id. Blocked tabs and the selection screen give -1.
int HVNShell::tabAt (juce::Point<int> position) const
{
    if (mode != Mode::modelPages)
        return -1;

    for (size_t i = 0; i < tabs.size(); ++i)
        if (tabBounds[(size_t) tabs[i]].contains (position) && !isTabBlocked (tabs[i]))
            return (int) i;

    return -1;
}

void HVNShell::mouseMove (const juce::MouseEvent& e)
{
    const int hit = busy ? -1 : tabAt (e.getPosition());

    if (hit != hoveredTab)
    {
        hoveredTab = hit;
        setMouseCursor (hit >= 0 ? juce::MouseCursor::PointingHandCursor : juce::MouseCursor::NormalCursor);
        repaint();
    }
}

void HVNShell::mouseExit (const juce::MouseEvent&)
{
    if (hoveredTab >= 0)
    {
        hoveredTab = -1;
        setMouseCursor (juce::MouseCursor::NormalCursor);
        repaint();
    }
}

void HVNShell::mouseUp (const juce::MouseEvent& e)
{
    if (busy)
        return;

    const int hit = tabAt (e.getPosition());

    if (hit < 0)
        return;

    showPage (tabs[(size_t) hit]);

    // The WAVETABLE page's keys (zoom, pan, undo) work at once, without a click on the page first.
    // Its buttons take no focus, so Return there never presses one.
    if (tabs[(size_t) hit] == wavetablePageId && wavetablePage.isShowing())
        wavetablePage.grabKeyboardFocus();
}

juce::String HVNShell::getTooltip()
{
    // Only a blocked CONFIG tab that is present, with the mouse over it, gets a tooltip.
    if (mode != Mode::modelPages || !isTabBlocked (configPage) || !hasPage (tabs, configPage))
        return {};

    const auto mouse = getMouseXYRelative();
    return tabBounds[configPage].contains (mouse) ? blockedTabTooltip : juce::String();
}

namespace
{
// Nothing to choose: OK alone, and Return takes it.
class NoticeDialog : public HVNDialog
{
public:
    NoticeDialog (HVNLookAndFeel& laf, const juce::String& titleText)
        : HVNDialog (laf, titleText, "OK", HVNButton::secondary, 480, 220)
    {
        // Return presses OK, the only button left visible.
        primaryIsDefault = true;
        getCancelButton().setVisible (false);
    }
};
} // namespace

void HVNShell::showNotice (const juce::String& title, const juce::String& message, const juce::String& detail)
{
    // A new notice replaces and destroys any earlier one. The result callback checks the dialog
    // pointer so that a stale dialog never clears a newer one.
    notice = std::make_unique<NoticeDialog> (lookAndFeel, title);
    notice->setMessage (message, detail);

    juce::Component::SafePointer<HVNShell> safe (this);
    auto* dialog = notice.get();
    notice->onResult = [safe, dialog] (bool)
    {
        if (safe != nullptr && safe->notice.get() == dialog)
            safe->notice.reset();
    };

    notice->showOver (*this);
}

void HVNShell::askUnitName (const juce::String& definitionId, const juce::String& inputIdentifier)
{
    const auto definitions = controller.getDefinitions();
    const auto found = std::find_if (definitions.begin(), definitions.end(),
                                     [&] (const DeviceDefinition& d) { return d.id == definitionId; });

    if (found == definitions.end())
        return;

    const auto modelName = found->displayName;
    const auto path = controller.getPortPath (inputIdentifier);

    // Names are stored by port path, so a unit with no known path gets a notice and no dialog.
    if (path.isEmpty())
    {
        showNotice ("NAME THIS UNIT", "This " + modelName + " can't be given a name.",
                    "Its USB port is not known, so the name could not be found again the next time it is plugged in.");
        return;
    }

    // The dialog opens with the unit's current name filled in.
    nameDialog = std::make_unique<UnitNameDialog> (lookAndFeel, modelName, UnitNames().getName (definitionId, path));

    juce::Component::SafePointer<HVNShell> safe (this);
    auto* dialog = nameDialog.get();
    nameDialog->onResult = [safe, dialog, definitionId, path, modelName] (bool save)
    {
        if (safe == nullptr || safe->nameDialog.get() != dialog)
            return;

        // The name is read before the reset, which destroys the dialog.
        const auto name = dialog->getName();
        safe->nameDialog.reset();

        if (!save)
            return;

        // An empty result means the name was saved. Both the selection screen and the header are
        // refreshed either way.
        const auto problem = UnitNames().setName (definitionId, path, name);
        safe->selectionScreen.refresh();
        safe->syncFromDeviceState();

        if (problem.isNotEmpty())
            safe->showNotice ("NAME THIS UNIT", "The name of this " + modelName + " could not be kept.", problem);
    };

    nameDialog->showOver (*this);
}
