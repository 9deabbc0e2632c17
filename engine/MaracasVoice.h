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
