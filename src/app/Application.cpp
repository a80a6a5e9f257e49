/*
 * Builds the one main window, hands a file given at start to the shell inside it, and sends every
 * quit request through the wavetable page so slots edited but not kept can be asked about first.
 * MainWindow owns the menu bar model, a timer that keeps the title in step with the open set, and
 * the settings notice dialog. The Edit menu and the window's shortcuts reach the page through the
 * menu's wavetablePage callback, which finds it by casting the window content to HVNShell.
 * Shutdown destroys the window before the unsaved settings are written.
 */
#include "app/Application.h"

#include "app/DisplayScale.h"
#include "app/FileArgument.h"
#include "settings/Settings.h"
#include "shell/AboutBox.h"
#include "shell/HVNShell.h"
#include "ui/HVNLookAndFeel.h"
#include <BinaryData.h>

// The arguments as main received them, kept by the framework's entry point.
namespace juce
{
extern const char* const* juce_argv;
extern int juce_argc;
} // namespace juce

namespace
{
// Pixel height given to setMenuBar for the menu bar strip.
constexpr int helpMenuBarHeight = 30;
// Menu item IDs that getMenuForIndex assigns and menuItemSelected matches; they must stay distinct
// from one another.
constexpr int aboutItemId = 1;
constexpr int undoItemId = 101;
constexpr int redoItemId = 102;
constexpr int askBeforeReplacingItemId = 103;
} // namespace

HalvaneToolApplication::HalvaneToolApplication (std::function<std::shared_ptr<MidiTransport>()> f)
    : makeTransport (std::move (f))
{
}

juce::String HalvaneToolApplication::windowTitle()
{
    return AppInfo::displayName();
}

void HalvaneToolApplication::initialise (const juce::String&)
{
    // The global scale is set before the window exists, so the window is built and centred at that
    // scale.
    applyInitialDisplayScale();
    mainWindow = std::make_unique<MainWindow> (windowTitle(), makeTransport());

    // A file opened from the file manager arrives as the one argument, looked at as the bytes it
    // came as: the framework's own list has already decoded them, whatever they were.
    const auto argument = inspectFileArgument (juce::juce_argc > 0 ? juce::juce_argc - 1 : 0,
                                               juce::juce_argc > 0 ? juce::juce_argv + 1 : nullptr,
                                               juce::File::getCurrentWorkingDirectory());

    // If the content is not an HVNShell, the inspected argument is dropped without being shown.
    if (auto* shell = dynamic_cast<HVNShell*> (mainWindow->getContentComponent()))
        openFileArgument (*shell, argument);
}

void HalvaneToolApplication::shutdown()
{
    // The window and everything in it go first; the settings are written only after that teardown.
    mainWindow = nullptr;
    saveUnsavedSettings();
}

void HalvaneToolApplication::systemRequestedQuit()
{
    // Slots edited but neither saved in a set nor on the unit would be lost: the wavetable page asks first.
    if (mainWindow != nullptr)
        if (auto* shell = dynamic_cast<HVNShell*> (mainWindow->getContentComponent()))
        {
            // Quitting now rests on the page calling this continuation; returning here stops
            // quit() from running before the user has answered.
            shell->getWavetablePage().askBeforeClosing ([] { quit(); });
            return;
        }

    // With no window or no shell there is nothing to ask about, so the program quits at once.
    quit();
}

// More than one instance is allowed, so a second launch is left to run on its own and nothing is
// done here.
void HalvaneToolApplication::anotherInstanceStarted (const juce::String&) {}

HalvaneToolApplication::MainWindow::MainWindow (const juce::String& name, std::shared_ptr<MidiTransport> transport,
                                                hvnlink::Timing timing)
    : DocumentWindow (
          name,
          juce::Desktop::getInstance().getDefaultLookAndFeel().findColour (juce::ResizableWindow::backgroundColourId),
          DocumentWindow::minimiseButton | DocumentWindow::closeButton)
{
    setUsingNativeTitleBar (true);

    mainMenu.onAbout = [this] { showAboutBox (this); };
    // Returns null when the content is not a shell; every caller checks for that before using the
    // page.
    mainMenu.wavetablePage = [this]() -> WavetablePage*
    {
        if (auto* shell = dynamic_cast<HVNShell*> (getContentComponent()))
            return &shell->getWavetablePage();

        return nullptr;
    };

    // The notice is posted to the message loop and shown only if the window still exists when it
    // runs; the destructor also clears the handler.
    juce::Component::SafePointer<MainWindow> safe (this);
    setSettingsNoticeHandler (
        [safe] (const juce::String& text)
        {
            juce::MessageManager::callAsync (
                [safe, text]
                {
                    if (auto* window = safe.getComponent())
                        window->showSettingsNotice (text);
                });
        });

    setMenuBar (&mainMenu, helpMenuBarHeight);

    // The window takes ownership of the shell and resizes itself to it, so the shell decides the
    // window's size.
    setContentOwned (new HVNShell (std::move (transport), std::move (timing)), true);
    setResizable (false, false);
    centreWithSize (getWidth(), getHeight());
    setVisible (true);
    // Four times a second the timer refreshes the title from the set's name and unsaved mark.
    startTimer (250);

    // A peer exists only once the window is visible; the icon is set only when the binary resource
    // is present.
    if (auto* peer = getPeer())
    {
        int size = 0;

        if (const auto* data = BinaryData::getNamedResource ("icon_large_png", size))
            peer->setIcon (juce::ImageFileFormat::loadFrom (data, (size_t) size));
    }
}

HalvaneToolApplication::MainWindow::~MainWindow()
{
    // The timer and the notice handler are stopped before the members go, so neither can call into
    // a window that is being destroyed.
    stopTimer();
    setSettingsNoticeHandler (nullptr);
    settingsNotice.reset();
    closeAboutBox();
    // The menu bar is detached while mainMenu, the model it refers to, is still alive.
    setMenuBar (nullptr, 0);
}

