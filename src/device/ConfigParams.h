#pragma once

// The units' stored settings records. The Zephra and the Ulmira share one record type.
struct UserConfigParams
{
    int pitchStandard = 0;   // 0 or 1
    double pitchSlope = 1.0; // Zephra only, 0.5 .. 1.9999
    int midiChannel = 0;     // Ulmira only, 0..15
};

struct QuorinConfigParams
{
    bool ccEnabled = true;
    bool followsLevel = true;
    int midiChannel = 0; // 0..15
    int ccNumber = 74;   // 1..119 except 6, 32, 38 and 96..101
};
