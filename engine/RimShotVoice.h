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

// Set-up in engineInit: the fixed peaking equaliser and the noise seeds.
void rimShotSetUp (RimShotVoice& v, double engineRate);

// Starts the rim shot: oscillators from frequency, envelope decay in seconds, filter corners in Hz.
void rimShotInit (RimShotVoice& v, double frequency, float decayTime, double highPassCorner, double lowPassCorner);

float rimShotRender (RimShotVoice& v);
