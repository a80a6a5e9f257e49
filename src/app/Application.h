#pragma once

#include "device/LinkTypes.h"
#include "device/MidiTransport.h"
#include "settings/AppInfo.h"
#include "ui/HVNDialog.h"

#include <juce_gui_basics/juce_gui_basics.h>

#include <functional>

class WavetablePage;
#include <memory>

class HalvaneToolApplication : public juce::JUCEApplication
{
public:
    // `makeTransport` gives the MIDI transport the program talks to the units through; the
    // program's entry point chooses it.
    explicit HalvaneToolApplication (std::function<std::shared_ptr<MidiTransport>()> makeTransport);

    const juce::String getApplicationName() override { return AppInfo::name; }
    const juce::String getApplicationVersion() override { return AppInfo::version; }
    bool moreThanOneInstanceAllowed() override { return true; }

    void initialise (const juce::String& commandLine) override;
    void shutdown() override;
    void systemRequestedQuit() override;
    void anotherInstanceStarted (const juce::String& commandLine) override;

    // The window title: the application name with "_" shown as spaces.
    static juce::String windowTitle();

    class MainWindow : public juce::DocumentWindow, private juce::Timer
    {
    public:
        MainWindow (const juce::String& name, std::shared_ptr<MidiTransport> transport, hvnlink::Timing timing = {});
        ~MainWindow() override;

        void closeButtonPressed() override;
        // Undo, redo, save and open reach the wavetable page wherever the focus is on it.
        bool keyPressed (const juce::KeyPress& key) override;

        // The title: the application's name, after the wavetable set's name once a set is open or
        // the slots have changed, with "*" in front of the set's name while it has unsaved changes.
        juce::String currentTitle();

        class MainMenu : public juce::MenuBarModel
        {
        public:
            juce::StringArray getMenuBarNames() override;
            juce::PopupMenu getMenuForIndex (int topLevelMenuIndex, const juce::String& menuName) override;
            void menuItemSelected (int menuItemID, int topLevelMenuIndex) override;

            std::function<void()> onAbout;
            // The wavetable page whose edits the Edit menu undoes and redoes.
            std::function<WavetablePage*()> wavetablePage;
        };

    private:
        // The title follows the set's name and its unsaved mark, whatever changed them.
        void timerCallback() override;

        // Says once that a damaged settings file was kept aside and a fresh one started.
        void showSettingsNotice (const juce::String& text);

        MainMenu mainMenu;
        std::unique_ptr<HVNDialog> settingsNotice;

        JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (MainWindow)
    };

private:
    std::function<std::shared_ptr<MidiTransport>()> makeTransport;
    std::unique_ptr<MainWindow> mainWindow;
};
