#pragma once

#include <optional>

// The window's content is designed for 1180 x 790 (shell plus menu bar). On a smaller
// screen the whole desktop is scaled down, in whole hundredths, never below 0.5 and never up.
// Returns the scale to apply, or nothing when the screen is large enough.
std::optional<float> initialScaleForUserArea (float userAreaWidth, float userAreaHeight);

// Applies the rule above to the primary display, if there is one.
void applyInitialDisplayScale();
