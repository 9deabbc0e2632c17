/*
 * Tallies a processor's listener callbacks in plain ints that a test reads afterwards; an instance
 * counts only between addListener and removeListener, and the counts are never reset.
 */
#pragma once

#include <juce_audio_processors/juce_audio_processors.h>

// Counts the parameter changes and gestures a host would see.
struct GestureCounter : juce::AudioProcessorListener
{
    void audioProcessorParameterChanged (juce::AudioProcessor*, int, float) override { ++changes; }
    void audioProcessorChanged (juce::AudioProcessor*, const ChangeDetails&) override {}
    void audioProcessorParameterChangeGestureBegin (juce::AudioProcessor*, int) override { ++begins; }
    void audioProcessorParameterChangeGestureEnd (juce::AudioProcessor*, int) override { ++ends; }
    int changes = 0, begins = 0, ends = 0;
};
