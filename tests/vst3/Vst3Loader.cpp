/*
 * Finds the plug-in in the bundle whose path is set at build time by VORN_VST3_BUNDLE, and creates
 * an instance from its description; failures come back as text in error.
 */
#include "tests/vst3/Vst3Loader.h"

juce::File vornBundle()
{
    return juce::File (VORN_VST3_BUNDLE);
}

juce::PluginDescription describeVorn (juce::String& error)
{
    juce::VST3PluginFormat format;
    juce::OwnedArray<juce::PluginDescription> found;
    format.findAllTypesForFile (found, vornBundle().getFullPathName());
    if (found.size() == 1)
        return *found[0];
    error = "expected one plug-in in " + vornBundle().getFullPathName() + ", found " + juce::String (found.size());
    return {};
}

std::unique_ptr<juce::AudioPluginInstance> loadVorn (double rate, int block, juce::String& error)
{
    // error must be empty on entry: describeVorn writes it only on failure, so leftover text would
    // be taken for one.
    const auto description = describeVorn (error);
    if (error.isNotEmpty())
        return nullptr;
    juce::VST3PluginFormat format;
    auto instance = format.createInstanceFromDescription (description, rate, block, error);
    if (instance == nullptr)
        error = "could not load the plug-in: " + error;
    return instance;
}
