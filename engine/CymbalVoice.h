/*
 * State and entry points of a cymbal that filters a metal bank's output into bands and mixes them
 * under three envelopes. cymbalInit must come first, cymbalTrigger starts a hit and cymbalRender
 * turns one bank sample into one output sample.
 */
#pragma once

#include "engine/Filters.h"
#include "engine/MetalBank.h"
#include "engine/Resonator.h"

#include <cstdint>

struct CymbalVoice
{
    double sampleRate;
    MetalBank* bank;
    RcFilter3 inputFilter1, inputFilter2;
    Resonator bell1, bell2;
    Biquad highPass13500, highPass7300, highPass1500;
    double highPass5000Coef, highPass5000Input, highPass5000State;
    double highPass2000Coef, highPass2000Input, highPass2000State;
    double highPass200Coef, highPass200Input, highPass200State;
    Resonator band7150;
    // Each pair of states serves two passes of the same low-pass in series.
    double lowPass9200Coef, lowPass9200State[2];
    double lowPass4300Coef, lowPass4300State[2];
    double lowPass8500Coef, lowPass8500State[2];
    double lowPass14000Coef, lowPass14000State;
    double mainLevel, bodyLevel, sizzleLevel;
    // mainTarget also marks the phase: above zero the main level climbs, at zero it falls by
    // mainStep.
    double mainTarget, mainStep, bodyDecay, sizzleDecay, mainAttack;
    bool active;
    int32_t silentSamples;
};

void cymbalInit (CymbalVoice& v, double sampleRate, MetalBank* bank);

// The caller retunes the bank first; tune is the factor, decay in seconds.
void cymbalTrigger (CymbalVoice& v, float tune, float decay);

// bankSample: the bank's output of this sample.
float cymbalRender (CymbalVoice& v, double bankSample);
