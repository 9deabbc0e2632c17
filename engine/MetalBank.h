#pragma once

#include "engine/Noise.h"

#include <cstdint>

// Six detuned pulse oscillators that the cowbell, the hi-hats and the cymbal share.
// It steps exactly once per engine sample, whether heard or not.
struct MetalBank
{
    double sampleRate;
    double tune;         // factor last applied, 0.25..4
    double phase[6];     // cycles
    double increment[6]; // nominal phase step per sample
    double drift[6];     // slow random frequency deviation
    double jitter[6];    // per-cycle random frequency factor
    int32_t driftCountdown;
    NoiseState noise;
};

constexpr int metalOscillatorCount = 6;
extern const double metalBaseFrequencies[metalOscillatorCount];

void metalInit (MetalBank& bank, double sampleRate);
void metalSetTune (MetalBank& bank, double factor);

// One step with output.
double metalRender (MetalBank& bank);

// The same state changes as metalRender, drawing the same noise, without the output.
void metalAdvance (MetalBank& bank);

// count steps at once, exactly as many calls of metalRender or metalAdvance: with output
// into out when it is not null, and the phases of oscillators 4 and 5 after each step into
// phase4 and phase5 when they are not null.
void metalStep (MetalBank& bank, int32_t count, double* out, double* phase4, double* phase5);