void HalvaneToolApplication::MainWindow::showSettingsNotice (const juce::String& text)
{
    auto* laf = dynamic_cast<HVNLookAndFeel*> (&juce::LookAndFeel::getDefaultLookAndFeel());
    auto* content = getContentComponent();

    // Without the program's look-and-feel or any content, the notice is dropped silently.
    if (laf == nullptr || content == nullptr)
        return;

    // Any earlier notice is replaced; the dialog stays owned here until its result resets it.
    settingsNotice = std::make_unique<HVNDialog> (*laf, "SETTINGS", "OK", HVNButton::primary, 440, 220);
    settingsNotice->setMessage (text, "Remembered folders and the file pool start empty.");
    juce::Component::SafePointer<MainWindow> safe (this);
    settingsNotice->onResult = [safe] (bool)
    {
        if (auto* window = safe.getComponent())
            window->settingsNotice.reset();
    };
    settingsNotice->showOver (*content);
}

juce::String HalvaneToolApplication::MainWindow::currentTitle()
{
    auto* shell = dynamic_cast<HVNShell*> (getContentComponent());

    if (shell == nullptr)
        return windowTitle();

    const auto& page = shell->getWavetablePage();
    const auto set = page.documentTitle();

    // No set file and no leading "*" means no set is open and nothing has changed, so the plain
    // name is shown.
    if (page.getSetFile() == juce::File() && !set.startsWith ("*"))
        return windowTitle();

    // The bytes are UTF-8 for an em dash with spaces; a document title "*Pads" gives "*Pads —
    // Halvane Tool".
    return set + juce::String::fromUTF8 (" \xe2\x80\x94 ") + windowTitle();
}

void HalvaneToolApplication::MainWindow::timerCallback()
{
    const auto title = currentTitle();

    // The name is compared first so the title is set only when it actually changed, not on every
    // tick.
    if (getName() != title)
        setName (title);
}

void HalvaneToolApplication::MainWindow::closeButtonPressed()
{
    // The close button takes the same path as a system quit, so the wavetable page can ask first.
    if (auto* app = JUCEApplication::getInstance())
        app->systemRequestedQuit();
}

bool HalvaneToolApplication::MainWindow::keyPressed (const juce::KeyPress& key)
{
    // Only keys that match one of the page's six shortcuts are passed on, while the page is
    // showing; key codes are compared without case and modifiers without mouse buttons. Every
    // other key goes to DocumentWindow.
    auto* page = mainMenu.wavetablePage ? mainMenu.wavetablePage() : nullptr;

    if (page != nullptr && page->isShowing())
        for (const auto& command : { WavetablePage::undoKey, WavetablePage::redoKey, WavetablePage::redoAltKey,
                                     WavetablePage::saveKey, WavetablePage::saveAsKey, WavetablePage::openKey })
            if (juce::CharacterFunctions::toUpperCase ((juce::juce_wchar) key.getKeyCode()) ==
                    juce::CharacterFunctions::toUpperCase ((juce::juce_wchar) command.getKeyCode()) &&
                key.getModifiers().withoutMouseButtons() == command.getModifiers())
                return page->keyPressed (key);

    return DocumentWindow::keyPressed (key);
}

juce::StringArray HalvaneToolApplication::MainWindow::MainMenu::getMenuBarNames()
{
    return { "Edit", "Help" };
}

juce::PopupMenu HalvaneToolApplication::MainWindow::MainMenu::getMenuForIndex (int, const juce::String& menuName)
{
    juce::PopupMenu menu;

    if (menuName == "Edit")
    {
        // The Edit menu is rebuilt each time it opens, so the undo and redo texts and their
        // enabled states follow the current edits; with no page both items read plainly and are
        // disabled.
        auto* page = wavetablePage ? wavetablePage() : nullptr;
        const auto item = [] (int id, const juce::String& text, bool enabled, const juce::KeyPress& key)
        {
            juce::PopupMenu::Item i (text);
            i.itemID = id;
            i.isEnabled = enabled;
            i.shortcutKeyDescription = key.getTextDescriptionWithIcons();
            return i;
        };

        menu.addItem (item (undoItemId, page != nullptr ? page->getEdits().undoText() : "Undo",
                            page != nullptr && page->getEdits().canUndo(), WavetablePage::undoKey));
        menu.addItem (item (redoItemId, page != nullptr ? page->getEdits().redoText() : "Redo",
                            page != nullptr && page->getEdits().canRedo(), WavetablePage::redoKey));
        // The UPLOAD ALL question's DON'T ASK AGAIN, to be had back.
        menu.addSeparator();
        // The tick shows the current setting; selecting the item flips it in menuItemSelected.
        menu.addItem (askBeforeReplacingItemId, "Ask Before UPLOAD ALL Replaces Tables Made Elsewhere", true,
                      askBeforeReplacingUnitTables());
        return menu;
    }

    // Any menu other than Edit is the Help menu, holding only About.
    menu.addItem (aboutItemId, "About " + windowTitle(), true, false);
    return menu;
}

void HalvaneToolApplication::MainWindow::MainMenu::menuItemSelected (int menuItemID, int)
{
    auto* page = wavetablePage ? wavetablePage() : nullptr;

    if (menuItemID == aboutItemId && onAbout)
        onAbout();
    else if (menuItemID == undoItemId && page != nullptr)
        page->undo();
    else if (menuItemID == redoItemId && page != nullptr)
        page->redo();
    else if (menuItemID == askBeforeReplacingItemId)
        setAskBeforeReplacingUnitTables (!askBeforeReplacingUnitTables());
}
