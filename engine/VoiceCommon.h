#pragma once

// Conventions the voice models share: the trigger pulse, silence detection and the
// runaway guard.

#include <cmath>
#include <cstdint>

// A finished sample of at most this magnitude counts as quiet.
constexpr double silenceThreshold = 3.2e-5;

// A finished sample not strictly inside +-this (or NaN) means the model ran away.
constexpr double runawayLimit = 50.0;

// Below this engine rate the pulse shapers and the bass and snare drums run as if at 44100,
// so that their coefficients stay meaningful.
constexpr double lowestModelRate = 8000.0;

inline double substituteLowRate (double sampleRate)
{
    return sampleRate < lowestModelRate ? 44100.0 : sampleRate;
}

// The trigger pulse lasts 1 ms, truncated to whole samples.
inline int32_t triggerPulseLength (double sampleRate)
{
    return (int32_t) (sampleRate * 0.001);
}

inline double nextPulse (int32_t& pulseSamples, double intensity)
{
    if (pulseSamples > 0)
    {
        --pulseSamples;
        return intensity;
    }
    return 0.0;
}

// Counts consecutive quiet samples; true once the run is longer than limit. The quiet
// sample itself is still output by the caller.
inline bool quietLongerThan (int32_t& silentSamples, float sample, int32_t limit)
{
    if (std::fabs ((double) sample) > silenceThreshold)
    {
        silentSamples = 0;
        return false;
    }
    return ++silentSamples > limit;
}

inline bool withinRunawayLimit (double x)
{
    return x > -runawayLimit && x < runawayLimit; // false for NaN too
}

// A raw parameter value 0..127 as 0..1.
inline double rawToUnit (int32_t raw)
{
    const double r = (double) raw / 127.0;
    return r < 0.0 ? 0.0 : (r > 1.0 ? 1.0 : r);
}
