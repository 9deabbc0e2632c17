#pragma once

#include "engine/Filters.h"
#include "engine/Noise.h"
#include "engine/SegmentEnvelope.h"

#include <cstdint>

struct RimShotVoice
{
    bool active;
    int32_t silentSamples;
    double sampleRate;
    double triangleFrequency;
    double pulseFrequency;
    SegmentEnvelope envelope;
    float previousControl; // envelope value at the last control step
    float nextControl;     // envelope value at the coming control step
    int32_t controlCounter; // samples since the last control step, 0..64
    double trianglePhase;  // -1 <= phase < 3
    double pulsePhase;     // cycles
    DirectFormSection peakEq;
    ButterworthSection highPass;
    ButterworthSection lowPass;
    NoiseState noise;
};
