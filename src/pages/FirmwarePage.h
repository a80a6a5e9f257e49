#pragma once

#include "device/DeviceController.h"
#include "device/FirmwareFile.h"
#include "ui/HVNButton.h"
#include "ui/HVNDialog.h"
#include "ui/HVNLookAndFeel.h"
#include "ui/HVNProgressBar.h"
#include "ui/HVNStatusLine.h"

#include <juce_gui_basics/juce_gui_basics.h>

#include <functional>
#include <map>
#include <memory>
#include <vector>

// The firmware page: a file card (choose a ".hvnfw" file for the selected model and see whether
// it fits), an update card (confirm, flash, follow the phases and the progress, one result text)
// and a device card with what the program knows about the selected unit.
class FirmwarePage : public juce::Component, private juce::ValueTree::Listener
{
public:
    explicit FirmwarePage (DeviceController& controller);
    ~FirmwarePage() override;

    // Called by the shell when the selected unit's model changes; each model keeps its own file.
    void setDefinition (const DeviceDefinition& definition);
    void setUnitLabel (const juce::String& text);
    void setConnected (bool isConnected);

    const juce::String& getUnitLabel() const { return unitLabel; }
    bool isConnected() const { return connected; }

    void browseForFile();
    void confirmAndStart();
    void startUpdate();

    // The automatic copy of the unit's settings kept before the last update started; a missing
    // file when there was none.
    const juce::File& getSettingsCopy() const { return settingsCopy; }

    // Where a file chooser's result lands. `openedFor` is the model that was selected when the
    // chooser opened; an empty file (a cancelled chooser) changes nothing.
    void fileChosen (const juce::File& file, const juce::String& openedFor);

    // Called with true when an update starts and false when it ends.
    std::function<void (bool)> onBusyChanged;

    void paint (juce::Graphics&) override;
    void resized() override;

    // Texts and colours the page shows, as plain functions.
    struct ResultView
    {
        juce::String status;
        juce::Colour colour; // status and percent text
        juce::Colour barColour;
        bool fillsBar = false; // the bar jumps to 1 and the percent to "100%"
    };

    struct DeviceRow
    {
        juce::String caption;
        juce::String value;
        juce::Colour colour;
        int lines = 1;
    };

    static juce::String confirmationMessage (const juce::String& unitLabel, const juce::String& fileName,
                                             const juce::String& version);
    static juce::String percentText (double progress);
    static juce::String phaseText (DeviceController::FirmwarePhase phase);
    static ResultView resultView (DeviceController::FirmwareResult result);
    static std::vector<DeviceRow> deviceRows (const juce::String& unitLabel, bool connected,
                                              const juce::String& portName, FirmwareStatus firmwareStatus,
                                              const juce::String& firmwareVersion);
    static juce::String singleSpaced (const juce::String& text);

    static const juce::String hintText;
    // Shown instead while the selected unit never answered the firmware-version probe.
    static const juce::String noAnswerHintText;
    // The device card's hint for the unit shown now.
    juce::String getHintText() const;

    // Tests make the chooser the framework's own, whatever is installed.
    void setUseNativeChooser (bool shouldUseNative) { useNativeChooser = shouldUseNative; }

