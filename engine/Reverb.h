#pragma once

#include "engine/ReverbUnit.h"

#include <cstdint>

// Line lengths of the left unit; the right unit adds its spread to each.
constexpr int32_t reverbCombLengths[4] = { 1116, 1188, 1277, 1356 };
constexpr int32_t reverbAllpassLengths[2] = { 556, 441 };
constexpr int32_t reverbRightSpread = 23; // decorrelates the two channels

// Empties the lines and puts the unit in silent mode; highPassFreq must be set.
void reverbInit (ReverbUnit& r, float sampleRate, int32_t spread);

float reverbProcess (ReverbUnit& r, float x);

// count samples of reverbProcess at once: out[n] is the unit's answer to in[n].
void reverbRender (ReverbUnit& r, const float* in, float* out, int32_t count);

// True when the unit rests: silent, with a settled high-pass and damping, and a stable loop.
// Then count calls of reverbProcess with a zero input only move its positions on, which
// reverbSkip does at once.
bool reverbResting (const ReverbUnit& r);
void reverbSkip (ReverbUnit& r, int32_t count);
