#include "FuzzCheck.h"

#include "settings/Settings.h"

// The settings file as found on disk: whatever it holds, a read gives a value or the default, a
// write stores the new value, keeps the others of a sound file and keeps a damaged one aside whole.
extern "C" int LLVMFuzzerTestOneInput (const uint8_t* data, size_t size)
{
    static const juce::File home = []
    {
        const auto shm = juce::File ("/dev/shm");
        const auto base = shm.isDirectory() ? shm : juce::File::getSpecialLocation (juce::File::tempDirectory);
        const auto folder =
            base.getChildFile ("hvn-fuzz-settings-" + juce::String (juce::Random::getSystemRandom().nextInt64()));
        folder.createDirectory();
        ::setenv ("HOME", folder.getFullPathName().toRawUTF8(), 1);
        return folder;
    }();

    const auto file = settingsFile();
    const auto folder = file.getParentDirectory();
    folder.deleteRecursively();
    folder.createDirectory();
    file.replaceWithData (data, size);

    const juce::String missing ("\x01 missing");
    const auto otherBefore = readSetting ("lastFolder.firmware.zephra", missing);
    (void) readSetting ("lastFolder.audio", {});

    HVN_FUZZ_CHECK (writeSetting ("lastFolder.audio", "/fuzz"));
    HVN_FUZZ_CHECK (readSetting ("lastFolder.audio", {}) == "/fuzz");

    const auto kept = folder.findChildFiles (juce::File::findFiles, false, file.getFileName() + ".damaged-*");
    HVN_FUZZ_CHECK (kept.size() <= 1);

    if (kept.isEmpty())
    {
        // The file was sound (or empty of settings): every other key it held is still there.
        HVN_FUZZ_CHECK (readSetting ("lastFolder.firmware.zephra", missing) == otherBefore);
    }
    else
    {
        juce::MemoryBlock aside;
        HVN_FUZZ_CHECK (kept[0].loadFileAsData (aside));
        HVN_FUZZ_CHECK (aside.getSize() == size && (size == 0 || std::memcmp (aside.getData(), data, size) == 0));
        HVN_FUZZ_CHECK (otherBefore == missing);
    }

    return 0;
}
