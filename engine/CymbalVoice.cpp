/*
 * Shapes one input signal into a cymbal. Two RC filters with saturation split it: the first feeds
 * two tuned bells and the low branch, the second feeds the high branch with its three bands. Three
 * envelopes, main, body and sizzle, pass through the amplifier curve and weight these parts in a
 * single mix, which is then high-passed twice. Init must come first, and each trigger restarts the
 * envelopes while the filters keep their memories.
 */
#include "engine/CymbalVoice.h"

#include "engine/Saturation.h"
#include "engine/VoiceCommon.h"

#include <cmath>

namespace
{
constexpr int32_t silenceLimit = 400;
constexpr double envelopePeak = 4.0;
constexpr double bellDetune = 1.0055; // the triggered bells sit 0.55 % below their set-up pitch

// The voice stays alive until every envelope is below these (half the amplifier's threshold
// for the main level, the threshold itself for the others).
constexpr double mainIdleLevel = 0.29495;
constexpr double decayIdleLevel = 0.5899;
} // namespace

void cymbalInit (CymbalVoice& v, double sampleRate, MetalBank* bank)
{
    const double sr = sampleRate;
    v.sampleRate = sr;
    v.bank = bank;

    rcFilterInit (v.inputFilter1, 870.0, 56000.0, 82000.0, 7.96e-9, 7.96e-9, 3.86e-9, sr);
    rcFilterInit (v.inputFilter2, 1393.0, 56000.0, 82000.0, 3.3e-9, 3.3e-9, 1e-9, sr);

    setResonatorCoeffs (v.bell1, 2944.0, 75.0, sr);
    setResonatorCoeffs (v.bell2, 3265.0, 32.0, sr);
    setResonatorCoeffs (v.band7150, 7150.0, 2.6, sr);

    setHighPassGainCoeffs (v.highPass7300, 7300.0, 1.1, 1.0, sr);
    setHighPassGainCoeffs (v.highPass13500, 13500.0, 1.2, 1.0, sr);
    setHighPassGainCoeffs (v.highPass1500, 1500.0, 0.8, 1.0, sr);

    v.highPass5000Coef = onePoleCoef (5000.0, sr);
    v.highPass2000Coef = onePoleCoef (2000.0, sr);
    v.highPass200Coef = onePoleCoef (200.0, sr);
    v.highPass5000Input = v.highPass5000State = 0.0;
    v.highPass2000Input = v.highPass2000State = 0.0;
    v.highPass200Input = v.highPass200State = 0.0;

    v.lowPass9200Coef = onePoleCoef (9200.0, sr);
    v.lowPass4300Coef = onePoleCoef (4300.0, sr);
    v.lowPass8500Coef = onePoleCoef (8500.0, sr);
    v.lowPass14000Coef = onePoleCoef (14000.0, sr);
    // Each of these low-passes runs as two equal stages in series, hence two states.
    for (int i = 0; i < 2; ++i)
        v.lowPass9200State[i] = v.lowPass4300State[i] = v.lowPass8500State[i] = 0.0;
    v.lowPass14000State = 0.0;

    // With the levels and the target at 0, a render before the first trigger keeps every envelope
    // at 0.
    v.bodyDecay = v.sizzleDecay = v.mainStep = 1.0;
    v.mainLevel = v.bodyLevel = v.sizzleLevel = 0.0;
    v.mainTarget = v.mainAttack = 0.0;
    v.active = false;
    v.silentSamples = 0;
}

// Tune moves the two bells and nothing else here; the fixed bands stay put. Factor 1 puts the
// first bell at about 2927.9 Hz.
void cymbalTrigger (CymbalVoice& v, float tune, float decay)
{
    const double sr = v.sampleRate;
    const double t = tune < 0.25f ? 0.25 : (tune < 4.0f ? (double) tune : 4.0);
    setResonatorCoeffs (v.bell1, t * 2944.0 / bellDetune, 75.0, sr);
    setResonatorCoeffs (v.bell2, t * 3265.0 / bellDetune, 32.0, sr);

    // The floor of 0.1 s also keeps the division for mainStep away from zero.
    const double d = decay > 0.1f ? (double) decay : 0.1;

    // The main level climbs from where it is, then falls linearly from 4 to 0 in d seconds.
    v.mainTarget = envelopePeak;
    v.mainAttack = 1.0 - std::exp (-1.0 / (0.07 * sr));
    // A decay of 2 s at 48 kHz gives a step of 4 / 96000, about 0.0000417 per sample. The decay
    // setting reaches the main level alone; body and sizzle keep their 0.22 s and 0.21 s.
    v.mainStep = envelopePeak / (d * sr);
    v.bodyLevel = envelopePeak;
    v.bodyDecay = std::exp (-1.0 / (0.22 * sr));
    v.sizzleLevel = envelopePeak;
    v.sizzleDecay = std::exp (-1.0 / (0.21 * sr));
    v.lowPass9200Coef = onePoleCoef (9200.0, sr);
    v.active = true;
    v.silentSamples = 0;
}

