/*
 * Builds a cowbell from two oscillators of a shared metal bank, which the caller must retune and
 * step, since the voice only reads their phases. The squares made from them take two paths, a
 * band-pass for the body and two high-passes in series for the edge. Their sum is scaled by a
 * two-part envelope, bent by an asymmetric curve and high-passed once more.
 */
#include "engine/CowbellVoice.h"

#include "engine/Filters.h"
#include "engine/VoiceCommon.h"

#include <cmath>

namespace
{
constexpr int32_t silenceLimit = 400;
constexpr double bandPassFrequency = 812.0;
constexpr double bandPassQ = 5.5;
constexpr double dutyCycle = 0.4798;  // the bank's pulse width
// At intensity 1 and the default decay the envelope gets here after about 0.8 s.
constexpr double idleEnvelope = 1e-4; // below this the envelope no longer keeps the voice alive
} // namespace

void cowbellInit (CowbellVoice& v, double engineRate, MetalBank* bank)
{
    v.sampleRate = engineRate;
    v.bank = bank;
    setResonatorCoeffs (v.bandPass, bandPassFrequency, bandPassQ, engineRate);
    v.highPass200Coef = onePoleCoef (200.0, engineRate);
    v.highPassACoef = onePoleCoef (1400.0, engineRate);
    v.highPassBCoef = onePoleCoef (1400.0, engineRate);
    v.attackLevel = v.bodyLevel = 0.0;
    v.attackDecay = v.bodyDecay = 1.0;
    // Matches the untransposed band-pass set above, so a first hit at factor 1 needs no new
    // coefficients.
    v.tunedFor = 1.0;
    v.active = false;
}

void cowbellTrigger (CowbellVoice& v, float tune, float decay, float intensity)
{
    const double sr = v.sampleRate;
    const double t = tune < 0.25f ? 0.25 : (tune < 4.0f ? (double) tune : 4.0);
    if (t != v.tunedFor)
    {
        setResonatorCoeffs (v.bandPass, bandPassFrequency * t, bandPassQ, sr);
        v.tunedFor = t;
    }

    // The strike splits 77 to 23 between a 15 ms attack and the longer body. Intensity 1 starts
    // them at 0.09625 and 0.02875, 0.125 in all; a new hit replaces the old levels instead of
    // adding to them.
    v.attackLevel = (double) intensity * 0.125 * 0.77;
    v.bodyLevel = (double) intensity * 0.125 * 0.23;
    v.attackDecay = std::exp (-1.0 / (0.015 * sr));
    // The default decay of about 0.43 s gives the body a 0.14 s time constant.
    const double d = decay > 0.05f ? (double) decay : 0.05;
    v.bodyDecay = std::exp (-1.0 / (d / 0.43 * 0.14 * sr));

    v.active = true;
    v.silentSamples = 0;
}

float cowbellRender (CowbellVoice& v, const MetalBank& bank)
{
    return cowbellRender (v, bank.phase[4], bank.phase[5]);
}

float cowbellRender (CowbellVoice& v, double phase4, double phase5)
{
    // Plain squares from two of the bank's oscillators, without band-limiting.
    const double u4 = phase4 < dutyCycle ? 2.5 : -2.5;
    const double u5 = phase5 < dutyCycle ? 2.5 : -2.5;
    // The mean of the two squares is -2.5, 0 or 2.5.
    const double u = (u4 + u5) * 0.5;

    const double body = resonatorStep (v.bandPass, u);

    const double envelope = v.attackLevel + v.bodyLevel;
    v.attackLevel = v.attackLevel * v.attackDecay;
    v.bodyLevel = v.bodyLevel * v.bodyDecay;

    const double ha = onePoleHighPass (v.highPassAState, v.highPassAInput, v.highPassACoef, u);
    const double hb = onePoleHighPass (v.highPassBState, v.highPassBInput, v.highPassBCoef, ha);

    // An asymmetric curve that adds even harmonics.
    const double s = (0.55 * hb + body) * envelope;
    // An s of 0.1 becomes 0.228 but -0.1 becomes -0.152. The squared term also adds an offset,
    // which the 200 Hz high-pass below takes out.
    const double shaped = 1.9 * (s + 2.0 * s * s);

    const float sample = (float) onePoleHighPass (v.highPass200State, v.highPass200Input, v.highPass200Coef, shaped);
    // The quiet test stands first so that its count is updated on every sample, even while the
    // envelope is still open.
    if (quietLongerThan (v.silentSamples, sample, silenceLimit) && envelope < idleEnvelope)
        v.active = false;
    return sample;
}
