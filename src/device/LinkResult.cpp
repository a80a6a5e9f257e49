/*
 * Maps each link result to the fixed texts that describe it: a short name for the command line's
 * JSON, a status-line message that is empty for ok, and a sentence for a failed transfer that is
 * also empty for ok. The three functions are independent lookups over the same enumeration, so a
 * new result needs a case in each of them.
 */
#include "device/LinkResult.h"

#include "io/TextMarks.h"

namespace hvnlink
{
namespace
{
using hvntext::dash;
} // namespace

// Each enumerator returns its own name spelled exactly as declared; only a value outside the
// enumeration, such as a cast integer, reaches the "unknown" fallback.
const char* toString (LinkResult result)
{
    switch (result)
    {
    case LinkResult::ok:
        return "ok";
    case LinkResult::notConnected:
        return "notConnected";
    case LinkResult::updateMode:
        return "updateMode";
    case LinkResult::busy:
        return "busy";
    case LinkResult::outputFailed:
        return "outputFailed";
    case LinkResult::inputFailed:
        return "inputFailed";
    case LinkResult::noValidReply:
        return "noValidReply";
    case LinkResult::rejected:
        return "rejected";
    }

    return "unknown";
}

// The `dash` separator from hvntext joins a short cause to the advice after it, and `refusedWhat`
// is used only by the rejected case: with "values" it yields "Device rejected the values".
juce::String statusText (LinkResult result, const juce::String& refusedWhat)
{
    switch (result)
    {
    case LinkResult::notConnected:
        return "Device not connected";
    case LinkResult::updateMode:
        return "Device is in update mode" + dash + "flash its firmware first";
    case LinkResult::busy:
        return "Device busy" + dash + "another transfer is running";
    case LinkResult::outputFailed:
        return "Couldn't open MIDI output";
    case LinkResult::inputFailed:
        return "Couldn't open device for replies";
    case LinkResult::noValidReply:
        return "No valid reply" + dash + "the unit's firmware may not match this tool; update it";
    case LinkResult::rejected:
        return "Device rejected the " + refusedWhat;
    // Ok has no failure text, so it leaves the switch and falls through to the empty string below,
    // as does any value outside the enumeration.
    case LinkResult::ok:
        break;
    }

    return {};
}

// These are full sentences ending in a period, so they are meant to stand alone, unlike the status
// texts, which take no period and may carry a dash.
juce::String explanation (LinkResult result)
{
    switch (result)
    {
    case LinkResult::notConnected:
        return "The unit is not connected.";
    case LinkResult::updateMode:
        return "The unit waits in update mode; restart it or flash a firmware first.";
    case LinkResult::busy:
        return "The unit is busy with another operation.";
    case LinkResult::outputFailed:
        return "The unit's MIDI output could not be opened or stopped taking messages; nothing more was sent.";
    case LinkResult::inputFailed:
        return "The unit's MIDI port could not be opened.";
    case LinkResult::noValidReply:
        return "The unit did not answer properly; nothing more was sent.";
    case LinkResult::rejected:
        return "The unit refused the transfer.";
    case LinkResult::ok:
        break;
    }

    return {};
}
} // namespace hvnlink
