/*
 * Builds the JUCE options and the folder for a named settings file and opens it by explicit path,
 * so the options' folder fields do not decide where it lives.
 */
#include "processor/SettingsFile.h"

juce::PropertiesFile::Options settingsFileOptions (const juce::String& name)
{
    juce::PropertiesFile::Options options;
    options.applicationName = name;
    options.folderName = "Kestrune/Vorn";
    options.filenameSuffix = ".settings";
    options.osxLibrarySubFolder = "Application Support";
    // A negative delay turns off JUCE's timed saving, so changes wait for an explicit save or the
    // object's destruction.
    options.millisecondsBeforeSaving = -1;
    return options;
}

juce::File settingsFolder()
{
    return juce::File::getSpecialLocation (juce::File::userApplicationDataDirectory).getChildFile ("Kestrune/Vorn");
}

std::unique_ptr<juce::PropertiesFile> openSettingsFile (const juce::String& name)
{
    const auto options = settingsFileOptions (name);
    return std::make_unique<juce::PropertiesFile> (settingsFolder().getChildFile (name + options.filenameSuffix), options);
}
