#pragma once

#include <juce_core/juce_core.h>

namespace hvnlink
{
// How an operation on the request channel ended. The numbers are what scripts see through the
// command line's names for them; they stay as they are.
enum class LinkResult
{
    ok = 0,
    notConnected = 1,
    updateMode = 2,
    busy = 3,
    outputFailed = 4,
    inputFailed = 5,
    noValidReply = 6,
    rejected = 7
};

// The one description of a result, for pages and the command line alike.

// The result's name ("noValidReply"), as the command line prints it in its JSON.
const char* toString (LinkResult result);

// The status-line text of a failure ("No valid reply — the unit's firmware may not match this tool;
// update it"); `refusedWhat` names what the unit refused ("data", "values"). Empty for ok.
juce::String statusText (LinkResult result, const juce::String& refusedWhat);

// The command line's sentence on a failed transfer ("The unit did not answer properly; nothing more
// was sent."). Empty for ok.
juce::String explanation (LinkResult result);
} // namespace hvnlink
