/*
 * Puts together the wavetable page: the morph panel on the left, the slot grid in the middle, the
 * cycle editor on the right, and the transfer buttons, status bar and file pool. The constructor
 * builds and layers the children, loads the factory set into the model, and listens to both the
 * model and the device state. Device state changes are gathered into one asynchronous update,
 * which refreshes readiness and forgets what was on a different unit. Uploads and reads run
 * through the controller with SafePointer callbacks, which report progress and results through
 * setStatus. A read that would replace changed, unsent slots waits on a dialog first, and an
 * accepted read goes into the history as one Read All step.
 */
#include "pages/WavetablePage.h"

#include "device/UnitTransfer.h"
#include "io/TextMarks.h"
#include "pages/UnitReadiness.h"
#include "settings/Settings.h"
#include "ui/FactorySet.h"
#include "wavetable/UnitTables.h"

#include <cmath>

namespace
{
using Result = DeviceController::LinkResult;

using hvntext::dash;
using hvntext::ellipsis;
// Prefixes for the UPLOAD ALL and READ ALL labels.
const juce::String upArrow = juce::String::fromUTF8 ("\xe2\x86\x91 ");
const juce::String downArrow = juce::String::fromUTF8 ("\xe2\x86\x93 ");
// Colour of the two column rules painted in paint.
const juce::Colour ruleColour{ 0xff2d4d32 };
} // namespace

// commandModifier is Cmd on macOS and Ctrl elsewhere. Redo answers both Shift+Z and Y.
const juce::KeyPress WavetablePage::saveKey ('s', juce::ModifierKeys::commandModifier, 0);
const juce::KeyPress
    WavetablePage::saveAsKey ('s', juce::ModifierKeys::commandModifier | juce::ModifierKeys::shiftModifier, 0);
const juce::KeyPress WavetablePage::openKey ('o', juce::ModifierKeys::commandModifier, 0);
const juce::KeyPress WavetablePage::undoKey ('z', juce::ModifierKeys::commandModifier, 0);
const juce::KeyPress
    WavetablePage::redoKey ('z', juce::ModifierKeys::commandModifier | juce::ModifierKeys::shiftModifier, 0);
const juce::KeyPress WavetablePage::redoAltKey ('y', juce::ModifierKeys::commandModifier, 0);

