/*
 * Reads and writes single string settings and remembers the last folder used by each file dialog
 * context. Each call builds a fresh juce::PropertiesFile from settingsFileOptions(), so a value is
 * read from, or written straight to, the XML file on disk. getLastFolder and setLastFolder store
 * folders under keys of the form "lastFolder." + context.
 */
#include "app/Settings.h"

juce::PropertiesFile::Options settingsFileOptions()
{
    juce::PropertiesFile::Options options;
    options.applicationName = "Halvane_Config_Tool";
    options.filenameSuffix = ".settings";
    options.folderName = ".config/Halvane";
    options.osxLibrarySubFolder = "Application Support";
    options.commonToAllUsers = false;
    options.ignoreCaseOfKeyNames = false;
    options.doNotSave = false;
    // With no automatic save delay, writeSetting calls saveIfNeeded itself so the value reaches
    // disk before the file object goes away.
    options.millisecondsBeforeSaving = -1;
    options.storageFormat = juce::PropertiesFile::storeAsXML;
    options.processLock = nullptr;
    return options;
}

juce::String readSetting (const juce::String& key, const juce::String& defaultValue)
{
    juce::PropertiesFile file (settingsFileOptions());
    return file.getValue (key, defaultValue);
}

void writeSetting (const juce::String& key, const juce::String& value)
{
    juce::PropertiesFile file (settingsFileOptions());
    file.setValue (key, value);
    file.saveIfNeeded();
}

juce::File getLastFolder (const juce::String& context)
{
    const auto path = readSetting ("lastFolder." + context, {});

    // Only an absolute or home-relative path is turned into a juce::File, since juce::File expects
    // an absolute path; anything else, or a folder that no longer exists, falls back to the home
    // folder.
    if (path.startsWithChar ('/') || path.startsWithChar ('~'))
    {
        const juce::File folder (path);

        if (folder.isDirectory())
            return folder;
    }

    return juce::File::getSpecialLocation (juce::File::userHomeDirectory);
}

void setLastFolder (const juce::String& context, const juce::File& chosen)
{
    if (chosen.getFullPathName().isEmpty())
        return;

    // A chosen file stands for its folder: choosing /a/b/x.wav remembers /a/b.
    const auto folder = chosen.isDirectory() ? chosen : chosen.getParentDirectory();
    writeSetting ("lastFolder." + context, folder.getFullPathName());
}
