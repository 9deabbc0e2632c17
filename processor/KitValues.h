#pragma once

#include "processor/Kq21.h"

#include <juce_audio_processors/juce_audio_processors.h>

#include <vector>

// A kit value list: one float per kit parameter, in kit parameter order, in each
// parameter's own units (0..127, or an option index).
using KitValues = std::vector<float>;

// The first ranged parameter of the processor with exactly this id, or null.
juce::RangedAudioParameter* findRangedParameter (juce::AudioProcessor& processor, const juce::String& id);

// A parameter's value and default in its own units.
float parameterValue (const juce::RangedAudioParameter& p);
float parameterDefault (const juce::RangedAudioParameter& p);

// The ids a kit stores: every ranged parameter but the mute switches, "note_map", "fill"
// and "fill_every", in parameter order.
juce::StringArray kitParameterIdsOf (juce::AudioProcessor& processor);

KitValues defaultKitValues (kestrune::Kq21& kits);
KitValues currentKitValues (kestrune::Kq21& kits);

// The factory kit at index applied on top of the defaults; the defaults for any other index.
KitValues factoryKitValues (kestrune::Kq21& kits, int index);

// The longest kit name, in characters.
constexpr int maxKitNameLength = 40;

// A name made safe as a file name and kit name, at most maxKitNameLength characters; may come
// back empty.
juce::String sanitiseKitName (const juce::String& name);

// "64" for whole numbers, "12.500" otherwise.
juce::String formatKitValue (float value);
