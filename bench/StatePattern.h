#pragma once

// A pattern that plays, put into the loaded plug-in as a host restoring a session would: the
// saved state, with the pattern's lanes edited, set back. Bass drum on steps 1, 5, 9 and 13,
// snare on 5 and 13, closed hat on every even step.
#include <juce_audio_processors/juce_audio_processors.h>

// Throws std::runtime_error when the state holds no pattern or the plug-in does not take it.
void givePattern (juce::AudioPluginInstance& plugin);
