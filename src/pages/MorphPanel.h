#pragma once

#include "device/DeviceController.h"
#include "pages/PreviewOutput.h"
#include "ui/GlowSlider.h"
#include "ui/HVNButton.h"
#include "ui/HVNLookAndFeel.h"
#include "ui/SegmentedControl.h"
#include "wavetable/WavetableModel.h"

#include <functional>
#include <vector>

// The wavetable page's left column and its previews: the X/Y faders and the live morph cycle,
// PLAY MORPH and PREVIEW with their target (this computer or the unit), and FOLLOW UNIT, which
// lets the unit's X/Y knobs and CVs drive the faders. The page owns the controls, the slot model
// and the audio output; this object gives them their behaviour and paints the panel (page
// coordinates, x 0..210). Message thread only.
class MorphPanel
{
public:
    enum Mode
    {
        none = 0,
        previewSlot = 1, // PREVIEW: the selected slot
        playMorph = 2    // PLAY MORPH: the X/Y morph
    };

    enum Target
    {
        targetComputer = 0, // "PC"
        targetUnit = 1      // "ZEPHRA"
    };

    // The page's controls this panel drives.
    struct Controls
    {
        GlowSlider& x;
        GlowSlider& y;
        HVNButton& playMorph;
        HVNButton& preview;
        SegmentedControl& target;
    };

    // What the panel needs from its page.
    struct Host
    {
        // Sets the status text and colour; busy and progress stay as they are.
        std::function<void (const juce::String&, juce::Colour)> setStatusText;
        // Empties the status text; colour, busy and progress stay as they are.
        std::function<void()> clearStatusText;
        // A Zephra is connected and not in update mode.
        std::function<bool()> unitReady;
        // " Connect a Zephra first." and the like, empty when the unit is ready.
        std::function<juce::String()> readinessSuffix;
        std::function<juce::String (DeviceController::LinkResult)> resultText;
        // The page is showing on screen.
        std::function<bool()> isShowing;
        // Repaints the page's full height between two x positions.
        std::function<void (int fromX, int toX)> repaintColumns;
    };

    // Wires the controls and the controller's preview and controls callbacks.
    MorphPanel (DeviceController& controller, WavetableModel& model, PreviewOutput& output, Controls controls,
                Host host);
    // Stops following the unit, stops a preview on the unit and the oscillator, and unhooks the
    // controller's callbacks.
    ~MorphPanel();

    void startPreview (Mode mode);
    void stopPreview();
    void updatePlayButtons();
    void updatePreviewTarget();
    void updateFollowUnit();
    void applyUnitControls();
    void sendPreviewToUnit();
    void refreshOscillatorTable();

    void onPreviewStatus (DeviceController::PreviewStatus status, DeviceController::LinkResult result);
    void onUnitControls (DeviceController::UnitControls report);

    // The X or Y fader moved: recompute the morph, follow it with PLAY MORPH, repaint.
    void fadersMoved();
    // The slot model's bank count changed.
    void bankCountChanged();
    // The page was shown or hidden.
    void visibilityChanged();
    // A click on the FOLLOW UNIT chip (hit zone 1).
    void followChipClicked();

    juce::String getTargetTooltip() const;

    // Paints x 0..210 of the page.
    void paint (juce::Graphics& g, const HVNLookAndFeel& lookAndFeel, bool followChipHovered) const;

    static const juce::String noAudioOutputText;

    // State, for the page and for tests.
    Mode getMode() const { return mode; }
    bool isPreviewingOnUnit() const { return previewingOnUnit; }
    bool isFollowRequested() const { return followRequested; }
    bool isWatching() const { return watching; }
    bool hasReport() const { return reportReceived; }
    const juce::String& getFollowNote() const { return followNote; }
    const std::vector<float>& getLastSent() const { return lastSent; }

private:
    void outputStateChanged (PreviewOutput::State state);
    bool playingLocally() const;
    void refuseLocalPlayback();
    void stopUnitPreview();
    void setStatusText (const juce::String& text, juce::Colour colour);
    void repaintPanel();

    DeviceController& controller;
    WavetableModel& model;
    PreviewOutput& output;
    Controls controls;
    Host host;

    Mode mode = none;
    bool previewingOnUnit = false;
    std::vector<float> lastSent;
    bool followRequested = false;
    bool watching = false;
    bool reportReceived = false;
    int unitX = 0, unitY = 0;
    int unitBanks = 0;
    bool unitHasTables = false;
    juce::String followNote;

    JUCE_DECLARE_WEAK_REFERENCEABLE (MorphPanel)
    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (MorphPanel)
};
