/*
 * Implements the user configuration page for two models. setDefinition switches between a
 * pitch-slope layout and a MIDI-channel layout, and currentValues and showValues move a
 * UserConfigParams between the controls and the unit. Reads and writes use the controller's
 * model-specific calls and end in applyResult, which hands finishTransfer a step that stores the
 * baseline, the calibrating flag and the shown values. A write the unit rejects is followed by a
 * read that refreshes the baseline while the user's values stay in the controls. Each control
 * change calls updateStatus, which compares the controls with the baseline.
 */
#include "pages/UserConfigPage.h"

#include "ui/HVNPalette.h"

#include <cmath>

namespace
{
juce::String fourDecimals (double value)
{
    // Four decimals always, so 1.0 shows as 1.0000.
    return juce::String (value, 4);
}
} // namespace

UserConfigPage::UserConfigPage (DeviceController& c) : SettingsPageBase (c)
{
    styleCaption (slopeLabel, lookAndFeel, "PITCH SLOPE");
    addAndMakeVisible (slopeLabel);

    slopeSlider.setSliderStyle (juce::Slider::LinearHorizontal);
    slopeSlider.setTextBoxStyle (juce::Slider::NoTextBox, false, 0, 0);
    // Default span 0.9 to 1.1 with no step, so any value in between can be set; showValues may
    // widen it.
    slopeSlider.setRange (0.9, 1.1, 0.0);
    slopeSlider.setValue (1.0, juce::dontSendNotification);
    // The readout follows the slider, and each move re-checks the controls against the baseline.
    slopeSlider.onValueChange = [this]
    {
        slopeValue.setText (fourDecimals (slopeSlider.getValue()), juce::dontSendNotification);
        updateStatus();
    };
    addAndMakeVisible (slopeSlider);

    slopeValue.setText (fourDecimals (1.0), juce::dontSendNotification);
    slopeValue.setFont (lookAndFeel.makeFont (FontKind::mono, false, 15.0f));
    slopeValue.setColour (juce::Label::textColourId, HVNPalette::textPrimary);
    slopeValue.setJustificationType (juce::Justification::centredRight);
    addAndMakeVisible (slopeValue);

    standardSelector.setItems ({ "1V / Oct", "1.2V / Oct" });
    standardSelector.setSelected (0, false);
    standardSelector.onChange = [this] (int) { updateStatus(); };
    addAndMakeVisible (standardSelector);

    styleCaption (channelLabel, lookAndFeel, "CHANNEL");
    // Added hidden; setDefinition shows the channel row only for the model whose id is "ulmira".
    addChildComponent (channelLabel);

    channelPill.setItems (midiChannelItems(), 2);
    channelPill.setSelectedId (0, false);
    channelPill.onChange = [this] (int) { updateStatus(); };
    addChildComponent (channelPill);

    layoutRows();
    keepFocusOnClicks();
    // Applies the enablement rule at once, so the value controls stay disabled until a unit is
    // usable.
    setBusy (false);
}

void UserConfigPage::setDefinition (const DeviceDefinition& definition)
{
    const bool ulmira = definition.id == "ulmira";

    // The same model again changes nothing, so the baseline and any edits survive.
    if (ulmira == isUlmira)
        return;

    isUlmira = ulmira;
    // The baseline and its source input describe the other model's values, so both are cleared and
    // the controls return to default values.
    dropBaseline();
    loadedFrom.clear();
    calibrating = false;
    showValues ({});

    slopeLabel.setVisible (!isUlmira);
    slopeSlider.setVisible (!isUlmira);
    slopeValue.setVisible (!isUlmira);
    channelLabel.setVisible (isUlmira);
    channelPill.setVisible (isUlmira);

    layoutRows();
    repaint();
}

void UserConfigPage::layoutRows()
{
    slopeLabel.setBounds (80, 100, 120, 52);
    slopeSlider.setBounds (210, 100, 480, 52);
    slopeValue.setBounds (712, 100, 120, 52);
    // On the channel layout the selector moves up into the first card, where the slope row would
    // be; otherwise it sits in the second card.
    standardSelector.setBounds (isUlmira ? juce::Rectangle<int> (80, 100, 320, 44)
                                         : juce::Rectangle<int> (80, 268, 320, 44));
    channelLabel.setBounds (80, 256, 120, 44);
    channelPill.setBounds (210, 258, 120, 40);
}

UserConfigParams UserConfigPage::currentValues() const
{
    UserConfigParams values;
    values.pitchStandard = standardSelector.getSelected();
    values.pitchSlope = slopeSlider.getValue();
    values.midiChannel = channelPill.getSelectedId();
    return values;
}

void UserConfigPage::showValues (const UserConfigParams& values)
{
    standardSelector.setSelected (values.pitchStandard, false);
    channelPill.setSelectedId (values.midiChannel, false);

    // A unit may hold a slope outside the slider's usual span; widen the span to show it.
    slopeSlider.setRange (std::min (values.pitchSlope, 0.9), std::max (values.pitchSlope, 1.1), 0.0);
    slopeSlider.setValue (values.pitchSlope, juce::dontSendNotification);
    slopeValue.setText (fourDecimals (values.pitchSlope), juce::dontSendNotification);
}

bool UserConfigPage::controlsMatchBaseline() const
{
    // The slope is a double, so it matches within slopeTolerance; the standard and channel must be
    // equal.
    return standardSelector.getSelected() == baseline.pitchStandard &&
           std::abs (slopeSlider.getValue() - baseline.pitchSlope) < slopeTolerance &&
           channelPill.getSelectedId() == baseline.midiChannel;
}

