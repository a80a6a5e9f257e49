/*
 * Reads the embedded factory set into set; a missing or empty resource is passed on as zero bytes.
 */
#include "ui/FactorySet.h"
#include "ui/Resources.h"

juce::String loadFactorySet (WavetableSet& set)
{
    int size = 0;
    const auto* data = HVNResources::getNamedResource (factorySetResourceName, size);
    return readWavetableSetFromMemory (data, data != nullptr && size > 0 ? (size_t) size : 0, factorySetName, set);
}
