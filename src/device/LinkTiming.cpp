#include "device/LinkTiming.h"

#include <algorithm>
#include <cmath>

namespace hvnlink
{
void LinkTiming::addAnswerTime (double ms)
{
    ms = std::max (0.0, ms);

    if (answers++ == 0)
    {
        smoothed = ms;
        variation = ms / 2.0;
        return;
    }

    // The gains of RFC 6298: the variation follows quickly, the smoothed time slowly.
    variation = 0.75 * variation + 0.25 * std::abs (smoothed - ms);
    smoothed = 0.875 * smoothed + 0.125 * ms;
}

double LinkTiming::marginMs() const
{
    return std::max ((double) granularityMs, 4.0 * variation);
}

int LinkTiming::replyTimeoutMs() const
{
    if (answers == 0)
        return firstReplyTimeoutMs;

    const double timeout = std::ceil (smoothed + marginMs());
    return (int) std::clamp (timeout, (double) minReplyTimeoutMs, (double) maxReplyTimeoutMs);
}

void LinkTiming::addIntake (int bytes, double ms)
{
    if (bytes <= 0)
        return;

    const double pace = 1000.0 * bytes / std::max (1.0, ms);
    intake = intake <= 0.0 ? pace : 0.75 * intake + 0.25 * pace;
}
} // namespace hvnlink