WavetablePage::WavetablePage (DeviceController& c, PreviewOutput::Opener audioOpener)
    : controller (c), playMorphButton ("PLAY MORPH", HVNButton::secondary, HVNButton::play),
      uploadAllButton (upArrow + "UPLOAD ALL", HVNButton::secondary),
      readAllButton (downArrow + "READ ALL", HVNButton::secondary),
      loadAudioButton ("LOAD AUDIO" + ellipsis, HVNButton::secondary),
      saveWavButton ("SAVE WAV" + ellipsis, HVNButton::secondary),
      previewButton ("PREVIEW", HVNButton::secondary, HVNButton::play),
      uploadSlotButton ("UPLOAD TO SLOT", HVNButton::primary), filesButton ("FILES", HVNButton::secondary),
      gearButton ({}, HVNButton::secondary, HVNButton::gear), setButton ("SET", HVNButton::secondary),
      previewOutput (std::move (audioOpener))
{
    for (auto* fader : { &xFader, &yFader })
        addAndMakeVisible (*fader);

    for (auto* button :
         { &playMorphButton, &uploadAllButton, &readAllButton, &loadAudioButton, &saveWavButton, &previewButton })
        addAndMakeVisible (*button);

    addAndMakeVisible (previewTarget);
    addAndMakeVisible (uploadSlotButton);

    progressBar.setPercentageDisplay (false);
    progressBar.setTextToDisplay ({});
    addAndMakeVisible (progressBar);
    addAndMakeVisible (statusBar);

    for (auto* button : { &filesButton, &gearButton, &setButton })
        addAndMakeVisible (*button);

    setLookAndFeel (&lookAndFeel);
    setWantsKeyboardFocus (true);
    // Fills the format manager that audio imports read through.
    registerImportFormats (formatManager);

    filePool.onClose = [this] { filePool.setVisible (false); };
    // The chosen file's folder is remembered under "audio" before the import options are shown.
    filePool.onFileChosen = [this] (const juce::File& file)
    {
        setLastFolder ("audio", file);
        showImportOptions (file);
    };
    addChildComponent (filePool);

    filesButton.setTooltip ("Show the file pool: drop or add several files, then drag them onto slots");
    gearButton.setTooltip ("Import options: PHASE CORRECTION, NORMALIZE, and whether to ask on every import");
    setButton.setTooltip ("Save every slot and BANK COUNT as one file, or open one");
    playMorphButton.setTooltip ("Play the X/Y morph on this computer");
    loadAudioButton.setTooltip ("Load an audio file into the selected slot");
    saveWavButton.setTooltip ("Save the selected slot's cycle as a WAV file");
    previewButton.setTooltip ("Play the selected slot, on this computer or on the Zephra");

    // Registered before the factory set is applied, so that change reaches wavetableChanged.
    model.addListener (this);

    // The factory set's counts and slots are taken over directly; without it the page keeps the
    // model's silent defaults with one bank.
    WavetableSet factory;

    // An empty result from loadFactorySet means the set loaded and is applied. Any other result
    // leaves the model's defaults, cut down to one bank.
    if (loadFactorySet (factory).isEmpty())
        model.applySet (std::move (factory));
    else
        model.setBankCount (1);

    // Whatever the model now holds is taken as the saved state.
    rememberSavedState();
    frameWindow();

    // The Y fader moves between banks, so it is enabled only with more than one bank.
    yFader.setEnabled (model.getBankCount() > 1);
    // Computes the morph cycle from the faders' starting values.
    model.computeMorphCycle ((float) xFader.getValue(), (float) yFader.getValue());

    uploadAllButton.onClick = [this] { uploadAll(); };
    uploadSlotButton.onClick = [this] { uploadSelected(); };
    readAllButton.onClick = [this] { readAllFromDevice(); };
    loadAudioButton.onClick = [this] { loadAudioToSelectedSlot(); };
    saveWavButton.onClick = [this] { saveSelectedSlotToWav(); };
    gearButton.onClick = [this] { showImportOptions ({}); };
    setButton.onClick = [this] { showSetMenu(); };
    filesButton.onClick = [this]
    {
        filePool.setVisible (!filePool.isVisible());

        if (filePool.isVisible())
            filePool.toFront (false);
    };

    // Index 0 selects PC.
    previewTarget.setItems ({ "PC", "ZEPHRA" });
    previewTarget.setSelected (0, false);

    // The panel drives the faders, PLAY MORPH, PREVIEW and the target selector given here. It is
    // built after the factory set, so it starts from the loaded slots.
    morphPanel = std::make_unique<MorphPanel> (
        controller, model, previewOutput,
        MorphPanel::Controls{ xFader, yFader, playMorphButton, previewButton, previewTarget }, statusBar, lookAndFeel);
    // Behind the faders and PLAY MORPH, which lie over it; the grid behind UPLOAD ALL and READ ALL.
    addAndMakeVisible (*morphPanel);
    morphPanel->toBack();
    addAndMakeVisible (slotGrid);
    slotGrid.toBack();
    // Behind the files, load, gear and save buttons and the file pool, which lie over its column.
    addAndMakeVisible (cycleEditor);
    // Each toBack puts its child behind all others. The resulting order from the back is the cycle
    // editor, the slot grid, the morph panel, then the buttons added earlier.
    cycleEditor.toBack();

    // The grid's drop of one slot onto another goes through the page's move question.
    slotGrid.onMoveAsked = [this] (SlotRef from, SlotRef to) { askMoveSlot (from.bank, from.wave, to.bank, to.wave); };
    // The ghost is drawn over every child, so the page repaints where it was and where it is.
    slotGrid.onGhostMoved = [this] (juce::Rectangle<int> area) { repaint (area); };

    // Device changes arrive through valueTreePropertyChanged; the buttons are set once now for the
    // current state.
    controller.getDeviceState().addListener (this);
    updateTransferButtons();
    morphPanel->refreshOscillatorTable();
}

WavetablePage::~WavetablePage()
{
    // A set being written is finished (the safe write never leaves half a file, but the user
    // asked for it); what it would report goes nowhere.
    fileThread.removeAllJobs (false, 60000);
    // Listeners go first, so no model or device callback reaches a page that is being torn down.
    controller.getDeviceState().removeListener (this);
    model.removeListener (this);
    // Drops an update already queued, so handleAsyncUpdate cannot run after destruction.
    cancelPendingUpdate();
    // Stops following the unit, a preview on it and the oscillator.
    morphPanel.reset();

    // The dialogs and choosers use the page's look and feel, so they are destroyed before it is
    // detached.
    closeDialog.reset();
    readAllDialog.reset();
    importDialog.reset();
    moveDialog.reset();
    openSetDialog.reset();
    audioChooser.reset();
    setChooser.reset();
    // Detaches the look and feel, which is a member and goes with the page.
    setLookAndFeel (nullptr);
}

