#pragma once

#include "engine/PulseShaper.h"
#include "engine/Resonator.h"

#include <cstdint>

struct BassDrumVoice
{
    double sampleRate;
    double frequency;     // resonance, 20..400 Hz
    double decayFeedback; // share of the saturated output fed back into the resonator
    double driveGain;     // gain of the trigger pulse into the resonator
    double outputGain;    // compensates driveGain
    double attack;        // 0..1, depth of the pitch sweep and of the click
    double pitchEnvelope;
    double pitchEnvelopeCoef;
    double intensity;
    Resonator resonator;
    PulseShaper pulseShaper;
    double lastOutput;
    double toneCoef;
    double toneState;
    double dcState;
    double amplitudeFollower;
    int32_t pulseSamples;
    int32_t retuneCountdown;
    int32_t silentSamples;
    bool active;
};

// Set-up in engineInit.
void bassDrumInit (BassDrumVoice& v, double engineRate);

// Unit values are raw parameter values / 127 clamped to 0..1; tune is in semitones.
void bassDrumTrigger (BassDrumVoice& v, float tune, double decay, double attack, double tone, float intensity);

float bassDrumRender (BassDrumVoice& v);

// Back to silence after a runaway.
void bassDrumReset (BassDrumVoice& v);
