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

void cowbellInit (CowbellVoice& v, double engineRate, MetalBank* bank);

// The caller retunes the bank first; tune is the factor, decay in seconds.
void cowbellTrigger (CowbellVoice& v, float tune, float decay, float intensity);

// Reads the bank's oscillators 4 and 5 as they stand after this sample's bank step.
float cowbellRender (CowbellVoice& v, const MetalBank& bank);

// The same from those two phases, for a render that steps the bank ahead of the voices.
float cowbellRender (CowbellVoice& v, double phase4, double phase5);
