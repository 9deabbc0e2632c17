#pragma once

#include "engine/Noise.h"
#include "engine/PulseShaper.h"
#include "engine/Resonator.h"

#include <cstdint>

constexpr int32_t tomVoiceCount = 6;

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

// The six toms in lane order, so that they run in step, two to an SSE2 register: each
// field holds one value per tom. The steady arithmetic runs on pairs of lanes; what differs
// from tom to tom (the trigger pulse, the noise, the retune, the end of a voice) runs per
// lane. A render call loads it from the records and stores it back; during the call the
// lanes hold the toms' state.
struct TomLanes
{
    alignas (16) double clickLowPass[tomVoiceCount];
    alignas (16) double clickRate[tomVoiceCount];  // 1 - the click low-pass coefficient
    alignas (16) double clickWeight[tomVoiceCount]; // 0.8 for a conga, 1 for a tom
    alignas (16) double pitchEnvelope[tomVoiceCount];
    alignas (16) double pitchEnvelopeCoef[tomVoiceCount];
    alignas (16) double feedback[tomVoiceCount];
    alignas (16) double b0[tomVoiceCount];
    alignas (16) double a1[tomVoiceCount];
    alignas (16) double a2[tomVoiceCount];
    alignas (16) double s1[tomVoiceCount];
    alignas (16) double s2[tomVoiceCount];
    alignas (16) double outputGain[tomVoiceCount];
    alignas (16) double lastOutput[tomVoiceCount];
    alignas (16) double dcState[tomVoiceCount];
    TomVoice voice[tomVoiceCount]; // everything else, kept per lane
};

void tomLanesLoad (TomLanes& lanes, const TomVoice* toms);
void tomLanesStore (const TomLanes& lanes, TomVoice* toms);

// One sample of the toms whose bit is set in sounding (bit i for lane i); lane i's raw
// sample goes to samples[i]. Each lane gives exactly what tomRender gives its tom.
void tomLanesRender (TomLanes& lanes, int32_t sounding, float* samples);

inline bool tomLaneActive (const TomLanes& lanes, int32_t lane)
{
    return lanes.voice[lane].active;
}
