/*
 * Implements the shared bottom row and transfer bookkeeping of the settings pages. The buttons
 * start reads, writes and resets that derived pages carry out, and finishTransfer closes each
 * transfer by storing a baseline and the input it came from. refresh runs on visibility changes
 * and, through an async update, on every DeviceState property change. It reapplies the enablement
 * rule, then either reads the unit again or resets the controls and explains why the unit can't be
 * used. haveBaseline and loadedFrom together decide whether a fresh read would throw away the
 * user's unsaved edits.
 */
#include "pages/SettingsPageBase.h"

#include "backup/UnitRestore.h"

#include "device/SettingsCodec.h"

#include "ui/HVNFocus.h"
#include "ui/HVNPalette.h"

namespace
{
// Horizontal span of the page's content column in pixels: the bottom row starts at columnLeft, and
// the status line and backup buttons never reach past columnRight.
constexpr int columnLeft = 56;
constexpr int columnRight = 856;
// Height of the strip below the divider that holds the main button row; paintDivider draws at the
// same 100 px from the bottom.
constexpr int bottomStrip = 100;
// Each button is given this much extra on every side so its glow has room: resized moves the
// position back by it and adds twice it to the size.
constexpr int glowMargin = 6;
constexpr int buttonGap = 12;
} // namespace

const juce::String SettingsPageBase::separator = juce::String::fromUTF8 (" \xe2\x80\x94 ");

SettingsPageBase::SettingsPageBase (DeviceController& c) : controller (c)
{
    // The page's look-and-feel reaches every child; the destructor clears it again before the
    // lookAndFeel member is destroyed.
    setLookAndFeel (&lookAndFeel);

    readButton.onClick = [this] { readFromDevice(); };
    writeButton.onClick = [this] { writeToDevice(); };
    resetButton.onClick = [this]
    {
        resetControlsToDefaults();
        updateStatus();
    };
    addAndMakeVisible (readButton);
    addAndMakeVisible (writeButton);
    addAndMakeVisible (resetButton);

    backupButton.onClick = [this] { backUp(); };
    restoreButton.onClick = [this] { restore(); };
    addAndMakeVisible (backupButton);
    addAndMakeVisible (restoreButton);

    statusLabel.setFont (lookAndFeel.makeFont (FontKind::body, false, 13.0f));
    statusLabel.setJustificationType (juce::Justification::centredRight);
    addAndMakeVisible (statusLabel);
    setStatus ("Ready", HVNPalette::textSecondary);

    // Any property change in the DeviceState tree triggers an async update, whose handler runs
    // refresh.
    controller.getDeviceState().addListener (this);
}

SettingsPageBase::~SettingsPageBase()
{
    // A refresh still queued must not run on a half-destroyed page, so it is cancelled before the
    // listener is removed.
    cancelPendingUpdate();
    controller.getDeviceState().removeListener (this);
    setLookAndFeel (nullptr);
}

juce::String SettingsPageBase::joinStatus (const juce::String& first, const juce::String& second)
{
    return first + separator + second;
}

juce::String SettingsPageBase::resultText (DeviceController::LinkResult result)
{
    return hvnlink::statusText (result, "values");
}

std::vector<DropdownPill::Item> SettingsPageBase::midiChannelItems()
{
    std::vector<DropdownPill::Item> items;
    // Ids are the zero-based channel values of the codec's midiChannel field and labels are one
    // higher; a field spanning 0 to 15 gives id 0 labelled 1 through id 15 labelled 16.
    const auto& field = *ulmiraSettingsCodec().findField ("midiChannel");

    for (int channel = (int) field.minimum; channel <= (int) field.maximum; ++channel)
        items.push_back ({ channel, juce::String (channel + 1), {} });

    return items;
}

void SettingsPageBase::setStatus (const juce::String& text, juce::Colour colour)
{
    statusText = text;
    statusColour = colour;
    statusLabel.setText (text, juce::dontSendNotification);
    statusLabel.setColour (juce::Label::textColourId, colour);
}

void SettingsPageBase::showFailure (bool wasWrite, DeviceController::LinkResult result)
{
    setStatus (joinStatus (wasWrite ? "Write failed" : "Read failed", resultText (result)), HVNPalette::errorSoft);
}

void SettingsPageBase::finishTransfer (DeviceController::LinkResult result, bool wasWrite,
                                       const std::function<void()>& takeValues)
{
    // Busy is cleared first because updateStatus returns early while busy, and the success branch
    // may call it.
    setBusy (false);

    if (result == DeviceController::LinkResult::ok)
    {
        takeValues();
        // Recording the baseline and the input it came from lets refresh later tell whether the
        // unit behind the page changed.
        haveBaseline = true;
        loadedFrom = currentInput();

        if (wasWrite)
            setStatus ("Written to device", HVNPalette::ledGreen);
        else if (statusAfterRead.isNotEmpty())
            setStatus (std::exchange (statusAfterRead, {}), colourAfterRead);
        else
            updateStatus();

        return;
    }

    // A failed transfer drops any pending message so it can't surface after some later read.
    statusAfterRead.clear();

    // If the unit went away or entered update mode mid-transfer, refresh describes that state
    // instead of showing a link error.
    if (unitIsUsable())
        showFailure (wasWrite, result);
    else
        refresh();
}

bool SettingsPageBase::unitIsUsable() const
{
    const auto& state = controller.getDeviceStateView();
    return state.isConnected() && !state.isInUpdateMode();
}

juce::String SettingsPageBase::currentInput() const
{
    return controller.getDeviceStateView().getInputIdentifier();
}

