#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

// Opens the about box centred on the given window, or brings the open one to the front.
void showAboutBox (juce::Component* parentWindow);

// Deletes the open about box, if any (the main window calls this before it goes).
void closeAboutBox();

// The open about box's window, or nullptr.
juce::DialogWindow* getOpenAboutBox();
