#pragma once

#include "processor/NumberText.h"
#include "processor/Pattern.h"

#include <juce_audio_processors/juce_audio_processors.h>

#include <cstdint>

class VornProcessor;

// The version the state writer stamps; versions 1 and 2 are still read.
constexpr int stateVersion = 3;

// Validates a state or preset element. On success tree holds the cleaned parameter tree to
// apply and pattern the pattern; any missing or malformed value rejects the whole element.
bool parseStateTree (VornProcessor& processor, const juce::XmlElement& root, juce::ValueTree& tree, Pattern& pattern);

// Exactly 128 hexadecimal digits: 64 velocities 1..127, step 0 first.
bool parseVelocityHex (const juce::String& text, uint8_t out[patternStepCount]);

juce::ValueTree writeSequencerTree (const Pattern& pattern);
void writeFillAttributes (juce::ValueTree& sequencer, const Pattern& pattern);
bool readFillAttributes (const juce::ValueTree& sequencer, Pattern& pattern);

// Fill-every bars by the "fill_every" option index, and back.
int fillEveryBarsForIndex (int index);
int fillEveryIndexForBars (int bars);