float cymbalRender (CymbalVoice& v, double m)
{
    // The two input stages saturate side by side, in two lanes.
    const DoublePair saturated = saturate<14> (DoublePair::of (rcFilterStep (v.inputFilter1, m), rcFilterStep (v.inputFilter2, m)));
    const double e = saturated.first();
    const double h = saturated.second();

    // A target above 0 marks the rise. It ends at 99 % of the target, 3.96, because the
    // exponential climb never quite arrives; from 0 that takes about 4.6 time constants, 0.32 s.
    // Clearing the target then starts the linear fall.
    if (v.mainTarget > 0.0)
    {
        v.mainLevel = v.mainLevel + (v.mainTarget - v.mainLevel) * v.mainAttack;
        if (v.mainLevel > 0.99 * v.mainTarget)
            v.mainTarget = 0.0;
    }
    else
    {
        v.mainLevel -= v.mainStep;
        // Without this stop the linear fall would carry on below zero.
        if (v.mainLevel < 0.0)
            v.mainLevel = 0.0;
    }
    v.bodyLevel = v.bodyLevel * v.bodyDecay;
    v.sizzleLevel = v.sizzleLevel * v.sizzleDecay;
    const double w = vcaCurve (v.mainLevel);
    const double a = vcaCurve (v.bodyLevel);
    const double b = vcaCurve (v.sizzleLevel);

    const double d1 = resonatorStep (v.bell1, e);
    const double g1 = resonatorStep (v.bell2, e);

    // High branch.
    const double k = onePoleHighPass (v.highPass5000State, v.highPass5000Input, v.highPass5000Coef, h);
    // All three high bands start from this signal, so it is filtered once and shared.
    const double mid = biquadStep (v.highPass7300, k);
    double r = resonatorStep (v.band7150, mid);
    r = onePoleLowPass (v.lowPass9200State[0], v.lowPass9200Coef, r);
    r = onePoleLowPass (v.lowPass9200State[1], v.lowPass9200Coef, r);
    double s = onePoleLowPass (v.lowPass8500State[0], v.lowPass8500Coef, mid);
    s = onePoleLowPass (v.lowPass8500State[1], v.lowPass8500Coef, s);
    double z = biquadStep (v.highPass13500, mid);
    z = onePoleLowPass (v.lowPass14000State, v.lowPass14000Coef, z);

    // Low branch.
    double t = onePoleHighPass (v.highPass2000State, v.highPass2000Input, v.highPass2000Coef, e);
    t = onePoleLowPass (v.lowPass4300State[0], v.lowPass4300Coef, t);
    t = onePoleLowPass (v.lowPass4300State[1], v.lowPass4300Coef, t);

    // The main gain w carries the bells, the 8.5 kHz band and a trace of the top band, body
    // carries the 7150 Hz band and the low branch, and sizzle most of the top band. As body and
    // sizzle fade within about half a second, the bells and the 8.5 kHz band make up most of the
    // long tail.
    double x = 0.74 * (0.065 * w * s + a * r + 0.042 * w * (1.4 * d1 + g1) + 0.58 * (0.005 * w + b) * z + 0.016 * a * t);
    x = biquadStep (v.highPass1500, x);
    const float sample = (float) onePoleHighPass (v.highPass200State, v.highPass200Input, v.highPass200Coef, x);

    // Quiet alone is not enough, as an envelope may still be open while the input is briefly
    // silent. The quiet test comes first so that its count runs on every sample.
    if (quietLongerThan (v.silentSamples, sample, silenceLimit) && v.mainLevel < mainIdleLevel
        && v.bodyLevel < decayIdleLevel && v.sizzleLevel < decayIdleLevel)
        v.active = false;
    return sample;
}