void SettingsPageBase::setBusy (bool isBusy)
{
    busy = isBusy;
    const bool usable = unitIsUsable();

    // Transfer and backup buttons need an idle page and a usable unit; the value controls follow
    // usability only, so they stay editable while a transfer runs.
    readButton.setEnabled (!busy && usable);
    writeButton.setEnabled (!busy && usable);
    resetButton.setEnabled (!busy && usable);
    backupButton.setEnabled (!busy && usable);
    restoreButton.setEnabled (!busy && usable);
    setValueControlsEnabled (usable);
}

void SettingsPageBase::refresh()
{
    // Calling setBusy with the unchanged flag just reapplies enablement for the unit's new state.
    setBusy (busy);

    // A hidden or busy page only updates enablement: reading now would start a transfer nobody
    // sees or overlap the running one.
    if (!isShowing() || busy)
        return;

    if (unitIsUsable())
    {
        // Another input means the baseline describes a different unit, so it is dropped and the
        // unit is read fresh.
        if (currentInput() != loadedFrom)
        {
            dropBaseline();
            readFromDevice();
        }
        else if (haveBaseline && !controlsMatchBaseline())
        {
            // Same unit with edits made against its baseline: the edits are kept instead of being
            // overwritten by a read.
            updateStatus();
        }
        else
        {
            // No baseline, or controls equal to it, so a read loses nothing the user changed.
            readFromDevice();
        }

        return;
    }

    const auto& selectedInput = controller.getSelectedInput();

    // Without a usable unit the controls return to defaults, unless they hold edits made against a
    // baseline from the still-selected input; those stay so they can be written when the unit
    // returns.
    if (!haveBaseline || controlsMatchBaseline() || selectedInput != loadedFrom)
    {
        dropBaseline();
        resetControlsToDefaults();
    }

    const auto& state = controller.getDeviceStateView();

    if (state.isInUpdateMode())
        setStatus (joinStatus ("Device is in update mode", "flash its firmware first"), HVNPalette::textSecondary);
    else if (selectedInput.isNotEmpty())
        setStatus (joinStatus ("Unit unplugged", "plug it in again"), HVNPalette::textSecondary);
    else
        setStatus (connectText(), HVNPalette::textSecondary);
}

void SettingsPageBase::visibilityChanged()
{
    refresh();
}

void SettingsPageBase::resized()
{
    const auto bounds = getLocalBounds();
    const int h = bounds.getHeight();
    const int strip = std::min (h, bottomStrip);
    const int skip = std::min (strip, 16);
    // For a 600 px page: strip 100, skip 16, rowTop 600 - 100 + 16 = 516, rowHeight min (84, 40) =
    // 40.
    const int rowTop = h - strip + skip;
    const int rowHeight = std::min (strip - skip, 40);

    int x = columnLeft;
    auto place = [&] (juce::Component& button, int width)
    {
        // Width is clamped to the room left of x, so on a narrow page later buttons shrink to zero
        // instead of running off the edge.
        const int w = juce::jlimit (0, width, std::max (bounds.getWidth() - x, 0));
        button.setBounds (x - glowMargin, rowTop - glowMargin, w + 2 * glowMargin, rowHeight + 2 * glowMargin);
        x += w + buttonGap;
    };

    place (readButton, 196);
    place (writeButton, 190);
    place (resetButton, 168);

    // BACK UP… and RESTORE… stand apart, right above the divider: they act on the whole unit.
    const int careTop = h - strip - 16 - rowHeight;
    // The backup pair is laid right to left from columnRight, restore outermost; for a 600 px page
    // with rowHeight 40, careTop is 600 - 100 - 16 - 40 = 444, above the divider at 500.
    int right = std::min (bounds.getWidth(), columnRight);

    for (auto* button : { &restoreButton, &backupButton })
    {
        const int w = juce::jlimit (0, 150, std::max (right - columnLeft, 0));
        button->setBounds (right - w - glowMargin, careTop - glowMargin, w + 2 * glowMargin,
                           rowHeight + 2 * glowMargin);
        right -= w + buttonGap;
    }

    // The status label fills from just after the reset button to columnRight, or to the page edge
    // when the page is narrower.
    const int statusRight = bounds.getWidth() >= columnRight ? columnRight : bounds.getWidth();
    statusLabel.setBounds (x, rowTop, std::max (statusRight - x, 0), rowHeight);
}

void SettingsPageBase::keepFocusOnClicks()
{
    HVNFocus::keepFocusOnClicks (*this);
}

void SettingsPageBase::paintBackdrop (juce::Graphics& g)
{
    // Artwork fills the area right of x = 880, down to 136 px above the bottom.
    lookAndFeel.drawHeroArt (g, artName, { 880, 0, getWidth() - 880, getHeight() - 136 });
}

void SettingsPageBase::paintDivider (juce::Graphics& g)
{
    g.setColour (HVNPalette::parchment.withAlpha (0.5f));
    // Drawn 100 px above the bottom to match bottomStrip, spanning the 800 px column from
    // columnLeft.
    HVNLookAndFeel::fillLens (g, (float) columnLeft, (float) getHeight() - 100.0f + 0.5f, 800.0f, 2.0f);
}

void styleCaption (juce::Label& label, HVNLookAndFeel& laf, const juce::String& text)
{
    label.setText (text, juce::dontSendNotification);
    label.setFont (laf.makeFont (FontKind::body, false, 13.0f));
    label.setColour (juce::Label::textColourId, HVNPalette::textSecondary);
    label.setJustificationType (juce::Justification::centredLeft);
}

// Called before the write starts, so the copy holds what the caller passes as the unit's current
// values.
void SettingsPageBase::keepCopyBeforeWrite (const SettingsCodec& codec, const SettingsRecord& held)
{
    // A copy that can't be written does not stop the write the user asked for.
    unitrestore::keepSettingsCopy (controller, codec, held, "before settings write");
}
