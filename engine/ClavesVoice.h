/*
 * State and entry points of a claves voice built on a resonator with feedback: clavesInit first,
 * clavesTrigger for a hit, clavesRender for each sample.
 */
#pragma once

#include "engine/PulseShaper.h"
#include "engine/Resonator.h"

#include <cstdint>

struct ClavesVoice
{
    double sampleRate;
    double feedback;
    // Fed back into the resonator on the next sample.
    double lastOutput;
    double intensity;
    int32_t pulseSamples;
    bool active;
    int32_t silentSamples;
    PulseShaper pulseShaper;
    Resonator resonator;
};

void clavesInit (ClavesVoice& v, double engineRate);

// tune in semitones; decay is the raw value / 127 clamped to 0..1.
void clavesTrigger (ClavesVoice& v, float tune, double decay, float intensity);

float clavesRender (ClavesVoice& v);
