/*
 * A settings page for the unit's MIDI output. Two segmented selectors and two dropdown pills show
 * envelope CC, controller number, channel and level following, and currentValues and showValues
 * convert between them and QuorinConfigParams. Reads and writes go to the controller
 * asynchronously, and both answers end in applyResult, which hands finishTransfer the step that
 * stores the returned values as the baseline and shows them. Any control change reruns
 * updateStatus, which compares the controls with that baseline; it stays silent while busy or
 * before any baseline exists.
 */
#include "pages/QuorinConfigPage.h"

#include "device/SettingsCodec.h"
#include "ui/HVNPalette.h"

#include <map>

// Builds the controller list from the codec's ccNumber field. Each number in the field's range
// that the field accepts becomes an item whose id is the number itself, labelled "CC n" and named
// from the table when listed. For example, 7 gives {7, "CC 7", "Volume"} and 3 gives {3, "CC 3",
// ""}.
std::vector<DropdownPill::Item> QuorinConfigPage::controllerItems()
{
    // Built once. A listed number only appears if the codec's field accepts it, so the table can
    // hold names the unit never offers.
    static const std::map<int, const char*> names{
        { 1, "Mod Wheel" },  { 2, "Breath" },        { 4, "Foot" },           { 5, "Portamento Time" },
        { 7, "Volume" },     { 8, "Balance" },       { 10, "Pan" },           { 11, "Expression" },
        { 12, "Effect 1" },  { 13, "Effect 2" },     { 16, "General 1" },     { 17, "General 2" },
        { 18, "General 3" }, { 19, "General 4" },    { 64, "Sustain" },       { 65, "Portamento" },
        { 71, "Resonance" }, { 72, "Release" },      { 73, "Attack" },        { 74, "Brightness" },
        { 75, "Decay" },     { 76, "Vibrato Rate" }, { 77, "Vibrato Depth" }, { 84, "Portamento Ctrl" },
        { 91, "Reverb" },    { 93, "Chorus" },
    };

    std::vector<DropdownPill::Item> items;
    const auto& field = *quorinSettingsCodec().findField ("ccNumber");

    // The bounds are cast from the field's values to int, and accepts() skips the gaps inside that
    // range.
    for (int n = (int) field.minimum; n <= (int) field.maximum; ++n)
    {
        if (!field.accepts (n))
            continue;

        const auto found = names.find (n);
        items.push_back ({ n, "CC " + juce::String (n), found != names.end() ? found->second : "" });
    }

    return items;
}

QuorinConfigPage::QuorinConfigPage (DeviceController& c) : SettingsPageBase (c)
{
    styleCaption (envelopeLabel, lookAndFeel, "ENVELOPE CC");
    styleCaption (controllerLabel, lookAndFeel, "CONTROLLER");
    styleCaption (channelLabel, lookAndFeel, "CHANNEL");
    styleCaption (levelLabel, lookAndFeel, "LEVEL");

    // Index 0 must stay the "on" choice (ON, FOLLOWS LEVEL). currentValues reads index 0 as true,
    // and showValues selects 0 for true.
    envelopeSelector.setItems ({ "ON", "OFF" });
    levelSelector.setItems ({ "FOLLOWS LEVEL", "IGNORES LEVEL" });
    controllerPill.setItems (controllerItems(), 6);
    channelPill.setItems (midiChannelItems(), 2);
    // Default-constructed params, the same values resetControlsToDefaults shows.
    showValues ({});

    // Each control reports its changes here, so the status line follows every edit.
    envelopeSelector.onChange = [this] (int) { updateStatus(); };
    levelSelector.onChange = [this] (int) { updateStatus(); };
    controllerPill.onChange = [this] (int) { updateStatus(); };
    channelPill.onChange = [this] (int) { updateStatus(); };

    // Rows are 56 px apart. Each caption sits at x 80 and its control at x 210 on the same row,
    // both 40 px tall.
    const int rows[] = { 100, 156, 212, 268 };
    juce::Label* labels[] = { &envelopeLabel, &controllerLabel, &channelLabel, &levelLabel };

    for (int i = 0; i < 4; ++i)
    {
        labels[i]->setBounds (80, rows[i], 120, 40);
        addAndMakeVisible (*labels[i]);
    }

    envelopeSelector.setBounds (210, 100, 240, 40);
    controllerPill.setBounds (210, 156, 240, 40);
    channelPill.setBounds (210, 212, 120, 40);
    levelSelector.setBounds (210, 268, 320, 40);
    addAndMakeVisible (envelopeSelector);
    addAndMakeVisible (controllerPill);
    addAndMakeVisible (channelPill);
    addAndMakeVisible (levelSelector);

    keepFocusOnClicks();
    setBusy (false);
}

