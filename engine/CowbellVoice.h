#pragma once

#include "engine/MetalBank.h"
#include "engine/Resonator.h"

#include <cstdint>

struct CowbellVoice
{
    double sampleRate;
    double tunedFor; // tune factor the band-pass was computed for
    MetalBank* bank;
    Resonator bandPass;
    double highPass200Coef, highPass200Input, highPass200State;
    double highPassACoef, highPassAInput, highPassAState;
    double highPassBCoef, highPassBInput, highPassBState;
    double attackLevel;
    double bodyLevel;
    double attackDecay;
    double bodyDecay;
    bool active;
    int32_t silentSamples;
};
