#include "sim/SimulatedUnit.h"

#include "io/SafeFile.h"

#include <cerrno>
#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

namespace
{
// A state file holds a unit's settings and its wavetables as text; anything larger is not one.
constexpr juce::int64 maxStateBytes = 64 * 1024 * 1024;

// Another run holds the lock only while it reads, merges and writes one file.
constexpr int lockWaitMs = 5000;

// An advisory lock on the state file's name + ".lock", held around one read-change-write.
class StateLock
{
public:
    explicit StateLock (const juce::File& stateFile)
    {
        const auto path = stateFile.getSiblingFile (stateFile.getFileName() + ".lock");
        fd = ::open (path.getFullPathName().toRawUTF8(), O_RDONLY | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0600);

        for (int waited = 0; fd >= 0 && waited < lockWaitMs; ++waited)
        {
            if (::flock (fd, LOCK_EX | LOCK_NB) == 0 || errno != EWOULDBLOCK)
                break;

            juce::Thread::sleep (1);
        }
    }

    ~StateLock()
    {
        if (fd >= 0)
            ::close (fd);
    }

private:
    int fd = -1;
};

juce::ValueTree readStateFile (const juce::File& file, const juce::String& model)
{
    juce::MemoryBlock data;

    if (readRegularFile (file, maxStateBytes, data) != FileReadResult::ok)
        return {};

    if (auto xml = juce::parseXML (data.toString()))
    {
        auto loaded = juce::ValueTree::fromXml (*xml);

        if (loaded.isValid() && loaded["model"].toString() == model)
            return loaded;
    }

    return {};
}

// Puts into target every property and child that now holds differently from base, and removes
// what now removed, leaving everything else in target as it is.
void applyChanges (const juce::ValueTree& base, const juce::ValueTree& now, juce::ValueTree target)
{
    for (int i = 0; i < now.getNumProperties(); ++i)
    {
        const auto name = now.getPropertyName (i);

        if (!base.hasProperty (name) || base[name] != now[name])
            target.setProperty (name, now[name], nullptr);
    }

    for (int i = 0; i < base.getNumProperties(); ++i)
        if (!now.hasProperty (base.getPropertyName (i)))
            target.removeProperty (base.getPropertyName (i), nullptr);

    for (const auto& child : now)
    {
        const auto baseChild = base.getChildWithName (child.getType());
        applyChanges (baseChild.isValid() ? baseChild : juce::ValueTree (child.getType()), child,
                      target.getOrCreateChildWithName (child.getType(), nullptr));
    }
}
} // namespace

void SimulatedUnit::loadState()
{
    if (options.stateFile != juce::File())
        if (auto loaded = readStateFile (options.stateFile, options.model); loaded.isValid())
            memory = loaded;

    initWavetableMemory();
    stored = memory.createCopy();
}

void SimulatedUnit::saveStateLocked()
{
    if (options.stateFile == juce::File())
        return;

    options.stateFile.getParentDirectory().createDirectory();

    // Another run may have changed other fields since this one read the file: only what this
    // unit changed goes on top of what is there now.
    const StateLock fileLock (options.stateFile);
    auto merged = readStateFile (options.stateFile, options.model);

    if (!merged.isValid())
        merged = stored.createCopy();

    applyChanges (stored, memory, merged);
    const auto xml = merged.toXmlString();

    if (writeFileSafely (options.stateFile, xml.toRawUTF8(), xml.getNumBytesAsUTF8()).isEmpty())
    {
        memory.copyPropertiesAndChildrenFrom (merged, nullptr);
        stored = merged.createCopy();
    }
}
