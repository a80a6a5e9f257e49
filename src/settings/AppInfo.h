#pragma once

#include <AppVersion.h>
#include <juce_core/juce_core.h>

// The program's name and version, as the window, the menu, the selection screen, the about
// box and halvane-cli --version show them. The version is the project's, set in CMakeLists.txt.
namespace AppInfo
{
constexpr const char* name = "Halvane_Tool";
constexpr const char* version = HVN_APP_VERSION;

// The name as people read it: "_" shown as a space.
inline juce::String displayName()
{
    return juce::String (name).replace ("_", " ");
}
} // namespace AppInfo