// The pills' selected ids are the values themselves: the controller pill's ids are CC numbers, as
// built by controllerItems.
QuorinConfigParams QuorinConfigPage::currentValues() const
{
    QuorinConfigParams values;
    values.ccEnabled = envelopeSelector.getSelected() == 0;
    values.followsLevel = levelSelector.getSelected() == 0;
    values.midiChannel = channelPill.getSelectedId();
    values.ccNumber = controllerPill.getSelectedId();
    return values;
}

// The inverse of currentValues, so reading the controls straight after this gives the same params
// back.
void QuorinConfigPage::showValues (const QuorinConfigParams& values)
{
    envelopeSelector.setSelected (values.ccEnabled ? 0 : 1, false);
    levelSelector.setSelected (values.followsLevel ? 0 : 1, false);
    channelPill.setSelectedId (values.midiChannel, false);
    controllerPill.setSelectedId (values.ccNumber, false);
}

bool QuorinConfigPage::controlsMatchBaseline() const
{
    const auto shown = currentValues();
    return shown.ccEnabled == baseline.ccEnabled && shown.followsLevel == baseline.followsLevel &&
           shown.midiChannel == baseline.midiChannel && shown.ccNumber == baseline.ccNumber;
}

void QuorinConfigPage::resetControlsToDefaults()
{
    showValues ({});
}

void QuorinConfigPage::setValueControlsEnabled (bool enabled)
{
    envelopeSelector.setEnabled (enabled);
    levelSelector.setEnabled (enabled);
    controllerPill.setEnabled (enabled);
    channelPill.setEnabled (enabled);
}

void QuorinConfigPage::updateStatus()
{
    // While a transfer runs, or before the unit was ever read, the status text set by the transfer
    // or the connect message is left alone.
    if (busy || !haveBaseline)
        return;

    if (controlsMatchBaseline())
        setStatus ("In sync with device", HVNPalette::ledGreen);
    else
        setStatus (joinStatus ("Unsaved changes", "WRITE TO DEVICE to apply"), HVNPalette::amber);
}

juce::String QuorinConfigPage::connectText() const
{
    return "Connect a Quorin via USB to read its settings";
}

void QuorinConfigPage::readFromDevice()
{
    setBusy (true);
    setStatus ("Reading from device...", HVNPalette::amber);

    // The answer can arrive after the page is gone. The SafePointer turns it into a no-op.
    controller.startQuorinConfigRead (
        [safeThis = juce::Component::SafePointer<QuorinConfigPage> (this)] (DeviceController::LinkResult result,
                                                                            QuorinConfigParams values)
        {
            if (safeThis != nullptr)
                safeThis->applyResult (result, values, false);
        });
}

void QuorinConfigPage::writeToDevice()
{
    // A copy of what the unit last reported is kept before it is overwritten. Without a baseline
    // there is nothing known to keep, so no copy is made.
    if (haveBaseline)
    {
        SettingsRecord held;
        held.quorin = baseline;
        keepCopyBeforeWrite (quorinSettingsCodec(), held);
    }

    setBusy (true);
    setStatus ("Writing to device...", HVNPalette::amber);

    controller.startQuorinConfigWrite (currentValues(),
                                       [safeThis = juce::Component::SafePointer<QuorinConfigPage> (this)] (
                                           DeviceController::LinkResult result, QuorinConfigParams values)
                                       {
                                           if (safeThis != nullptr)
                                               safeThis->applyResult (result, values, true);
                                       });
}

void QuorinConfigPage::applyResult (DeviceController::LinkResult result, const QuorinConfigParams& values,
                                    bool wasWrite)
{
    // The lambda captures by reference, so it is only valid during this call. Whether it runs for
    // a given result is up to finishTransfer.
    finishTransfer (result, wasWrite,
                    [&]
                    {
                        baseline = values;
                        showValues (values);
                    });
}

void QuorinConfigPage::paint (juce::Graphics& g)
{
    paintBackdrop (g);
    // The card spans y 36 to 332 and holds the heading and all four rows. The last row ends at
    // 308.
    lookAndFeel.drawCard (g, { 56, 36, 800, 296 });
    lookAndFeel.drawSectionHeading (g, { 80, 60, 752, 28 }, "MIDI OUT");
    paintDivider (g);
}
