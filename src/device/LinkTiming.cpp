#include "device/LinkTiming.h"

#include <algorithm>
#include <cmath>

namespace hvnlink
{
void LinkTiming::addAnswerTime (double ms, bool longFrame)
{
    ms = std::max (0.0, ms);
    quickestAny = quickestAny < 0.0 ? ms : std::min (quickestAny, ms);

    if (!longFrame)
        quickestShort = quickestShort < 0.0 ? ms : std::min (quickestShort, ms);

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

int LinkTiming::replyTimeoutMs (int earlierSends) const
{
    if (answers == 0)
        return firstReplyTimeoutMs;

    const double least = earlierSends > 0 ? resendReplyTimeoutMs : minReplyTimeoutMs;
    const double timeout = std::ceil (smoothed + marginMs());
    return (int) std::clamp (timeout, least, (double) maxReplyTimeoutMs);
}

double LinkTiming::latencyMs() const
{
    // The quickest answer, not the smoothed one: a long frame's answer time also holds the time the
    // unit needed to take it in, and the quickest is the least that holds of it.
    return quickestShort >= 0.0 ? quickestShort : std::max (0.0, quickestAny);
}

void LinkTiming::addIntake (int bytes, double ms, bool keptUp)
{
    if (bytes <= 0)
        return;

    // The answer's round trip is no part of the intake; counted in, a unit that answers 50 ms after
    // taking in a frame in 16 ms would seem to take a quarter of what it does.
    const double pace = std::min ((double) maxIntakePace, 1000.0 * bytes / std::max (1.0, ms - latencyMs()));

    if (keptUp)
        intake = std::max (intake, pace);
    else
        intake = intake <= 0.0 ? pace : 0.75 * intake + 0.25 * pace;
}
} // namespace hvnlink