void WavetablePage::wavetableChanged (const WavetableChange& change)
{
    // The editor frames the selected slot itself; the page redraws what the change shows in.
    if (change.slots.any() || change.unitMarks.any() || change.counts || change.selection)
        repaint();
    else if (change.morph)
        repaint (210, 0, 735 - 210, getHeight()); // the grid's morph weights
}

void WavetablePage::wavetableStatus (const juce::String& text, StatusKind kind)
{
    // Reports of edits don't overwrite a running transfer's status.
    if (!isBusy())
        showMessage (text, kindColour (kind));
}

bool WavetablePage::undo()
{
    // A START/END being dragged is let go first: its step is what Undo should take back.
    if (cycleEditor.isDraggingHandle())
        return false;

    // An undo may put back a different source for the selected slot, so the editor summarises it
    // again.
    cycleEditor.invalidateSummary();
    return edits.undo();
}

bool WavetablePage::redo()
{
    if (cycleEditor.isDraggingHandle())
        return false;

    // A redo may also replace the selected slot's source.
    cycleEditor.invalidateSummary();
    return edits.redo();
}

//==============================================================================
void WavetablePage::resized()
{
    // Fixed page pixels. The file pool lies over the cycle editor's column and is shown on top of
    // it when opened.
    xFader.setBounds (53, 201, 44, 299);
    yFader.setBounds (113, 201, 44, 299);
    playMorphButton.setBounds (9, 579, 192, 50);
    uploadAllButton.setBounds (242, 579, 153, 50);
    readAllButton.setBounds (573, 579, 153, 50);
    setButton.setBounds (652, 8, 74, 42);
    filesButton.setBounds (744, 46, 86, 42);
    loadAudioButton.setBounds (826, 46, 122, 42);
    filePool.setBounds (915, 146, 250, 308);
    gearButton.setBounds (942, 46, 42, 42);
    saveWavButton.setBounds (978, 46, 109, 42);
    previewTarget.setBounds (750, 470, 142, 36);
    previewButton.setBounds (894, 464, 120, 48);
    uploadSlotButton.setBounds (1009, 508, 162, 48);
    progressBar.setBounds (750, 562, 359, 10);

    if (morphPanel != nullptr)
        morphPanel->setBounds (0, 0, 210, getHeight());

    slotGrid.setBounds (WavetableLayout::gridColumn);
    cycleEditor.setBounds (WavetableLayout::editorColumn);
    // The union of the percent and status areas is x 750 to 1165 and y 559 to 612, giving {750,
    // 559, 415, 53}.
    statusBar.setBounds (WavetableLayout::percentArea.getUnion (WavetableLayout::statusArea));
}

void WavetablePage::visibilityChanged()
{
    // Nothing under the mouse any more once hidden.
    if (!isVisible())
    {
        // A drag under way would otherwise stay half done, with no mouse-up to finish it.
        slotGrid.cancelGesture();
        cycleEditor.cancelGesture();
        setDropTarget ({});
    }

    // The panel is told of both showing and hiding.
    morphPanel->pageVisibilityChanged();
    updateTransferButtons();
}

//==============================================================================
bool WavetablePage::unitReady() const
{
    return zephraReady (controller);
}

juce::String WavetablePage::readinessSuffix() const
{
    return zephraReadinessSuffix (controller);
}

void WavetablePage::updateTransferButtons()
{
    const bool ready = unitReady();

    // Transfers need a ready unit and no other transfer running.
    for (auto* button : { &uploadAllButton, &readAllButton, &uploadSlotButton })
        button->setEnabled (ready && !isBusy());

    const auto suffix = readinessSuffix();

    // The readiness suffix tells why a disabled button is off.
    uploadAllButton.setTooltip ("Send every slot in use, up to BANK COUNT, to the unit." + suffix);
    readAllButton.setTooltip ("Read the unit's wavetables into the slots." + suffix);
    uploadSlotButton.setTooltip ("Send the selected slot to the unit." + suffix);
}

