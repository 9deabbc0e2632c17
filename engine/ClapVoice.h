/*
 * State and entry points of a clap made from enveloped noise: clapInit comes first, clapTrigger
 * starts a hit and clapRender returns one sample per call.
 */
#pragma once

#include "engine/Filters.h"
#include "engine/Noise.h"
#include "engine/Resonator.h"

#include <cstdint>

struct ClapVoice
{
    double sampleRate;
    double burstLevel, burstDecay;
    // tailTarget also tells the phase: above zero the tail climbs, at zero it decays.
    double tailLevel, tailDecay, tailTarget, tailAttack;
    double roomLevel, roomDecay;
    int32_t burstSpacing;
    int32_t burstsStarted;
    int32_t sampleCount;
    int32_t tailStart;
    bool active;
    int32_t silentSamples;
    Resonator bandPass;
    ButterworthSection outputHighPass;
    NoiseState noise;
};

void clapInit (ClapVoice& v, double engineRate);

// Tunes the band-pass; keeps its states.
void clapFilterInit (ClapVoice& v, double tuneRatio);

// tune in semitones, decay in seconds.
void clapTrigger (ClapVoice& v, float tune, float decay);

float clapRender (ClapVoice& v);
