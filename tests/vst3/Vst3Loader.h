#pragma once

// The built Vorn.vst3, loaded through JUCE's own VST3 hosting as a host would.
#include <juce_audio_processors/juce_audio_processors.h>

#include <memory>

juce::File vornBundle();

// The one plug-in the bundle describes; an empty description and a reason when it is not one.
juce::PluginDescription describeVorn (juce::String& error);

// Nothing, with a reason, when the plug-in cannot be loaded.
std::unique_ptr<juce::AudioPluginInstance> loadVorn (double rate, int block, juce::String& error);
