#pragma once

#include "engine/Filters.h"
#include "engine/MetalBank.h"

#include <cstdint>

struct HatClosedEnvelope
{
    double sampleRate;
    double level;
    double target;
    double attackCoef;
    double decayCoef;
};

struct HatOpenEnvelope
{
    double level;
    double step;
    double target;
    double attackCoef;
    int32_t holdSamples;
    bool openMode;
};

// The closed and the open hi-hat.
struct HatVoice
{
    double sampleRate;
    int32_t isOpen;
    MetalBank* bank;
    double highPass200Coef, highPass200Input, highPass200State;
    Biquad highPass1;
    Biquad highPass2;
    HatClosedEnvelope closedEnvelope;
    double lastInput;      // previous bank sample
    double lastDifference; // previous first difference
    double lowPassCoef;
    double lowPassState[5]; // 1 stage for the closed hat, 5 for the open hat
    HatOpenEnvelope openEnvelope;
    double outputGain;
    bool active;
    int32_t silentSamples;
    // Set by a choke and cleared by the hat's own trigger: the choke's fade must run to
    // silence even when a mute change arrives meanwhile.
    bool chokeFading;
};

void hatInit (HatVoice& v, double sampleRate, MetalBank* bank, int32_t isOpen);

// decay in seconds; level 4 gives the hats' peak. The caller retunes the bank.
void hatTrigger (HatVoice& v, float decay, float level);

// bankSample: the bank's output of this sample.
float hatRender (HatVoice& v, double bankSample);