juce::String WavetablePage::resultText (Result result)
{
    return hvnlink::statusText (result, "data");
}

void WavetablePage::valueTreePropertyChanged (juce::ValueTree&, const juce::Identifier&)
{
    // Many property changes in a row are folded into one update on the message thread.
    triggerAsyncUpdate();
}

void WavetablePage::handleAsyncUpdate()
{
    const auto& state = controller.getDeviceStateView();

    // A different unit on the port holds something else: nothing here is known to be on it.
    if (state.isConnected() && syncedUnit.isNotEmpty() && state.getInputIdentifier() != syncedUnit)
    {
        syncedUnit = {};
        model.clearOnUnit();
        repaint();
    }

    // The preview target, the follow-unit state and the buttons are refreshed on every device
    // change.
    morphPanel->updatePreviewTarget();
    morphPanel->updateFollowUnit();
    updateTransferButtons();
}

//==============================================================================
void WavetablePage::uploadAll()
{
    // Tables on the unit that this computer has no copy of are asked about before they are replaced.
    uploadAllQuestion.start();
}

void WavetablePage::uploadSelected()
{
    uploadSlots ({ model.getSelected() });
}

void WavetablePage::uploadSlots (const std::vector<SlotRef>& pairs)
{
    // An empty list or a running transfer starts nothing.
    if (pairs.empty() || isBusy())
        return;

    std::vector<DeviceController::WavetableTable> tables;
    // Room for unitTableLevels tables for each slot sent.
    tables.reserve (pairs.size() * (size_t) unitTableLevels);

    // The unit's bytes are built from each slot's current cycle at the start of the upload.
    for (const auto& ref : pairs)
        UnitTransfer::addSlot (tables, ref.bank, ref.wave, buildUnitTableBytes (model.slot (ref.bank, ref.wave).cycle));

    // For example, one slot reads "slot" and three read "3 slots".
    const auto what = pairs.size() == 1 ? juce::String ("slot") : juce::String ((int) pairs.size()) + " slots";
    setStatus (true, "Uploading " + what + "...", HVNPalette::amber, 0.0f);

    std::array<int, 4> counts{};

    // The wave counts of every bank are sent, not only those up to BANK COUNT.
    for (int bank = 0; bank < wtBanks; ++bank)
        counts[(size_t) bank] = model.getWaveCount (bank);

    // The revisions and counts sent: a slot changed while the upload runs is not what the unit ends
    // up with.
    const auto sent = model.revisionsOf (pairs);
    const SlotLayout sentLayout{ model.getBankCount(), counts };
    // The transfer's callbacks can arrive after the page is gone. The SafePointer is then null,
    // and they do nothing.
    juce::Component::SafePointer<WavetablePage> safe (this);
    controller.startWavetableUpload (
        std::move (tables), model.getBankCount(), counts,
        [safe] (float p)
        {
            if (auto* page = safe.getComponent())
                page->setStatus (true, page->getStatusText(), HVNPalette::amber, p);
        },
        [safe, sent, sentLayout, what] (Result result, DeviceController::WavetableInfo info)
        {
            auto* page = safe.getComponent();

            if (page == nullptr)
                return;

            if (result != Result::ok)
            {
                page->setStatus (false, "Upload failed" + dash + resultText (result), HVNPalette::danger, 0.0f);
                return;
            }

            // Only the revisions captured at the start are marked, so a slot edited during the
            // upload has a newer revision and stays unmarked.
            page->model.markOnUnit (sent);
            page->model.markLayoutOnUnit (sentLayout);
            // Records which unit now holds these slots, for the check in handleAsyncUpdate.
            page->syncedUnit = page->controller.getDeviceStateView().getInputIdentifier();

            // A complete set reports how many banks the unit plays, in singular or plural.
            if (info.setComplete)
                page->setStatus (false,
                                 "Uploaded " + what + dash + "the unit plays " + juce::String (info.bankCount) +
                                     (info.bankCount == 1 ? " bank" : " banks"),
                                 HVNPalette::ledGreen, 1.0f);
            else
                page->setStatus (false, "Uploaded " + what + dash + "device set incomplete, upload all banks",
                                 HVNPalette::amber, 1.0f);
        });
}

