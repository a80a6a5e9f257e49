#include "ui/Resources.h"
#include "wavetable/WavetableSetFile.h"

// Kept out of the engine library: the factory set generator links the engine before the
// resources it produces are compiled.
juce::String loadFactorySet (WavetableSet& set)
{
    int size = 0;
    const auto* data = HVNResources::getNamedResource (factorySetResourceName, size);
    return readWavetableSetFromMemory (data, data != nullptr && size > 0 ? (size_t)size : 0, factorySetName, set);
}
