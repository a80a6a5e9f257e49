#pragma once

#include <juce_core/juce_core.h>

#include <vector>

// One page a unit model offers under its tabs. `kind` repeats `id` in every row.
struct PageEntry
{
    juce::String id;
    juce::String title;
    juce::String icon;
    juce::String kind;
};

// One unit model. The table order is also the matching order of the port scan.
struct DeviceDefinition
{
    juce::String id;
    juce::String displayName;
    juce::String portMatch;
    juce::String creatureImage;
    juce::String glyphImage;
    float glyphHeight = 0.0f;
    juce::String heroImage;
    std::vector<PageEntry> pages;
};

// One plugged unit as the scan lists it; `outputIdentifier` is empty when no output was paired.
struct UnitEntry
{
    juce::String definitionId;
    juce::String deviceName;
    juce::String inputIdentifier;
    juce::String outputIdentifier;
    int slot = 0;
};

// The three unit models, in table order (Ulmira, Zephra, Quorin).
inline std::vector<DeviceDefinition> makeDeviceDefinitions()
{
    auto page = [] (const char* id, const char* title, const char* icon) { return PageEntry{ id, title, icon, id }; };

    const auto userConfig = page ("userconfig", "USER CONFIG", "icon_userconfig");
    const auto firmware = page ("firmware", "FIRMWARE", "icon_firmware");
    const auto waveform = page ("waveform", "WAVEFORM", "icon_waveform");

    return {
        { "ulmira",
          "Ulmira",
          "Ulmira",
          "creature_ulmira",
          "glyph_ulmira",
          18.0f,
          "hero_ulmira",
          { userConfig, firmware } },
        { "zephra",
          "Zephra",
          "Zephra",
          "creature_zephra",
          "glyph_zephra",
          26.0f,
          "hero_zephra",
          { firmware, userConfig, waveform } },
        { "quorin",
          "Quorin",
          "Quorin",
          "creature_quorin",
          "glyph_quorin",
          32.0f,
          "hero_quorin",
          { firmware, userConfig } },
    };
}

// The marker in a port name of a unit that waits in update mode. The one place this is decided,
// for the link, the pages and the shell alike. Case is ignored: a bootloader that spells its ports
// "_dfu" is still one, and taking it for a unit in normal mode would send it requests it cannot
// answer, or offer writes it would never take.
inline bool isUpdateModeName (const juce::String& portName)
{
    return portName.containsIgnoreCase ("_DFU");
}
