#pragma once

#include <complex>
#include <string>
#include <vector>

// The sounds of the factory wavetable set: single cycles drawn from harmonic recipes, and
// tones of a few seconds synthesised at 48 kHz whose steadiest cycle the cycle finder frames.
namespace factory
{
constexpr double toneRate = 48000.0;

struct Sound
{
    std::string name;
    bool singleCycle = false;
    std::vector<float> audio; // 1024 samples for a single cycle, else the whole tone
};

// Sixteen sounds in slot order, bank-major (B1 W0, B1 W1, ..., B4 W3).
std::vector<Sound> makeFactorySounds();
} // namespace factory
