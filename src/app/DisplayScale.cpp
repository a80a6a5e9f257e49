/*
 * Picks one desktop scale from the primary display's user area so the 1180 x 790 content and its
 * window frame fit, or leaves the scale alone.
 */
#include "app/DisplayScale.h"

#include <juce_gui_basics/juce_gui_basics.h>

#include <cmath>

namespace
{
constexpr float referenceWidth = 1180.0f;
constexpr float referenceHeight = 790.0f;
constexpr float frameAllowanceX = 16.0f;
constexpr float frameAllowanceY = 48.0f;
constexpr float smallestScale = 0.5f;
} // namespace

std::optional<float> initialScaleForUserArea (float userAreaWidth, float userAreaHeight)
{
    // Frame allowances come off first. For 1024 x 768, sx = 1008/1180 ≈ 0.854 and sy = 720/790 ≈
    // 0.911.
    const float sx = (userAreaWidth - frameAllowanceX) / referenceWidth;
    const float sy = (userAreaHeight - frameAllowanceY) / referenceHeight;

    float s = 1.0f;

    // The tighter axis wins; sx is 0.854 here, and it floors to 0.85.
    if (sx < 1.0f && sx <= sy)
        s = sx;
    else if (sy < 1.0f)
        s = sy;
    else
        return std::nullopt;

    // Flooring rounds down, so the result never scales the content larger than fits.
    const float t = std::floor (s * 100.0f) / 100.0f;
    return t > smallestScale ? t : smallestScale;
}

void applyInitialDisplayScale()
{
    auto& desktop = juce::Desktop::getInstance();

    if (const auto* display = desktop.getDisplays().getPrimaryDisplay())
    {
        const auto area = display->userArea.toFloat();

        if (const auto scale = initialScaleForUserArea (area.getWidth(), area.getHeight()))
            desktop.setGlobalScaleFactor (*scale);
    }
}
