/*
 * Drives the morph section. The X/Y faders feed model.computeMorphCycle, and the model's change
 * notices feed the local preview oscillator or the preview on the unit. Play state is mode (none,
 * previewSlot or playMorph) together with previewingOnUnit, which startPreview sets only for a
 * slot preview sent to the unit; stopPreview clears both. Following the unit needs
 * followRequested, a ready unit and a showing panel. updateFollowUnit turns the controller's watch
 * on or off to match, and each report in onUnitControls moves the faders. The controller and
 * output callbacks hold a weak reference and are cleared in the destructor.
 */
#include "pages/MorphPanel.h"

#include "pages/UnitReadiness.h"
#include "ui/HVNPalette.h"
#include "wavetable/UnitTables.h"

#include <cmath>

namespace
{
using PS = DeviceController::PreviewStatus;
using R = DeviceController::LinkResult;

const juce::String emDash{ juce::CharPointer_UTF8 (" \xe2\x80\x94 ") };

// Reports of the unit's controls come in steps of 1/4096; a change smaller than this is the
// jitter of a knob at rest, and following it would only recompute and repaint the morph.
constexpr double deadBand = 1.0 / 512.0;
// Divides the unit's raw control values into fader values, so a report of 2048 becomes 0.5.
constexpr float unitControlScale = 4096.0f;

// Panel coordinates. followChip serves painting, hover, clicks and the tooltip alike.
const juce::Rectangle<int> headingArea{ 15, 15, 180, 28 };
const juce::Rectangle<float> followChip{ 15.0f, 47.0f, 104.0f, 26.0f };
const juce::Rectangle<float> cycleWell{ 49.0f, 81.0f, 112.0f, 100.0f };
const juce::Colour wellGrid{ 0xff172c14 };

// The morph cycle in its well: a faint grid, the cycle in parchment, a brass frame.
void drawCycleWell (juce::Graphics& g, juce::Rectangle<float> area, const std::vector<float>& cycle)
{
    constexpr float corner = 6.0f;
    constexpr float inset = 6.0f;

    g.setColour (HVNPalette::well);
    g.fillRoundedRectangle (area, corner);

    g.setColour (wellGrid);

    // Three vertical lines at the quarters, then one centre line.
    for (int i = 1; i < 4; ++i)
        g.fillRect (area.getX() + area.getWidth() * (float) i / 4.0f, area.getY() + 1.0f, 1.0f,
                    area.getHeight() - 2.0f);

    g.fillRect (area.getX() + 1.0f, area.getCentreY(), area.getWidth() - 2.0f, 1.0f);

    const auto inner = area.reduced (inset);

    // With fewer than two samples, only the well, grid and frame are drawn.
    if (cycle.size() > 1)
    {
        // One point per pixel column: all a well this small can show, and cheap to redraw while a
        // fader moves.
        juce::Path path;
        const auto columns = juce::jmax (2, (int) inner.getWidth());
        const auto last = (double) (cycle.size() - 1);
        const auto halfHeight = inner.getHeight() * 0.5f;

        for (int c = 0; c <= columns; ++c)
        {
            // Each column reads the sample nearest to its share of the cycle, so the last column
            // reads the last sample exactly. With 2048 samples and 100 columns, column 50 gives
            // 1023.5, which rounds to 1024.
            const auto index = (size_t) std::lround (last * c / columns);
            const auto px = inner.getX() + inner.getWidth() * (float) c / (float) columns;
            const auto py = inner.getCentreY() - juce::jlimit (-1.0f, 1.0f, cycle[index]) * halfHeight;

            if (c == 0)
                path.startNewSubPath (px, py);
            else
                path.lineTo (px, py);
        }

        g.setColour (HVNPalette::parchment);
        g.strokePath (path, juce::PathStrokeType (1.6f, juce::PathStrokeType::curved, juce::PathStrokeType::rounded));
    }

    g.setColour (HVNPalette::brass);
    g.drawRoundedRectangle (area.reduced (0.5f), corner, 1.0f);
}
} // namespace

const juce::String MorphPanel::noAudioOutputText{ "No audio output" + emDash +
                                                  "this computer has no sound device to play on" };

