#pragma once

#include "device/DeviceController.h"
#include "pages/PreviewOutput.h"
#include "pages/WavetableStatusBar.h"
#include "ui/GlowSlider.h"
#include "ui/HVNButton.h"
#include "ui/HVNLookAndFeel.h"
#include "ui/SegmentedControl.h"
#include "wavetable/WavetableModel.h"

#include <vector>

// The wavetable page's left column and its previews: the X/Y faders and the live morph cycle,
// PLAY MORPH and PREVIEW with their target (this computer or the unit), and FOLLOW UNIT, which
// lets the unit's X/Y knobs and CVs drive the faders. It paints the panel and handles the FOLLOW
// UNIT chip; it follows the slot model through its announcements. The page owns the controls (the
// faders and PLAY MORPH lie over this panel, PREVIEW and its target in the editor column), the slot
// model, the status bar and the audio output; this panel gives the controls their behaviour.
// Its coordinates are the page's (it sits at the page's top left). Message thread only.
class MorphPanel : public juce::Component, public juce::TooltipClient, private WavetableModel::Listener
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

    // Wires the controls and the controller's preview and controls callbacks.
    MorphPanel (DeviceController& controller, WavetableModel& model, PreviewOutput& output, Controls controls,
                WavetableStatusBar& status, const HVNLookAndFeel& lookAndFeel);
    // Stops following the unit, stops a preview on the unit and the oscillator, and unhooks the
    // controller's callbacks.
    ~MorphPanel() override;

    void startPreview (Mode mode);
    void stopPreview();
    void updatePlayButtons();
    void updatePreviewTarget();
    void updateFollowUnit();
    void applyUnitControls();
    void sendPreviewToUnit();
    void refreshOscillatorTable();

    void onPreviewStatus (DeviceController::PreviewStatus previewStatus, DeviceController::LinkResult result);
    void onUnitControls (DeviceController::UnitControls report);

    // The X or Y fader moved: recompute the morph, follow it with PLAY MORPH, repaint.
    void fadersMoved();
    // The page was shown or hidden.
    void pageVisibilityChanged();
    // A click on the FOLLOW UNIT chip (hit zone 1).
    void followChipClicked();

    juce::String getTargetTooltip() const;
    bool isFollowChipHovered() const { return chipHovered; }

    void paint (juce::Graphics&) override;
    void mouseMove (const juce::MouseEvent&) override;
    void mouseExit (const juce::MouseEvent&) override;
    void mouseDown (const juce::MouseEvent&) override;
    void mouseUp (const juce::MouseEvent&) override;
    juce::String getTooltip() override;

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
    void wavetableChanged (const WavetableChange& change) override;
    // The slot model's bank count changed.
    void bankCountChanged();
    bool unitReady() const;
    void setChipHovered (bool hovered);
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
    WavetableStatusBar& status;
    const HVNLookAndFeel& lookAndFeel;
    bool chipHovered = false;
    bool chipPressed = false;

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
