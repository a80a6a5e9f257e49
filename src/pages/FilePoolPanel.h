#pragma once

#include "ui/HVNButton.h"
#include "ui/HVNLookAndFeel.h"

#include <juce_audio_formats/juce_audio_formats.h>
#include <juce_gui_basics/juce_gui_basics.h>

#include <functional>
#include <memory>
#include <unordered_set>

// The wavetable page's side panel that keeps audio files at hand: files dropped from the desktop
// or added with a chooser stay listed (across restarts) until removed, and a row is dragged onto
// a slot or double-clicked to import it. Files that went missing stay listed, dimmed. The panel
// only reads the listed files' names and existence; it never changes anything on disk.
class FilePoolPanel : public juce::Component, public juce::FileDragAndDropTarget, public juce::ListBoxModel
{
public:
    // The settings key of the list, and the prefix of the text a dragged row carries.
    static const juce::String settingsKey;
    static const juce::String dragPrefix;

    // The most files the pool keeps: more are of no use in a list to pick from, and each is
    // written to the settings file on every change. The oldest go first.
    static constexpr int maxFiles = 5000;

    FilePoolPanel (HVNLookAndFeel& lookAndFeel, juce::AudioFormatManager& formatManager);
    ~FilePoolPanel() override;

    std::function<void()> onClose;
    std::function<void (const juce::File&)> onFileChosen;

    // Appends every usable path not yet listed, in order; the newest becomes the selection.
    void addFiles (const juce::StringArray& paths);
    void removeSelected();

    // Opens the "Add audio files to the pool" chooser; its result goes to filesChosen.
    void browseForFiles();
    void filesChosen (const juce::Array<juce::File>& chosen);

    // A regular file whose extension one of the formats reads.
    bool isUsableFile (const juce::String& path) const;

    // The chooser's patterns: every format's wildcard plus its upper-case form.
    juce::String chooserPatterns() const;

    // The text a dragged row carries: "hvn-pool:" + its full path.
    static juce::String describeDrag (const juce::String& path) { return dragPrefix + path; }

    const juce::StringArray& getFiles() const { return files; }

    // What the panel says under its heading when files were left out (more stored or added than
    // maxFiles), or an empty String.
    juce::String getDroppedNote() const;
    juce::Rectangle<int> getNoteBounds() const { return { 14, 44, getWidth() - 28, noteHeight }; }
    juce::ListBox& getList() { return list; }
    HVNButton& getAddButton() { return addButton; }
    HVNButton& getRemoveButton() { return removeButton; }
    bool isDragOver() const { return dragOver; }

    // Tests make the chooser the framework's own, whatever is installed.
    void setUseNativeChooser (bool shouldUseNative) { useNativeChooser = shouldUseNative; }
    juce::FileChooser* getFileChooser() { return fileChooser.get(); }

    // Where the header's close mark sits.
    juce::Rectangle<int> getCloseMarkBounds() const { return { getWidth() - 34, 15, 22, 22 }; }

    // ListBoxModel
    int getNumRows() override;
    void paintListBoxItem (int row, juce::Graphics&, int width, int height, bool rowIsSelected) override;
    juce::String getTooltipForRow (int row) override;
    juce::var getDragSourceDescription (const juce::SparseSet<int>& rows) override;
    void listBoxItemDoubleClicked (int row, const juce::MouseEvent&) override;
    void returnKeyPressed (int lastRowSelected) override;
    void deleteKeyPressed (int lastRowSelected) override;
    void selectedRowsChanged (int lastRowSelected) override;

    // FileDragAndDropTarget
    bool isInterestedInFileDrag (const juce::StringArray& paths) override;
    void fileDragEnter (const juce::StringArray& paths, int x, int y) override;
    void fileDragExit (const juce::StringArray& paths) override;
    void filesDropped (const juce::StringArray& paths, int x, int y) override;

    void paint (juce::Graphics&) override;
    void resized() override;
    void mouseUp (const juce::MouseEvent&) override;
    void visibilityChanged() override;

private:
    // The list draws its own drag image: a chip with the name of the file being dragged.
    class PoolList : public juce::ListBox
    {
    public:
        explicit PoolList (FilePoolPanel& owner);
        juce::ScaledImage createSnapshotOfRows (const juce::SparseSet<int>& rows, int& x, int& y) override;

    private:
        FilePoolPanel& panel;
    };

    // The first of the rows, in ascending order, whose file is on disk; -1 when none is.
    int firstPresentRow (const juce::SparseSet<int>& rows) const;
    void chooseRow (int row);
    void storeFiles() const;
    void filesChanged();
    juce::Font rowFont() const;

    HVNLookAndFeel& lookAndFeel;
    juce::AudioFormatManager& formats;
    static constexpr int noteHeight = 26;

    juce::StringArray files;
    std::unordered_set<juce::String> knownFiles; // the same paths, to find one at once
    int droppedFiles = 0;
    PoolList list;
    HVNButton addButton;
    HVNButton removeButton;
    std::unique_ptr<juce::FileChooser> fileChooser;
    bool useNativeChooser = true;
    bool dragOver = false;
    juce::DropShadower shadower;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (FilePoolPanel)
};
