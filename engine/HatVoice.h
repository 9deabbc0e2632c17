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
};
