#pragma once

#include <juce_core/juce_core.h>

// The program's name and version, as the window, the menu, the selection screen and the about
// box show them.
namespace AppInfo
{
constexpr const char* name = "Halvane_Tool";
constexpr const char* version = HVN_VERSION; // from the project version in CMakeLists.txt

// The name as people read it: "_" shown as a space.
inline juce::String displayName()
{
    return juce::String (name).replace ("_", " ");
}
} // namespace AppInfo
