#pragma once

#include "engine/DelayLine.h"

#include <cstdint>

// The delay time in beats of each "dly_time" option.
constexpr int32_t delayTimeOptionCount = 16;
extern const float delayDivisions[delayTimeOptionCount];

// Empties the line and puts it in silent mode; highPassFreq must be set.
void delayInit (DelayLine& d, float sampleRate);

// The mono delay: one line feeding itself.
float delayProcess (DelayLine& d, float x, float sampleRate);

// count samples of delayProcess at once: out[n] is the line's answer to in[n].
void delayRender (DelayLine& d, const float* in, float* out, int32_t count, float sampleRate);

// True when the mono line rests: silent, with a settled high-pass. Then count calls of
// delayProcess with a zero input only glide its time and move its position on, which
// delaySkip does.
bool delayResting (const DelayLine& d);
void delaySkip (DelayLine& d, int32_t count, float sampleRate);

// Reads the line delay samples behind position w, interpolating linearly.
float delayReadFractional (const DelayLine& d, int32_t w, float delay);

// Two lines feeding each other, so that the echoes alternate between the channels. Only
// the left line's parameters, high-pass, position and time are used.
float pingPongProcess (DelayLine& left, DelayLine& right, float x, float sampleRate, float* rightOutput);

// count samples of pingPongProcess at once.
void pingPongRender (DelayLine& left, DelayLine& right, const float* in, float* outLeft, float* outRight, int32_t count,
                     float sampleRate);

// The delay in samples that the line glides toward. It is never below one sample: a shorter
// read would interpolate toward the slot about to be written, which holds the line's oldest
// sample, two seconds back.
float delayTargetSamples (const DelayLine& d, float sampleRate);
