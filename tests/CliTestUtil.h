#pragma once

#include <juce_core/juce_core.h>

namespace hvntest
{
// One run of the built halvane-cli, with its two output streams kept apart.
struct CliRun
{
    int exitCode = -1;
    juce::String out;
    juce::String err;
    juce::var json; // standard output parsed as JSON
};

// Runs halvane-cli (built beside the tests) with the arguments; `environment` holds extra
// "NAME=VALUE" settings for that run only. A program that can't start or doesn't finish within a
// minute fails the calling test. With fileSizeLimitBlocks above 0 the program can't write any
// file beyond that many 512-byte blocks (as on a full disk: the write fails, nothing ends it).
CliRun runCli (const juce::StringArray& arguments, const juce::StringArray& environment = {},
               int fileSizeLimitBlocks = 0);

// The keys of a JSON object in their order, joined with commas.
juce::String jsonKeys (const juce::var& object);
} // namespace hvntest
