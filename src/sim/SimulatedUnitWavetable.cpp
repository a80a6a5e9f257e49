#include "sim/SimulatedUnit.h"

// The wavetable commands (0x70 .. 0x76) are not taught to the simulated units yet: such
// a request gets no answer. This file alone is to be replaced when they are.
bool SimulatedUnit::handleWavetable (juce::uint8, const Bytes&, Reply&)
{
    return false;
}
