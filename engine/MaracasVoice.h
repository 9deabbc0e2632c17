#pragma once

#include "engine/Noise.h"

#include <cstdint>

struct MaracasVoice
{
    double sampleRate;
    double level;
    double attackCoef;
    double decayCoef;
    double target;
    bool attacking;
    bool active;
    int32_t silentSamples;
    double highPass1Coef, highPass1Input, highPass1State;
    double highPass2Coef, highPass2Input, highPass2State;
    NoiseState noise;
};

void maracasInit (MaracasVoice& v, double engineRate);

// Sets both high-passes for the tune ratio and clears their states.
void maracasSetFilters (MaracasVoice& v, double tuneRatio);

// tune in semitones, decay in seconds, attack the raw value / 127 clamped to 0..1.
void maracasTrigger (MaracasVoice& v, float tune, float decay, float attack, float intensity);

float maracasRender (MaracasVoice& v);
