#pragma once

#include "engine/Noise.h"
#include "engine/PulseShaper.h"
#include "engine/Resonator.h"

#include <cstdint>

// One model for the three toms and the three congas.
struct TomVoice
{
    double sampleRate;
    int32_t isConga;
    double frequency;
    double feedback;
    double intensity;
    double outputGain;
    double pitchEnvelope;
    double pitchEnvelopeCoef;
    double noiseLevel;
    double noiseDecay;
    double noiseLowPassCoef;
    double noiseLowPass;
    double clickLowPassCoef;
    double clickLowPass;
    double lastOutput;
    double dcState;
    int32_t pulseSamples;
    int32_t retuneCountdown;
    bool active;
    int32_t silentSamples;
    PulseShaper pulseShaper;
    Resonator resonator;
    NoiseState noise;
};