void WavetablePage::readAllFromDevice()
{
    if (isBusy())
        return;

    setStatus (true, "Reading from device...", HVNPalette::amber, 0.0f);

    juce::Component::SafePointer<WavetablePage> safe (this);
    controller.startWavetableRead (
        [safe] (float p)
        {
            if (auto* page = safe.getComponent())
                page->setStatus (true, page->getStatusText(), HVNPalette::amber, p);
        },
        [safe] (Result result, DeviceController::WavetableInfo info, std::map<int, DeviceController::Bytes> tables)
        {
            auto* page = safe.getComponent();

            if (page == nullptr)
                return;

            if (result != Result::ok)
            {
                page->setStatus (false, "Read failed" + dash + resultText (result), HVNPalette::danger, 0.0f);
                return;
            }

            // A zero bank count or no tables leaves every slot as it was.
            if (info.bankCount == 0 || tables.empty())
            {
                page->setStatus (false, "No wavetables on the device", HVNPalette::textSecondary, 0.0f);
                return;
            }

            std::map<int, std::vector<uint8_t>> levelZero;

            // Each table's bytes are moved over under their slot key.
            for (auto& [key, bytes] : tables)
                levelZero[key] = std::move (bytes);

            page->confirmReadSlots (std::move (levelZero), info);
        });
}

juce::StringArray WavetablePage::changedSlotsAmong (const std::vector<SlotRef>& refs) const
{
    juce::StringArray changed;

    for (const auto& ref : refs)
    {
        const auto& s = model.slot (ref.bank, ref.wave);

        // A slot counts as changed when it was edited here and that content is not on the unit.
        if (s.changedHere && !s.onUnit)
            changed.add (slotName (ref.bank, ref.wave));
    }

    return changed;
}

void WavetablePage::confirmReadSlots (std::map<int, std::vector<uint8_t>> levelZero,
                                      DeviceController::WavetableInfo info)
{
    std::vector<SlotRef> replaced;

    // Keys are bank * wtWaves + wave. Keys outside the slot range are left out of the question but
    // are still passed on when the read is applied.
    for (const auto& entry : levelZero)
        if (entry.first >= 0 && entry.first < wtSlotCount)
            replaced.push_back ({ entry.first / wtWaves, entry.first % wtWaves });

    const auto changed = changedSlotsAmong (replaced);

    // Nothing to lose: the read is applied without asking.
    if (changed.isEmpty())
    {
        applyReadSlots (levelZero, info);
        return;
    }

    // The transfer is over; the question holds what it read until the answer.
    setStatus (false, "Read from device" + dash + "waiting to replace changed slots", HVNPalette::amber, 1.0f);

    readAllDialog = std::make_unique<HVNDialog> (lookAndFeel, "READ ALL", "REPLACE", HVNButton::destructive, 480, 240);
    // One slot is named alone. Several are counted and listed, joined by commas.
    readAllDialog->setMessage ("Replace " +
                                   (changed.size() == 1 ? "the changed slot " + changed[0]
                                                        : juce::String (changed.size()) + " changed slots (" +
                                                              changed.joinIntoString (", ") + ")") +
                                   " with what the unit holds?",
                               "Changed slots that are not saved in a set are lost. CANCEL keeps every slot as it is.");

    juce::Component::SafePointer<WavetablePage> safe (this);
    // The dialog's address lets the callback ignore an answer from a question that has since been
    // replaced.
    auto* dialog = readAllDialog.get();
    // The read bytes live in a shared pointer held by the callback until the answer comes.
    auto shared = std::make_shared<std::map<int, std::vector<uint8_t>>> (std::move (levelZero));
    readAllDialog->onResult = [safe, dialog, shared, info] (bool replace)
    {
        auto* page = safe.getComponent();

        if (page == nullptr || page->readAllDialog.get() != dialog)
            return;

        // The question is closed before the slots change.
        page->readAllDialog.reset();

        if (replace)
            page->applyReadSlots (*shared, info);
        else
            page->showMessage ("Not read in" + dash + "the slots are as they were", HVNPalette::textSecondary);
    };

    showDialog (*readAllDialog);
}

