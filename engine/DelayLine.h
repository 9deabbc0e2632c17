#pragma once

#include "engine/Filters.h"

#include <cstdint>

// Two seconds at 44.1 kHz.
constexpr int delayRingLength = 88200;

struct DelayLine
{
    float feedback;
    float tone;
    float highPassFreq; // Hz
    float level;
    float timeMs;       // target delay time
    float tempo;        // in the first line only: the tempo the time is synced to
    DirectFormSection inputHighPass;
    float ring[delayRingLength];
    int32_t writeIndex;
    float smoothedDelay; // current delay in samples, gliding toward the target
    float feedbackState;
    int32_t silent;
    int32_t silentSamples;
};