void UserConfigPage::resetControlsToDefaults()
{
    showValues ({});
}

void UserConfigPage::setValueControlsEnabled (bool enabled)
{
    slopeSlider.setEnabled (enabled);
    standardSelector.setEnabled (enabled);
    channelPill.setEnabled (enabled);
}

void UserConfigPage::updateStatus()
{
    // Without a baseline, or during a transfer, the status already shown is left as it is.
    if (busy || !haveBaseline)
        return;

    // Unsaved edits are reported before calibration.
    if (!controlsMatchBaseline())
        setStatus (joinStatus ("Unsaved changes", "WRITE TO DEVICE to apply"), HVNPalette::amber);
    else if (calibrating)
        setStatus (joinStatus ("The unit is calibrating", "READ again when it's done"), HVNPalette::amber);
    else
        setStatus ("In sync with device", HVNPalette::ledGreen);
}

juce::String UserConfigPage::connectText() const
{
    return juce::String (isUlmira ? "Connect an Ulmira" : "Connect a Zephra") + " via USB to read its settings";
}

void UserConfigPage::startRead (DeviceController::ConfigDone done)
{
    // Each model has its own read call; both report through the same callback type.
    if (isUlmira)
        controller.startUlmiraConfigRead (std::move (done));
    else
        controller.startConfigRead (std::move (done));
}

void UserConfigPage::readFromDevice()
{
    setBusy (true);
    setStatus ("Reading from device...", HVNPalette::amber);

    // The SafePointer makes a callback arriving after the page is deleted do nothing.
    startRead (
        [safeThis = juce::Component::SafePointer<UserConfigPage> (this)] (DeviceController::LinkResult result,
                                                                          UserConfigParams values, bool calibratingNow)
        {
            if (safeThis != nullptr)
                safeThis->applyResult (result, values, calibratingNow, false);
        });
}

void UserConfigPage::writeToDevice()
{
    // A copy is kept only when there is a baseline, the values last read from or written to the
    // unit.
    if (haveBaseline)
    {
        SettingsRecord held;
        held.user = baseline;
        keepCopyBeforeWrite (isUlmira ? ulmiraSettingsCodec() : zephraSettingsCodec(), held);
    }

    setBusy (true);
    setStatus ("Writing to device...", HVNPalette::amber);

    auto done = [safeThis = juce::Component::SafePointer<UserConfigPage> (this)] (
                    DeviceController::LinkResult result, UserConfigParams values, bool calibratingNow)
    {
        auto* page = safeThis.getComponent();

        if (page == nullptr)
            return;

        // Every result other than rejected, failures included, ends through applyResult.
        if (result != DeviceController::LinkResult::rejected)
        {
            page->applyResult (result, values, calibratingNow, true);
            return;
        }

        // The unit refused the values: read what it holds so the baseline is true to the unit,
        // but leave the user's values in the controls.
        page->startRead (
            [safeThis] (DeviceController::LinkResult readResult, UserConfigParams held, bool heldCalibrating)
            {
                auto* p = safeThis.getComponent();

                if (p == nullptr)
                    return;

                p->setBusy (false);

                if (readResult == DeviceController::LinkResult::ok)
                {
                    // The baseline changes only on a successful read; the controls keep the user's
                    // values, so they now differ from it.
                    p->baseline = held;
                    p->haveBaseline = true;
                    p->loadedFrom = p->currentInput();
                    p->calibrating = heldCalibrating;
                }

                // A unit that is calibrating explains the refusal; any other case, a failed read
                // included, gets the plain rejection message.
                if (readResult == DeviceController::LinkResult::ok && heldCalibrating)
                    p->setStatus (joinStatus ("Not written", "the unit is calibrating; finish that first"),
                                  HVNPalette::errorSoft);
                else
                    p->setStatus ("Device rejected the values", HVNPalette::errorSoft);
            });
    };

    // The write sends the controls as they are when it starts.
    const auto values = currentValues();

    if (isUlmira)
        controller.startUlmiraConfigWrite (values, std::move (done));
    else
        controller.startConfigWrite (values, std::move (done));
}

void UserConfigPage::applyResult (DeviceController::LinkResult result, const UserConfigParams& values,
                                  bool calibratingNow, bool wasWrite)
{
    // The step captures by reference, which holds because finishTransfer runs it before returning.
    finishTransfer (result, wasWrite,
                    [&]
                    {
                        baseline = values;
                        calibrating = calibratingNow;
                        showValues (values);
                    });
}

void UserConfigPage::paint (juce::Graphics& g)
{
    paintBackdrop (g);

    // Card headings and the first card's height depend on the model; the second card starts 24 px
    // below the first.
    const char* first = isUlmira ? "V/OCT OUTPUT" : "CALIBRATION";
    const char* second = isUlmira ? "MIDI OUT" : "OPERATION MODE";
    const int firstHeight = isUlmira ? 132 : 144;
    const int firstBottom = 36 + firstHeight;

    lookAndFeel.drawCard (g, { 56, 36, 800, firstHeight });
    lookAndFeel.drawSectionHeading (g, { 80, 60, 752, 28 }, first);
    lookAndFeel.drawCard (g, { 56, firstBottom + 24, 800, 132 });
    lookAndFeel.drawSectionHeading (g, { 80, firstBottom + 48, 752, 28 }, second);

    paintDivider (g);
}
