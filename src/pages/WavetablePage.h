#pragma once

#include "device/DeviceController.h"
#include "pages/EditorView.h"
#include "pages/FilePoolPanel.h"
#include "pages/FrameSpreadDialog.h"
#include "pages/ImportOptionsDialog.h"
#include "pages/MorphPanel.h"
#include "pages/PreviewOutput.h"
#include "pages/UploadAllQuestion.h"
#include "pages/WavetableCycleEditor.h"
#include "pages/WavetableEdits.h"
#include "pages/WavetableLayout.h"
#include "pages/WavetableSlotGrid.h"
#include "pages/WavetableStatusBar.h"
#include "ui/GlowSlider.h"
#include "ui/HVNButton.h"
#include "ui/HVNDialog.h"
#include "ui/HVNLookAndFeel.h"
#include "ui/SegmentedControl.h"
#include "wavetable/AudioImport.h"
#include "wavetable/WavetableModel.h"

#include <juce_audio_formats/juce_audio_formats.h>
#include <juce_gui_basics/juce_gui_basics.h>

#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <vector>

// The Zephra's wavetable editor: the X/Y morph panel (left), the grid of sixteen slots (middle)
// and the cycle editor of the selected slot (right), with the buttons that load audio, save a
// cycle as WAV, open and save sets, and send slots to and read them from the unit.
//
// The page keeps the layout, the buttons and the flows; its areas are child components that paint
// themselves, read their own mouse and hear the model's changes: the morph panel (MorphPanel),
// the slot grid (WavetableSlotGrid), the cycle editor with its overview (WavetableCycleEditor)
// and the status bar (WavetableStatusBar). The page's own files: flows, status and transfers
// (WavetablePage.cpp), files and sets (WavetablePageFiles.cpp), frame files
// (WavetablePageFrames.cpp), and keys, slot moves and drops of files and pool items
// (WavetablePageInput.cpp). The view arithmetic and peak summaries are in EditorView.
class WavetablePage : public juce::Component,
                      public juce::FileDragAndDropTarget,
                      public juce::DragAndDropContainer,
                      public juce::DragAndDropTarget,
                      private juce::ValueTree::Listener,
                      private juce::AsyncUpdater,
                      private WavetableModel::Listener
{
public:
    using Zone = WavetableLayout::Zone;
    using Hit = WavetableLayout::Hit;

    // The local preview plays through the output the opener finds (the default one unless a
    // test gives another).
    explicit WavetablePage (DeviceController& controller,
                            PreviewOutput::Opener audioOpener = PreviewOutput::openDefaultOutput);
    ~WavetablePage() override;

    // The keys of the set's commands, also shown beside them in the menus.
    static const juce::KeyPress saveKey, saveAsKey, openKey, undoKey, redoKey, redoAltKey;

    // Undo and redo of the changes to the slots and counts, and of the window lock and auto zero
    // cross. True when a step was taken back or made again.
    bool undo();
    bool redo();
    WavetableEdits& getEdits() { return edits; }
    // The window lock and auto zero cross, each an undoable click.
    void setWindowLocked (bool locked) { cycleEditor.setWindowLocked (locked); }
    void setAutoZeroCross (bool on) { cycleEditor.setAutoZeroCross (on); }

    //==============================================================================
    // Transfers
    void uploadSlots (const std::vector<SlotRef>& pairs);
    void uploadAll();
    void uploadSelected();
    void readAllFromDevice();
    // What READ ALL brought: applied at once, or after a question when it would replace slots
    // changed here and not on the unit.
    void confirmReadSlots (std::map<int, std::vector<uint8_t>> levelZero, DeviceController::WavetableInfo info);
    void applyReadSlots (const std::map<int, std::vector<uint8_t>>& levelZero, DeviceController::WavetableInfo info);
    // The names of the slots among refs that are changed here and not on the unit.
    juce::StringArray changedSlotsAmong (const std::vector<SlotRef>& refs) const;
    bool unitReady() const;
    // Why the unit can't be used, as a sentence to append to a tooltip; empty when it is ready.
    juce::String readinessSuffix() const;
    void updateTransferButtons();
    static juce::String resultText (DeviceController::LinkResult result);

    // Status line
    void setStatus (bool busy, const juce::String& text, juce::Colour colour, float progress);
    // A report that keeps the busy flag and progress as they are.
    void showMessage (const juce::String& text, juce::Colour colour);
    // The status colour for a report of the model.
    static juce::Colour kindColour (StatusKind kind);
    // The status colour as the text is drawn: danger marks read as errorSoft.
    juce::Colour statusTextColour() const { return statusBar.getTextColour(); }
    // 100 x progress, rounded to nearest (ties to even), with "%".
    static juce::String percentText (float progress) { return WavetableStatusBar::percentText (progress); }

    //==============================================================================
    // Files and sets
    void loadAudioToSelectedSlot();
    void showImportOptions (const juce::File& file);
    void importAudioIntoSlot (const juce::File& file);
    void saveSelectedSlotToWav();
    void showSetMenu();
    // Save: to the set last opened or saved; asks for a name only the first time.
    void saveSet();
    // Save As…: always asks for a name.
    void saveSetAs();
    void openSet();
    void confirmOpenSet (const juce::File& file);

    // Where the choosers' results land; an empty file (a cancelled chooser) does nothing.
    void audioFileChosen (const juce::File& file);
    void wavFileChosen (const juce::File& file);
    // Starts writing the set to the file in the background; false when there is no file. The slots
    // are taken as they are now; edits made while it writes stay unsaved. Reports either way
    // (unless a transfer runs); `then` runs once the set is written.
    bool saveSetTo (const juce::File& file, std::function<void()> then = nullptr);
    // The save chooser's result: saves, then closes the window when saving was asked for by closing.
    void saveSetChosen (const juce::File& file);
    void setFileChosen (const juce::File& file);
    // Reads and applies a set file in the background, as the OPEN SET dialog's REPLACE does.
    void openSetNow (const juce::File& file);

    // The set last opened or saved (none at first), and the window's title for it: its name, with
    // "*" in front while the slots or counts differ from it.
    const juce::File& getSetFile() const { return model.getDocumentFile(); }
    juce::String documentTitle() const;
    // A set is being written or read in the background.
    bool isFileBusy() const { return fileJobs > 0; }

    // Wavetable files of several frames (WavetablePageFrames.cpp): the IMPORT FRAMES dialog, several
    // files dropped at once, and the set or a bank written as frames for other synths.
    // True when the file holds frames and the dialog was opened for it.
    bool offerFrames (const juce::File& file);
    void applyFrameSpread (FrameSpreadDialog& dialog);
    // Fills the slots from the selected one on with the files in order; asks first when a slot
    // changed here would be replaced.
    void fillSlotsFromFiles (const juce::Array<juce::File>& files);
    void fillSlotsNow (const juce::Array<juce::File>& files);
    void exportFrames (int bank, bool asWt);
    void exportFileChosen (const juce::File& file);

    // Unsaved work: slots changed here since the last set saved or opened and not on the unit.
    bool hasUnsavedWork() const;
    int countUnsavedSlots() const;
    // Closes at once without unsaved work; otherwise asks to save the set, close anyway or stay.
    void askBeforeClosing (std::function<void()> closeNow);

    //==============================================================================
    // Grid and editor
    void selectSlot (int bank, int wave);
    void frameWindow() { cycleEditor.frameWindow(); }
    void showWholeSource() { cycleEditor.showWholeSource(); }
    void zoomAbout (double anchor, double factor) { cycleEditor.zoomAbout (anchor, factor); }
    void panBy (double fraction) { cycleEditor.panBy (fraction); }
    void askMoveSlot (int fromBank, int fromWave, int toBank, int toWave);
    void moveSlot (int fromBank, int fromWave, int toBank, int toWave, bool swap);
    void dropFileOnZone (int zone, int bank, int wave, const juce::File& file);

    // The layout's hit test for a page point, as the grid and the editor see it.
    Hit hitTest (juce::Point<float> position) const { return cycleEditor.hitAt (position); }

    //==============================================================================
    void paint (juce::Graphics&) override;
    void paintOverChildren (juce::Graphics&) override;
    void resized() override;
    void visibilityChanged() override;
    // The tooltip the grid or the editor gives for a page point (the buttons carry theirs).
    juce::String tooltipAt (juce::Point<float> position) const;

    bool keyPressed (const juce::KeyPress&) override;

    bool isInterestedInFileDrag (const juce::StringArray& files) override;
    void fileDragEnter (const juce::StringArray& files, int x, int y) override;
    void fileDragMove (const juce::StringArray& files, int x, int y) override;
    void fileDragExit (const juce::StringArray& files) override;
    void filesDropped (const juce::StringArray& files, int x, int y) override;

    bool isInterestedInDragSource (const SourceDetails&) override;
    void itemDragEnter (const SourceDetails&) override;
    void itemDragMove (const SourceDetails&) override;
    void itemDragExit (const SourceDetails&) override;
    void itemDropped (const SourceDetails&) override;
    void dragOperationEnded (const SourceDetails&) override;

    // The pool item a drag description names ("hvn-pool:" + full path), or none.
    static juce::File poolItemFile (const juce::var& description);

    //==============================================================================
    // Read access for tests, screenshots and the benchmark.
    WavetableModel& getModel() { return model; }
    const EditorView& getView() const { return cycleEditor.getView(); }
    EditorView& getViewForTests() { return cycleEditor.getViewForTests(); }
    PeakSummary& getPeakSummary() { return cycleEditor.getPeakSummary(); }
    bool isBusy() const { return statusBar.isBusy(); }
    float getProgress() const { return statusBar.getProgress(); }
    const juce::String& getStatusText() const { return statusBar.getText(); }
    juce::Colour getStatusColour() const { return statusBar.getColour(); }
    WavetableStatusBar& getStatusBar() { return statusBar; }
    const juce::String& getSyncedUnit() const { return syncedUnit; }
    ImportOptions& getImportOptions() { return importOptions; }
    bool isWindowLocked() const { return cycleEditor.isWindowLocked(); }
    int getDragMode() const { return cycleEditor.getDragMode(); }
    // Where a dragged file, pool item or slot would land.
    Hit getDropTarget() const { return dropTarget.zone != Zone::none ? dropTarget : slotGrid.getDropTarget(); }
    bool isSlotDragStarted() const { return slotGrid.getSlotDrag().started; }
    juce::AudioFormatManager& getFormatManager() { return formatManager; }
    HVNLookAndFeel& getPageLookAndFeel() { return lookAndFeel; }
    MorphPanel& getMorphPanel() { return *morphPanel; }
    WavetableSlotGrid& getSlotGrid() { return slotGrid; }
    WavetableCycleEditor& getCycleEditor() { return cycleEditor; }
    PreviewOutput& getPreviewOutput() { return previewOutput; }

    HVNButton& getUploadAllButton() { return uploadAllButton; }
    HVNButton& getReadAllButton() { return readAllButton; }
    HVNButton& getUploadSlotButton() { return uploadSlotButton; }
    HVNButton& getLoadAudioButton() { return loadAudioButton; }
    HVNButton& getSaveWavButton() { return saveWavButton; }
    HVNButton& getGearButton() { return gearButton; }
    HVNButton& getSetButton() { return setButton; }
    HVNButton& getFilesButton() { return filesButton; }
    FilePoolPanel& getFilePool() { return filePool; }
    HVNButton& getPlayMorphButton() { return playMorphButton; }
    HVNButton& getPreviewButton() { return previewButton; }
    SegmentedControl& getPreviewTarget() { return previewTarget; }
    GlowSlider& getXFader() { return xFader; }
    GlowSlider& getYFader() { return yFader; }
    juce::ProgressBar& getProgressBar() { return progressBar; }
    ImportOptionsDialog* getImportDialog() { return importDialog.get(); }
    HVNDialog* getMoveDialog() { return moveDialog.get(); }
    HVNDialog* getOpenSetDialog() { return openSetDialog.get(); }
    HVNDialog* getCloseDialog() { return closeDialog.get(); }
    FrameSpreadDialog* getFrameDialog() { return frameDialog.get(); }
    HVNDialog* getFillDialog() { return fillDialog.get(); }
    HVNDialog* getReadAllDialog() { return readAllDialog.get(); }
    UploadAllQuestion& getUploadAllQuestion() { return uploadAllQuestion; }
    juce::FileChooser* getAudioChooser() { return audioChooser.get(); }
    juce::FileChooser* getSetChooser() { return setChooser.get(); }

    // Tests make the choosers the framework's own, whatever is installed.
    void setUseNativeChooser (bool shouldUseNative) { useNativeChooser = shouldUseNative; }

private:
    void valueTreePropertyChanged (juce::ValueTree&, const juce::Identifier&) override;
    // The tree's properties change one by one; the page looks at them once they have all settled.
    void handleAsyncUpdate() override;

    void runPendingDrop();
    // Where the background file work reports back.
    void showFileProgress (const juce::String& what, float fraction);
    void setWritten (const juce::File& file, const SetRevisions& written, const juce::String& error,
                     std::function<void()> then);
    void setRead (const juce::File& file, const juce::String& error, PreparedSet&& prepared);
    void fileJobDone();
    void wavetableChanged (const WavetableChange& change) override;
    void wavetableStatus (const juce::String& text, StatusKind kind) override;
    void rememberSavedState();
    void launchChooser (std::unique_ptr<juce::FileChooser>& holder, std::unique_ptr<juce::FileChooser> chooser,
                        int browserFlags, void (WavetablePage::*handler) (const juce::File&));
    bool isAudioFile (const juce::File& file) const;
    bool dialogOpen (bool forFiles) const;
    // Shows one of the page's dialogs over the window; the keys come back to the page after it.
    void showDialog (HVNDialog& dialog);
    // A file dropped on a slot's + adds that slot for the import; when the import is cancelled or
    // fails, the slot goes again. importDone: the import was made, the slot stays.
    void addSlotForDrop (int bank, int wave);
    void dropImportEnded (bool importDone);
    friend class UploadAllQuestion;
    Hit dropTargetAt (juce::Point<float> position) const;
    void setDropTarget (Hit target);
    void paintSlotGhost (juce::Graphics&);

    DeviceController& controller;

    HVNLookAndFeel lookAndFeel;
    GlowSlider xFader, yFader;
    HVNButton playMorphButton, uploadAllButton, readAllButton, loadAudioButton, saveWavButton, previewButton;
    SegmentedControl previewTarget;
    HVNButton uploadSlotButton;
    double progressValue = 0.0;
    juce::ProgressBar progressBar{ progressValue };
    WavetableStatusBar statusBar{ lookAndFeel };
    WavetableModel model;
    WavetableEdits edits{ model };
    HVNButton filesButton, gearButton, setButton;
    PreviewOutput previewOutput;
    // The faders, PLAY MORPH, PREVIEW and its target get their behaviour here.
    std::unique_ptr<MorphPanel> morphPanel;
    WavetableSlotGrid slotGrid{ model, edits, lookAndFeel };

    juce::String syncedUnit;
    ImportOptions importOptions;
    juce::AudioFormatManager formatManager;
    FilePoolPanel filePool{ lookAndFeel, formatManager };
    WavetableCycleEditor cycleEditor{ model, edits, importOptions, lookAndFeel };

    // Where a dragged file or pool item would land.
    Hit dropTarget;

    std::unique_ptr<ImportOptionsDialog> importDialog;
    std::unique_ptr<HVNDialog> moveDialog;
    std::unique_ptr<HVNDialog> openSetDialog;
    std::unique_ptr<HVNDialog> closeDialog;
    std::unique_ptr<FrameSpreadDialog> frameDialog;
    std::unique_ptr<HVNDialog> fillDialog;
    std::unique_ptr<HVNDialog> readAllDialog;
    UploadAllQuestion uploadAllQuestion{ *this, controller };

    struct PendingExport
    {
        int bank = -1; // -1: the whole set
        bool asWt = false;
    } pendingExport;
    std::unique_ptr<juce::FileChooser> audioChooser;
    std::unique_ptr<juce::FileChooser> setChooser;
    std::function<void()> afterSave;
    bool useNativeChooser = true;

    int fileJobs = 0;

    // The step that added a slot for a dropped file, until its import is made or given up.
    const juce::UndoableAction* dropAddStep = nullptr;
    juce::String dropAddName;

    // A pool item dropped while its drag was still winding down.
    struct PendingDrop
    {
        Hit target;
        juce::File file;
    };
    std::optional<PendingDrop> pendingDrop;
    // A close asked for while a set was being written waits for it.
    std::function<void()> afterFileJobs;
    // One thread, so sets are written and read one after another: never two writes of a file at once.
    juce::ThreadPool fileThread{ 1 };

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (WavetablePage)
};