void WavetablePage::applyReadSlots (const std::map<int, std::vector<uint8_t>>& levelZero,
                                    DeviceController::WavetableInfo info)
{
    // The selected slot's source may be replaced by the read.
    cycleEditor.invalidateSummary();
    // The model refreshes the morph and the oscillator through its callbacks.
    edits.readFromUnit (levelZero, info.bankCount, info.waveCounts);
    syncedUnit = controller.getDeviceStateView().getInputIdentifier();
    // Shows the whole of the newly read source in the editor.
    showWholeSource();

    // Counts every table read, including any keys outside the slot range.
    const auto m = (int) levelZero.size();
    const auto what = juce::String (m) + (m == 1 ? " slot" : " slots");

    if (info.setComplete)
        setStatus (false, "Read " + what + " from device", HVNPalette::ledGreen, 1.0f);
    else
        setStatus (false, "Read " + what + dash + "device set incomplete", HVNPalette::amber, 1.0f);
}

//==============================================================================
void WavetablePage::setStatus (bool isBusy, const juce::String& text, juce::Colour colour, float newProgress)
{
    statusBar.setStatus (isBusy, text, colour, newProgress);
    // The bar's value is taken back from the status bar, which holds the progress it was given.
    progressValue = (double) statusBar.getProgress();
    progressBar.setColour (juce::ProgressBar::foregroundColourId, colour);
    progressBar.repaint();
    // Busy may have changed, so the transfer buttons are enabled or disabled again.
    updateTransferButtons();
}

void WavetablePage::showMessage (const juce::String& text, juce::Colour colour)
{
    // The progress bar belongs to transfers: it keeps the colour and value the last one left, so
    // a later message never looks like a transfer's result.
    statusBar.showMessage (text, colour);
}

juce::Colour WavetablePage::kindColour (StatusKind kind)
{
    switch (kind)
    {
    case StatusKind::success:
        return HVNPalette::ledGreen;
    case StatusKind::warning:
        return HVNPalette::amber;
    case StatusKind::failure:
        return HVNPalette::danger;
    case StatusKind::note:
        break;
    }

    // Notes, and any kind not listed above, are drawn in the secondary text colour.
    return HVNPalette::textSecondary;
}

//==============================================================================
juce::String WavetablePage::tooltipAt (juce::Point<float> position) const
{
    // Positions are in page pixels. The grid is asked first, then the editor, and outside both
    // there is no tooltip.
    if (slotGrid.getBounds().toFloat().contains (position))
        return slotGrid.tooltipAt (position);

    if (cycleEditor.getBounds().toFloat().contains (position))
        return cycleEditor.tooltipAt (position);

    return {};
}

void WavetablePage::paint (juce::Graphics& g)
{
    // The columns' rules; the areas between them paint themselves.
    g.fillAll (HVNPalette::panel);
    g.setColour (ruleColour);
    // One-pixel rules at x 210 and 735, the left edges of the grid and editor columns.
    g.fillRect (210, 0, 1, getHeight());
    g.fillRect (735, 0, 1, getHeight());
}

void WavetablePage::paintOverChildren (juce::Graphics& g)
{
    // A dragged slot's ghost follows the pointer over the grid and the editor alike.
    paintSlotGhost (g);
}

void WavetablePage::paintSlotGhost (juce::Graphics& g)
{
    using namespace HVNPalette;

    // Nothing is drawn until the grid reports that the drag has started.
    const auto& slotDrag = slotGrid.getSlotDrag();

    if (!slotDrag.started)
        return;

    // The ghost sits 12 px right of and below the pointer, 104 by 66 px. The cycle is drawn in an
    // 88 by 40 area inset 8 px and 6 px, and the slot's name along the bottom 18 px.
    const juce::Rectangle<float> ghost (slotDrag.current.x + 12.0f, slotDrag.current.y + 12.0f, 104.0f, 66.0f);
    g.setColour (panelRaised.withAlpha (0.95f));
    g.fillRoundedRectangle (ghost, 6.0f);
    g.setColour (parchment);
    g.drawRoundedRectangle (ghost, 6.0f, 1.5f);
    g.setColour (parchment.withAlpha (0.9f));
    WavetableSlotGrid::paintCycle (g, model.slot (slotDrag.source.bank, slotDrag.source.wave).cycle,
                                   { ghost.getX() + 8.0f, ghost.getY() + 6.0f, 88.0f, 40.0f }, 1.2f);
    g.setColour (textPrimary);
    g.setFont (lookAndFeel.makeFont (FontKind::label, false, 11.0f));
    g.drawText (slotName (slotDrag.source.bank, slotDrag.source.wave),
                juce::Rectangle<float> (ghost.getX() + 8.0f, ghost.getBottom() - 18.0f, 88.0f, 14.0f),
                juce::Justification::centredLeft, true);
}
