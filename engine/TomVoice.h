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

// Q of the tom and conga resonators, 0.5 sqrt(22000 / 47).
extern const double tomResonatorQ;

// member: 0..5 for lt, mt, ht, lc, mc, hc.
void tomInit (TomVoice& v, double engineRate, int32_t member);

// tune in semitones, decay in seconds.
void tomTrigger (TomVoice& v, int32_t member, float tune, float decay, float intensity);

float tomRender (TomVoice& v);
