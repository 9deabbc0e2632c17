/*
 * Makes a short burst of white noise per trigger, thinned by two high-passes in series.
 * maracasInit seeds the noise and stores the rate that the later coefficients depend on.
 * maracasTrigger retunes the filters and arms a rise to target followed by an exponential fall;
 * maracasRender steps both and clears active after a long enough quiet stretch.
 */
#include "engine/MaracasVoice.h"

#include "engine/Filters.h"
#include "engine/VoiceCommon.h"

#include <cmath>

namespace
{
constexpr int32_t silenceLimit = 300;

// The default attack (raw 32, as 32/127 in single precision) gives the 1.2 ms time constant.
constexpr double defaultAttack = 0.25196850299835205;
constexpr double defaultAttackTime = 0.0012;
constexpr double shortestAttackTime = 0.0002;
} // namespace

void maracasInit (MaracasVoice& v, double engineRate)
{
    v.sampleRate = engineRate;
    noiseSeed (v.noise, 0xCA9565BCu, 0x38E8DB09u, 0xEC12C7D4u);
    maracasSetFilters (v, 1.0);
    v.active = false;
    v.silentSamples = 0;
}

void maracasSetFilters (MaracasVoice& v, double tuneRatio)
{
    // At the top ratio of 4 the corners would be 25200 and 18400 Hz, so the caps below hold them
    // at 15000 and 12000.
    const double r = tuneRatio < 0.25 ? 0.25 : (tuneRatio < 4.0 ? tuneRatio : 4.0);
    const double f1 = 6300.0 * r;
    const double f2 = 4600.0 * r;
    v.highPass1Coef = onePoleCoef (f1 < 15000.0 ? f1 : 15000.0, v.sampleRate);
    v.highPass2Coef = onePoleCoef (f2 < 12000.0 ? f2 : 12000.0, v.sampleRate);
    v.highPass1Input = v.highPass1State = 0.0;
    v.highPass2Input = v.highPass2State = 0.0;
}

void maracasTrigger (MaracasVoice& v, float tune, float decay, float attack, float intensity)
{
    const double sr = v.sampleRate;
    maracasSetFilters (v, std::pow (2.0f, tune / 12.0f));

    const double d = decay > 0.008f ? (double) decay : 0.008;
    v.level = 0.0;
    const double relative = (double) attack / defaultAttack;
    // The attack time grows with the square of the control: 0.5 gives about 4.7 ms, and 0 falls
    // back to shortestAttackTime.
    const double j = defaultAttackTime * relative * relative;
    v.attackCoef = std::exp (-1.0 / ((shortestAttackTime > j ? shortestAttackTime : j) * sr));
    v.decayCoef = std::exp (-1.0 / (0.85 * d / std::log (100.0) * sr)); // -40 dB in 0.85 d
    v.target = (double) intensity * 0.125;
    v.attacking = true;
    v.active = true;
    v.silentSamples = 0;
}

float maracasRender (MaracasVoice& v)
{
    if (v.attacking)
    {
        v.level = v.target + (v.level - v.target) * v.attackCoef;
        // The rise only approaches its target, so 99 % counts as arrival and starts the decay.
        if (v.level > 0.99 * v.target)
            v.attacking = false;
    }
    else
    {
        v.level = v.level * v.decayCoef;
    }

    const float n = nextNoise (v.noise);
    const double h1 = onePoleHighPass (v.highPass1State, v.highPass1Input, v.highPass1Coef, (double) n);
    const double h2 = onePoleHighPass (v.highPass2State, v.highPass2Input, v.highPass2Coef, h1);
    const float sample = (float) (h2 * v.level * 1.9);

    if (quietLongerThan (v.silentSamples, sample, silenceLimit))
        v.active = false;
    return sample;
}
