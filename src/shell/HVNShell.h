#pragma once

#include "device/DeviceController.h"
#include "pages/FirmwarePage.h"
#include "pages/QuorinConfigPage.h"
#include "pages/UserConfigPage.h"
#include "pages/WavetablePage.h"
#include "shell/DeviceSelectionComponent.h"
#include "shell/UnitNameDialog.h"
#include "shell/UnitPicker.h"
#include "ui/HVNButton.h"
#include "ui/HVNDialog.h"
#include "ui/HVNFocus.h"
#include "ui/HVNLookAndFeel.h"

#include <juce_gui_basics/juce_gui_basics.h>

#include <array>
#include <vector>

// The main window's whole content: the unit selection screen, or one model's pages under a
// header with BACK, the model's glyph and name, the unit picker and the page tabs.
class HVNShell : public juce::Component,
                 public juce::TooltipClient,
                 private juce::ValueTree::Listener,
                 private juce::AsyncUpdater
{
public:
    enum PageId
    {
        configPage = 0,
        wavetablePageId = 1,
        firmwarePageId = 2
    };

    // Talks to the units through `transport`, which the program's entry point chose.
    explicit HVNShell (std::shared_ptr<MidiTransport> transport, hvnlink::Timing timing = {});
    ~HVNShell() override;

    void openUnit (const DeviceDefinition& definition);
    // What the window shows: the unit selection screen, or one model's pages.
    enum class Mode
    {
        selection = 0,
        modelPages = 1
    };

    void setMode (Mode newMode);
    void showPage (int pageId);
    void syncFromDeviceState();

    // A message with a single OK over whatever is shown, e.g. for a file the program can't open.
    void showNotice (const juce::String& title, const juce::String& message, const juce::String& detail);

    // Asks for a name for the unit behind that input and keeps it with the unit's model and USB
    // port; the tiles, the picker and the header show it at once.
    void askUnitName (const juce::String& definitionId, const juce::String& inputIdentifier);

    void paint (juce::Graphics& g) override;
    void paintOverChildren (juce::Graphics& g) override;
    void resized() override;
    void mouseMove (const juce::MouseEvent& e) override;
    void mouseExit (const juce::MouseEvent& e) override;
    void mouseUp (const juce::MouseEvent& e) override;
    juce::String getTooltip() override;

    // The fixed film grain and vignette drawn over everything, for a shell of w x h.
    static juce::Image buildOverlay (int width, int height);
    // The tab list a model's page entries give, always in the order CONFIG, WAVETABLE, FIRMWARE.
    static std::vector<int> tabsForPages (const std::vector<PageEntry>& pages);
    static juce::String tabLabel (int pageId);

    static constexpr int contentWidth = 1180;
    static constexpr int contentHeight = 760;

    // Read access for tests and screenshots.
    Mode getMode() const { return mode; }
    int getCurrentPage() const { return currentPage; }
    bool isBusy() const { return busy; }
    const std::vector<int>& getTabs() const { return tabs; }
    juce::Rectangle<int> getTabBounds (int pageId) const { return tabBounds[(size_t) pageId]; }
    bool isTabBlocked (int pageId) const;
    DeviceController& getController() { return controller; }
    DeviceSelectionComponent& getSelectionScreen() { return selectionScreen; }
    UnitPicker& getUnitPicker() { return unitPicker; }
    HVNButton& getBackButton() { return backButton; }
    const juce::Label& getTitleLabel() const { return titleLabel; }
    UserConfigPage& getUserConfigPage() { return userConfigPage; }
    QuorinConfigPage& getQuorinConfigPage() { return quorinConfigPage; }
    WavetablePage& getWavetablePage() { return wavetablePage; }
    FirmwarePage& getFirmwarePage() { return firmwarePage; }
    HVNDialog* getNotice() { return notice.get(); }
    UnitNameDialog* getNameDialog() { return nameDialog.get(); }

private:
    void valueTreePropertyChanged (juce::ValueTree& tree, const juce::Identifier&) override;
    void valueTreeChildAdded (juce::ValueTree&, juce::ValueTree&) override { triggerAsyncUpdate(); }
    void valueTreeChildRemoved (juce::ValueTree&, juce::ValueTree&, int) override { triggerAsyncUpdate(); }
    void handleAsyncUpdate() override { syncFromDeviceState(); }

    bool unitInUpdateMode() const;
    int tabAt (juce::Point<int> position) const;
    void setBusy (bool isBusy);

    HVNLookAndFeel lookAndFeel;
    juce::TooltipWindow tooltipWindow{ this, 700 };
    DeviceController controller;
    DeviceSelectionComponent selectionScreen{ controller };
    UserConfigPage userConfigPage{ controller };
    QuorinConfigPage quorinConfigPage{ controller };
    WavetablePage wavetablePage{ controller };
    FirmwarePage firmwarePage{ controller };
    HVNButton backButton{ juce::String::fromUTF8 ("\xe2\x86\x90 BACK"), HVNButton::Style::secondary, 0 };
    juce::Rectangle<float> glyphBounds;
    juce::Label titleLabel;
    UnitPicker unitPicker;

    const DeviceDefinition* currentDefinition = nullptr;
    Mode mode = Mode::selection;
    int currentPage = firmwarePageId;
    bool busy = false;
    bool isQuorin = false;
    int hoveredTab = -1;
    std::vector<int> tabs;
    std::array<juce::Rectangle<int>, 3> tabBounds;
    juce::Image overlay;
    HVNFocus::PressWatcher pressWatcher;
    std::unique_ptr<HVNDialog> notice;
    std::unique_ptr<UnitNameDialog> nameDialog;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (HVNShell)
};
