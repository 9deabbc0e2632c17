#pragma once

#include "engine/PulseShaper.h"
#include "engine/Resonator.h"

#include <cstdint>

struct ClavesVoice
{
    double sampleRate;
    double feedback;
    double lastOutput;
    double intensity;
    int32_t pulseSamples;
    bool active;
    int32_t silentSamples;
    PulseShaper pulseShaper;
    Resonator resonator;
};
