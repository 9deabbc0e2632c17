#pragma once

#include "engine/Filters.h"
#include "engine/Noise.h"
#include "engine/PulseShaper.h"
#include "engine/Resonator.h"

#include <cstdint>

struct SnareVoice
{
    double sampleRate;
    double toneFrequency1, toneFrequency2;
    double toneQ1, toneQ2;
    double toneGain1, toneGain2;
    double mix1, mix2;
    double intensity;
    double noiseLevel;
    double noiseDecay;
    Resonator resonator1, resonator2;
    PulseShaper pulseShaper;
    ButterworthSection noiseHighPass, outputHighPass;
    NoiseState noise;
    int32_t pulseSamples;
    int32_t silentSamples;
    bool active;
};

void snareInit (SnareVoice& v, double engineRate);

// Unit values are raw parameter values / 127 clamped to 0..1; tune is in semitones.
void snareTrigger (SnareVoice& v, float tune, double decay, double snappy, float intensity);

float snareRender (SnareVoice& v);

// Back to silence; also part of the set-up.
void snareReset (SnareVoice& v);