MorphPanel::MorphPanel (DeviceController& c, WavetableModel& m, PreviewOutput& o, Controls ctrls, WavetableStatusBar& s,
                        const HVNLookAndFeel& lf)
    : controller (c), model (m), output (o), controls (ctrls), status (s), lookAndFeel (lf)
{
    // Removed again in the destructor.
    model.addListener (this);

    controls.x.onValueChange = [this] { fadersMoved(); };
    controls.y.onValueChange = [this] { fadersMoved(); };
    // Y only has an effect with two or more banks, so it is disabled below that.
    controls.y.setEnabled (model.getBankCount() > 1);

    // Each button toggles its own mode. Pressing the other button while one is playing switches
    // mode directly, because startPreview stops any unit preview first.
    controls.playMorph.onClick = [this]
    {
        if (mode == playMorph)
            stopPreview();
        else
            startPreview (playMorph);
    };

    controls.preview.onClick = [this]
    {
        if (mode == previewSlot)
            stopPreview();
        else
            startPreview (previewSlot);
    };

    if (controls.target.getItems().isEmpty())
        controls.target.setItems ({ "PC", "ZEPHRA" });

    // A slot preview stops when the target changes, so it does not go on playing where it no
    // longer should.
    controls.target.onChange = [this] (int)
    {
        if (mode == previewSlot)
            stopPreview();
    };

    // The callbacks check the weak reference, so one that runs after this panel is gone does
    // nothing.
    const juce::WeakReference<MorphPanel> weak (this);

    controller.onPreviewStatus = [weak] (PS previewStatus, R result)
    {
        if (auto* self = weak.get())
            self->onPreviewStatus (previewStatus, result);
    };

    controller.onUnitControls = [weak] (DeviceController::UnitControls report)
    {
        if (auto* self = weak.get())
            self->onUnitControls (report);
    };

    output.onStateChanged = [weak] (PreviewOutput::State state)
    {
        if (auto* self = weak.get())
            self->outputStateChanged (state);
    };

    // Brings the button captions and the target selector into step with the starting state.
    updatePlayButtons();
    updatePreviewTarget();
}

MorphPanel::~MorphPanel()
{
    model.removeListener (this);
    controller.onPreviewStatus = nullptr;
    controller.onUnitControls = nullptr;
    output.onStateChanged = nullptr;

    // The watch is only turned off if this panel turned it on, matching the pairing kept in
    // updateFollowUnit.
    if (watching)
    {
        watching = false;
        controller.watchUnitControls (false);
    }

    stopUnitPreview();
    output.getOscillator().stop();

    controls.x.onValueChange = nullptr;
    controls.y.onValueChange = nullptr;
    controls.playMorph.onClick = nullptr;
    controls.preview.onClick = nullptr;
    controls.target.onChange = nullptr;
}

void MorphPanel::setStatusText (const juce::String& text, juce::Colour colour)
{
    status.showMessage (text, colour);
}

void MorphPanel::repaintPanel()
{
    repaint();
}

bool MorphPanel::unitReady() const
{
    return zephraReady (controller);
}

void MorphPanel::wavetableChanged (const WavetableChange& change)
{
    if (change.counts)
        bankCountChanged();

    // X/Y alone is followed by fadersMoved; anything that changes what a slot or the mix sounds
    // like changes what the oscillator plays.
    if (change.slots.any() || change.counts || change.selection)
        refreshOscillatorTable();

    if (change.morph)
        repaint();
}

// Ends a preview on the unit; the status text it set goes with it.
void MorphPanel::stopUnitPreview()
{
    if (!previewingOnUnit)
        return;

    previewingOnUnit = false;
    controller.stopDevicePreview();
    // Clears the message but keeps the bar's current colour.
    status.showMessage ({}, status.getColour());
}

void MorphPanel::updatePlayButtons()
{
    const auto setCaption = [] (HVNButton& button, bool playing, const juce::String& caption)
    {
        button.setButtonText (playing ? "STOP" : caption);
        button.setIcon (playing ? HVNButton::stop : HVNButton::play);
    };

    setCaption (controls.preview, mode == previewSlot, "PREVIEW");
    setCaption (controls.playMorph, mode == playMorph, "PLAY MORPH");
}

void MorphPanel::startPreview (Mode newMode)
{
    // A unit preview that is still running is ended before the new mode takes over.
    stopUnitPreview();
    mode = newMode;
    auto& oscillator = output.getOscillator();

    // For the unit, the local oscillator is silenced. Clearing lastSent makes the first
    // sendPreviewToUnit always send.
    if (mode == previewSlot && controls.target.getSelected() == targetUnit)
    {
        oscillator.stop();
        previewingOnUnit = true;
        lastSent.clear();
        setStatusText ("Sending preview to Zephra...", HVNPalette::amber);
        updatePlayButtons();
        sendPreviewToUnit();
        return;
    }

    // Nothing can be heard locally, so the panel refuses to play rather than showing STOP over
    // silence.
    if (output.getState() == PreviewOutput::State::unavailable)
    {
        refuseLocalPlayback();
        return;
    }

    oscillator.start (mode == previewSlot ? model.selectedSlot().cycle : model.getMorphCycle());
    updatePlayButtons();
}

void MorphPanel::stopPreview()
{
    output.getOscillator().stop();
    stopUnitPreview();
    mode = none;
    updatePlayButtons();
}

