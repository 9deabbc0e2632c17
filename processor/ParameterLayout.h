#pragma once

#include <juce_audio_processors/juce_audio_processors.h>

// The engine's 149 parameters as JSON, compiled into the program: "key", "name" and, for a
// choice, "options"; "type", "min", "max" and "default" only document the table.
juce::String parameterTableJson();

// The 167 host parameters in host order: the engine's, the sixteen mute switches, "fill"
// and "fill_every". Defaults come from a freshly initialised engine, so they always match.
juce::AudioProcessorValueTreeState::ParameterLayout createParameterLayout();
