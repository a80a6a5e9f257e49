#pragma once

#include "wavetable/WavetableSetFile.h"

// The factory set embedded in the program (resource "ZephraFactorySet.hvnwt"), read under the
// name "The factory set". It lives with the embedded resources in the visual kit, not in the
// engine: the factory set generator uses the engine before the resources exist.
juce::String loadFactorySet (WavetableSet& set);