bool MorphPanel::playingLocally() const
{
    return mode == playMorph || (mode == previewSlot && !previewingOnUnit);
}

// Nothing on this computer can be heard: the buttons go back to their captions, and the status
// line says why rather than leaving a silent STOP.
void MorphPanel::refuseLocalPlayback()
{
    output.getOscillator().stop();
    mode = none;
    updatePlayButtons();
    setStatusText (noAudioOutputText, HVNPalette::amber);
}

void MorphPanel::outputStateChanged (PreviewOutput::State state)
{
    if (state == PreviewOutput::State::unavailable && playingLocally())
        refuseLocalPlayback();
}

void MorphPanel::sendPreviewToUnit()
{
    const auto& cycle = model.selectedSlot().cycle;

    // An unchanged cycle is not sent again. An empty lastSent always lets the send through.
    if (!lastSent.empty() && cycle == lastSent)
        return;

    lastSent = cycle;
    controller.setDevicePreview (buildUnitTableBytes (cycle));
}

void MorphPanel::refreshOscillatorTable()
{
    auto& oscillator = output.getOscillator();

    // The new table goes wherever the current mode plays. With mode none, nothing is updated.
    if (mode == playMorph)
        oscillator.setTable (model.getMorphCycle());
    else if (mode == previewSlot && previewingOnUnit)
        sendPreviewToUnit();
    else if (mode == previewSlot)
        oscillator.setTable (model.selectedSlot().cycle);
}

void MorphPanel::onPreviewStatus (PS previewStatus, R result)
{
    // Status reports are ignored unless a unit preview is running.
    if (!previewingOnUnit)
        return;

    if (previewStatus == PS::playing)
    {
        setStatusText ("Previewing on Zephra", HVNPalette::ledGreen);
        return;
    }

    // Any status other than playing ends the unit preview. An error message is shown only when the
    // result is not ok.
    previewingOnUnit = false;
    mode = none;
    updatePlayButtons();

    if (result != R::ok)
        setStatusText ("Preview stopped" + emDash + hvnlink::statusText (result, "data"), HVNPalette::danger);
}

juce::String MorphPanel::getTargetTooltip() const
{
    if (unitReady())
        return "Where PREVIEW plays";

    return "Where PREVIEW plays: this computer." + zephraReadinessSuffix (controller);
}

void MorphPanel::updatePreviewTarget()
{
    const bool ready = unitReady();
    controls.target.setEnabled (ready);
    controls.target.setTooltip (getTargetTooltip());

    // A unit that is no longer ready drops the selector back to this computer, ending any preview
    // that was playing on the unit.
    if (!ready && controls.target.getSelected() == targetUnit)
    {
        if (previewingOnUnit)
            stopPreview();

        controls.target.setSelected (targetComputer, false);
    }
}

void MorphPanel::updateFollowUnit()
{
    const bool ready = unitReady();
    const bool showing = isShowing();

    // The watch runs only while all three conditions hold. Losing any one of them turns it off.
    if (followRequested && ready && showing)
    {
        if (!watching)
        {
            watching = true;
            controller.watchUnitControls (true);
        }
    }
    else if (watching)
    {
        watching = false;
        controller.watchUnitControls (false);
        // Forgets the last report and note, so an old position is not applied when following
        // resumes.
        reportReceived = false;
        followNote.clear();
    }

    controls.x.setDriven (watching);
    controls.y.setDriven (watching);
    repaintPanel();
}

void MorphPanel::onUnitControls (DeviceController::UnitControls report)
{
    // A poll that was under way when following stopped must not bring back an old position.
    if (!watching)
        return;

    unitX = report.x;
    unitY = report.y;
    unitBanks = report.bankCount;
    unitHasTables = report.hasTables;
    reportReceived = true;
    applyUnitControls();
}

void MorphPanel::applyUnitControls()
{
    // Nothing is applied until a report has arrived. bankCountChanged re-applies the stored report
    // when the page's bank count changes.
    if (!watching || !reportReceived)
        return;

    const auto x = (float) unitX / unitControlScale;
    auto y = (float) unitY / unitControlScale;
    const int pageBanks = model.getBankCount();

    // The unit's bank position is carried over bank by bank: bank 3 of 4 on the unit is bank 3
    // here too, as far as this page has banks.
    if (unitHasTables && unitBanks > 0)
        y = pageBanks >= 2 ? juce::jlimit (0.0f, 1.0f, (float) (unitBanks - 1) * y / (float) (pageBanks - 1)) : 0.0f;

    for (auto* fader : { &controls.x, &controls.y })
    {
        const double target = fader == &controls.x ? x : y;

        // Only changes larger than deadBand are passed on. The synchronous notification runs
        // fadersMoved, which recomputes the morph.
        if (std::abs (fader->getValue() - target) > deadBand)
            fader->setValue (target, juce::sendNotificationSync);
    }

    juce::String note;

    if (!unitHasTables)
        note = "UNIT HAS NO WAVETABLES";
    else if (unitBanks != pageBanks)
        note = "UNIT HOLDS " + juce::String (unitBanks) + (unitBanks == 1 ? " BANK" : " BANKS");

    // Repaints only when the note text actually changes.
    if (note != followNote)
    {
        followNote = note;
        repaintPanel();
    }
}