    // Read access for tests and screenshots.
    const juce::File& getChosenFile() const { return chosenFile; }
    const FirmwareImage& getInspection() const { return inspection; }
    const juce::String& getDefinitionId() const { return definitionId; }
    juce::File getRememberedFile (const juce::String& modelId) const;
    bool isFileValid() const { return fileValid; }
    bool isBusy() const { return busy; }
    bool isResultShown() const { return resultShown; }
    // The chosen file was just flashed into this model's unit: it must be chosen again before
    // START UPDATE flashes it once more.
    bool isJustFlashed() const;
    // START UPDATE's tooltip: what it does, or why it is disabled.
    juce::String startTooltip() const;
    double getProgress() const { return progress; }
    juce::Colour getBarColour() const { return progressBar.findColour (juce::ProgressBar::foregroundColourId); }
    HVNButton& getBrowseButton() { return browseButton; }
    HVNButton& getStartButton() { return startButton; }
    HVNButton& getRestoreSettingsButton() { return restoreSettingsButton; }
    const juce::Label& getFileLabel() const { return fileLabel; }
    const juce::Label& getVersionLabel() const { return versionLabel; }
    const juce::Label& getInvalidLabel() const { return invalidLabel; }
    const HVNStatusLine& getStatusLabel() const { return statusLabel; }
    const juce::Label& getPercentLabel() const { return percentLabel; }
    const HVNProgressBar& getProgressBar() const { return progressBar; }
    HVNDialog* getConfirmDialog() { return confirmDialog.get(); }
    juce::FileChooser* getFileChooser() { return fileChooser.get(); }
    juce::Rectangle<int> getFileCardBounds() const;
    juce::Rectangle<int> getUpdateCardBounds() const;
    juce::Rectangle<int> getDeviceCardBounds() const;
    juce::Rectangle<int> getHintBoxBounds() const;
    std::vector<DeviceRow> getDeviceCardRows() const;
    // The confirmation's message for the chosen file and the current unit.
    juce::String getConfirmationText() const;

private:
    juce::File settingsCopy;

    void valueTreePropertyChanged (juce::ValueTree& tree, const juce::Identifier& property) override;

    void inspect();
    // True when the chosen file is intact but made for another model than the selected unit's.
    bool isForAnotherModel() const;
    void showReadiness();
    void updateStartButton();
    void resetProgress();
    void setStatus (const juce::String& text, juce::Colour colour);
    void setPercent (const juce::String& text, juce::Colour colour);
    void setBarColour (juce::Colour colour);

    void handleProgress (float value);
    void handlePhase (DeviceController::FirmwarePhase phase);
    void handleResult (DeviceController::FirmwareResult result);
    // Starts the update itself, once the settings are kept.
    void flash();
    // After a successful update: compares the unit's settings with the copy kept before it.
    void checkSettingsAfterUpdate();
    void restoreSettings();

    int fileCardHeight() const;
    void paintDeviceCard (juce::Graphics& g, juce::Rectangle<int> card) const;
    // The rows and hint box of the device card, laid out in the card; shared by paint and tests.
    struct DeviceCardLayout
    {
        struct Row
        {
            DeviceRow row;
            juce::Rectangle<int> captionArea, valueArea;
        };

        std::vector<Row> rows;
        juce::Rectangle<int> hintBox;
        juce::String hint;
    };

    DeviceCardLayout layOutDeviceCard (juce::Rectangle<int> card) const;

    HVNLookAndFeel lookAndFeel;
    DeviceController& controller;

    double progress = 0.0;
    juce::File chosenFile;
    FirmwareImage inspection;
    juce::String definitionId;
    juce::String modelName; // the display name of definitionId
    std::map<juce::String, juce::File> rememberedFiles;
    juce::String unitLabel;
    bool fileValid = false;
    bool busy = false;
    bool resultShown = false;
    bool connected = false;
    bool useNativeChooser = true;
    juce::File flashedFile;
    juce::String flashedFor;

    HVNButton browseButton;
    juce::Label fileLabel;
    juce::Label versionLabel;
    juce::Label invalidLabel;
    HVNButton startButton;
    // Shown after an update that left the unit's settings other than they were before it.
    HVNButton restoreSettingsButton{ "RESTORE SETTINGS", HVNButton::secondary };
    HVNProgressBar progressBar{ progress };
    HVNStatusLine statusLabel;
    juce::Label percentLabel;

    std::unique_ptr<juce::FileChooser> fileChooser;
    std::unique_ptr<HVNDialog> confirmDialog;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (FirmwarePage)
};
