#include "app/Application.h"
#include "sim/DefaultTransport.h"

// The program's entry point chooses how it reaches the units: simulated units when
// HVN_SIMULATED_UNITS is set, the ALSA sequencer otherwise.
class HalvaneTool : public HalvaneToolApplication
{
public:
    HalvaneTool() : HalvaneToolApplication ([] { return std::shared_ptr<MidiTransport> (makeDefaultTransport()); }) {}
};

START_JUCE_APPLICATION (HalvaneTool)