void MorphPanel::fadersMoved()
{
    model.computeMorphCycle ((float) controls.x.getValue(), (float) controls.y.getValue());

    // Only the morph needs the new table here. A slot preview follows slot changes through
    // wavetableChanged.
    if (mode == playMorph)
        refreshOscillatorTable();

    // The model announces the new mix: this panel's well and the grid's weights follow it.
}

void MorphPanel::bankCountChanged()
{
    controls.y.setEnabled (model.getBankCount() > 1);
    applyUnitControls();
    repaintPanel();
}

void MorphPanel::pageVisibilityChanged()
{
    // A unit preview ends when the page is hidden, and following is re-checked on every visibility
    // change.
    if (previewingOnUnit && !isShowing())
        stopPreview();

    updateFollowUnit();
}

void MorphPanel::followChipClicked()
{
    // Clicks are ignored without a ready unit, matching the chip being drawn disabled.
    if (!unitReady())
        return;

    followRequested = !followRequested;
    updateFollowUnit();
}

void MorphPanel::paint (juce::Graphics& g)
{
    using namespace HVNPalette;

    const bool ready = unitReady();

    lookAndFeel.drawSectionHeading (g, headingArea, juce::String::fromUTF8 ("MORPH \xc2\xb7 PLAY"));
    // The chip is lit only when following is requested and the unit is ready.
    lookAndFeel.drawOptionChip (g, "FOLLOW UNIT", followRequested && ready, ready, chipHovered, followChip, 11.0f);

    drawCycleWell (g, cycleWell, model.getMorphCycle());

    // The Y caption is greyed with fewer than two banks, matching the disabled fader.
    const bool yLive = model.getBankCount() >= 2;
    const auto drawFaderCaption = [&] (const juce::String& name, double value, int x, bool live)
    {
        g.setFont (lookAndFeel.makeFont (FontKind::display, false, 18.0f));
        g.setColour (live ? textPrimary : textDisabled);
        g.drawText (name, juce::Rectangle<int> (x, 508, 40, 22), juce::Justification::centred, false);

        g.setFont (lookAndFeel.makeFont (FontKind::label, false, 11.0f));
        g.setColour (live ? textSecondary : textDisabled);
        g.drawText (juce::String (value, 2), juce::Rectangle<int> (x - 4, 530, 48, 14), juce::Justification::centred,
                    false);
    };

    drawFaderCaption ("X", controls.x.getValue(), 55, true);
    drawFaderCaption ("Y", controls.y.getValue(), 115, yLive);

    if (watching && followNote.isNotEmpty())
    {
        g.setFont (lookAndFeel.makeFont (FontKind::label, false, 11.0f));
        g.setColour (amber);
        g.drawText (followNote, juce::Rectangle<int> (15, 550, 180, 16), juce::Justification::centred, false);
    }
}

void MorphPanel::setChipHovered (bool hovered)
{
    if (hovered == chipHovered)
        return;

    chipHovered = hovered;
    // Repaints just the chip, with a 2 px margin.
    repaint (followChip.getSmallestIntegerContainer().expanded (2));
}

void MorphPanel::mouseMove (const juce::MouseEvent& e)
{
    const bool over = followChip.contains (e.position);
    setChipHovered (over);
    // The pointing hand shows only over the chip when a click there would do something.
    setMouseCursor (over && unitReady() ? juce::MouseCursor::PointingHandCursor : juce::MouseCursor::NormalCursor);
}

void MorphPanel::mouseExit (const juce::MouseEvent&)
{
    setChipHovered (false);
    setMouseCursor (juce::MouseCursor::NormalCursor);
}

void MorphPanel::mouseDown (const juce::MouseEvent& e)
{
    chipPressed = followChip.contains (e.position);
}

void MorphPanel::mouseUp (const juce::MouseEvent& e)
{
    // A click is a press and a release on the chip.
    if (std::exchange (chipPressed, false) && followChip.contains (e.position))
        followChipClicked();
}

juce::String MorphPanel::getTooltip()
{
    // Tooltips appear only over the FOLLOW UNIT chip.
    if (!followChip.contains (getMouseXYRelative().toFloat()))
        return {};

    return unitReady() ? "Move the X/Y faders with the unit's X/Y knobs and CVs" : "Connect a Zephra to follow its X/Y";
}
