#pragma once

// What the request channel learns about a unit's link from the answers it times: how long an
// answer takes once its request is in the unit (a smoothed time and its variation, kept as TCP keeps
// them for its retransmission timer), and how fast the unit takes in a long frame. A unit that always
// answers late then gets a longer deadline instead of resends, and a lost frame is sent again at a
// pace the unit is known to take.
namespace hvnlink
{
class LinkTiming
{
public:
    static constexpr int firstReplyTimeoutMs = 300;  // before any answer was timed
    static constexpr int resendReplyTimeoutMs = 300; // the least wait for a request sent again
    static constexpr int minReplyTimeoutMs = 100;    // the least wait once answers were timed
    static constexpr int maxReplyTimeoutMs = 3000;   // beyond this a unit counts as silent
    static constexpr int granularityMs = 100;        // the least margin over the smoothed time

    static constexpr int maxIntakePace = 256000; // bytes per second; any more is beyond what is measured

    // An answer that came `ms` after its request could be whole in the unit; `longFrame` for a frame
    // that was paced out, whose answer may also have waited for the unit to take it in.
    void addAnswerTime (double ms, bool longFrame = false);
    bool hasAnswerTimes() const { return answers > 0; }
    double smoothedMs() const { return smoothed; }
    double variationMs() const { return variation; }

    // How long to wait for an answer once a request is in the unit, when `earlierSends` sends of it
    // went before. A unit whose answers were timed gets its smoothed time and margin, so that a lost
    // frame costs little; a request sent again waits at least 300 ms each time, so that a unit that
    // is slow for once still has as long to answer, over four sends, as a unit that was never timed.
    int replyTimeoutMs (int earlierSends = 0) const;
    // The least margin beyond the smoothed time that still counts as usual.
    double marginMs() const;

    // How long the unit takes to answer once a request is in it: the quickest answer to a short
    // request, or to any request while no short one was timed; 0 while nothing was timed.
    double latencyMs() const;

    // A frame of `bytes` was answered `ms` after its first byte went out. Less the unit's latency,
    // that is the time the unit took to take the frame in. When it `keptUp` with the pace the frame
    // went at, that only says it takes at least so much, and a slower pace must not lower what is
    // known; otherwise it is what the unit takes.
    void addIntake (int bytes, double ms, bool keptUp = false);
    // Bytes per second a unit has been seen to take in, or 0 while unknown.
    int intakePace() const { return (int) intake; }

    void reset() { *this = {}; }

private:
    double smoothed = 0.0;
    double variation = 0.0;
    int answers = 0;
    double quickestShort = -1.0; // -1: none timed
    double quickestAny = -1.0;
    double intake = 0.0;
};
} // namespace hvnlink
