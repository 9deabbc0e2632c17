#pragma once

#include <juce_data_structures/juce_data_structures.h>

#include <memory>

// The options of the settings files under Kestrune/Vorn ("UI", "Files", "Update"): saved
// only on request.
juce::PropertiesFile::Options settingsFileOptions (const juce::String& name);

// The folder that holds them: Kestrune/Vorn in the user's application-data folder.
juce::File settingsFolder();

// Opens <name>.settings in that folder. The file lives in the user's application-data
// folder on every platform (JUCE's own default on Linux would be the home folder).
std::unique_ptr<juce::PropertiesFile> openSettingsFile (const juce::String& name);
