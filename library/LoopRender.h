#pragma once

#include "processor/Kq8.h"

#include <juce_audio_basics/juce_audio_basics.h>
#include <juce_audio_processors/juce_audio_processors.h>

#include <atomic>

// Plays a render clone offline for a whole number of 4/4 bars, then lets it ring out with its
// sequencer stopped, folding everything after the loop's end back onto its start so that the
// loop repeats as if the pattern kept running. The clone's latency is skipped, and its
// sequencer stops after exactly the loop's frames, so no next round starts in the latency.
//
// Runs on the render thread; the clone is used by nothing else meanwhile and is never reused.
// Gives a 2-channel buffer of llround(bars * 240 / bpm * sampleRate) frames, or an empty buffer
// when that length is not 1 frame to ten minutes, memory runs out or abort was set (read after
// every block of 512 frames; the clone is then left unreleased for its owner to destroy).
juce::AudioBuffer<float> renderLoop (kestrune::Kq8& processor, juce::AudioProcessor& clone, double sampleRate,
                                     double bpm, int bars, std::atomic<bool>* abort);

// The loop as a RIFF WAVE file of 32-bit float samples at the given rate, with the buffer's
// channels; an empty block when the buffer holds no samples or the writer fails.
juce::MemoryBlock encodeWav (const juce::AudioBuffer<float>& loop, double sampleRate);
