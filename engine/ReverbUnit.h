#pragma once

#include "engine/Filters.h"

#include <cstdint>

// Sized for the right unit, whose lines are 23 samples longer.
constexpr int reverbCombCapacity = 1379;
constexpr int reverbAllpassCapacity = 579;

// Four damped feedback combs and two all-passes; one unit per output channel.
struct ReverbUnit
{
    float decay;        // comb feedback
    float tone;
    float highPassFreq; // Hz
    float level;
    DirectFormSection inputHighPass;
    int32_t spread;     // added to every line length: 0 left, 23 right
    float combBuffer[4][reverbCombCapacity];
    int32_t combIndex[4];
    float combDamp[4];
    float allpassBuffer[2][reverbAllpassCapacity];
    int32_t allpassIndex[2];
    int32_t silent;
    int32_t silentSamples;
};
