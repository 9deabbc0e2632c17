/*
 * Synthesises the three toms and three congas with one model: a click and a noise burst excite a
 * resonator whose saturated output is fed back to set the ring length. tomInit and tomTrigger work
 * on TomVoice records, while rendering works on TomLanes, so a block runs tomLanesLoad, then
 * tomLanesRender once per sample, then tomLanesStore. Between load and store the lanes own the
 * state, and a trigger written to the records in that time is overwritten by the store. tomRender
 * wraps the same path for a single voice.
 */
#include "engine/TomVoice.h"

#include "engine/Saturation.h"
#include "engine/VoiceCommon.h"

#include <cmath>

// About 10.8. The extern declaration in the header gives this const external linkage; without it
// the name would be local to this file.
const double tomResonatorQ = 0.5 * std::sqrt (22000.0 / 47.0);

namespace
{
constexpr int32_t silenceLimit = 400;
constexpr int32_t retuneInterval = 16; // samples between resonator retunes

struct Member
{
    float baseNote;
    int32_t isConga;
    uint32_t seeds[3];
};

const Member members[tomVoiceCount] = {
    { 42.02f, 0, { 0x4217BF34u, 0xB06A0181u, 0x64901D5Cu } }, // low tom
    { 48.58f, 0, { 0x4217BF34u, 0xB06A0181u, 0x64901D5Cu } }, // mid tom
    { 54.83f, 0, { 0x4217BF34u, 0xB06A0181u, 0x64901D5Cu } }, // hi tom
    { 55.88f, 1, { 0x42170F33u, 0xB06AB186u, 0x6490AD5Bu } }, // low conga
    { 62.49f, 1, { 0x42170F33u, 0xB06AB186u, 0x6490AD5Bu } }, // mid conga
    { 67.55f, 1, { 0x42170F33u, 0xB06AB186u, 0x6490AD5Bu } }, // hi conga
};

const Member& member (int32_t index)
{
    // The unsigned cast lets one comparison catch both ends: -1 becomes 4294967295 and falls back
    // to entry 0, as 6 does.
    return members[(uint32_t) index < (uint32_t) tomVoiceCount ? index : 0];
}
} // namespace

void tomInit (TomVoice& v, double engineRate, int32_t index)
{
    const Member& m = member (index);
    v.sampleRate = engineRate;
    v.isConga = m.isConga;
    noiseSeed (v.noise, m.seeds[0], m.seeds[1], m.seeds[2]);
    // Only the shaper gets the substituted rate; the envelopes, filters and pulse length use the
    // engine rate as given.
    pulseShaperInit (v.pulseShaper, substituteLowRate (engineRate));
    v.active = false;
}

void tomTrigger (TomVoice& v, int32_t index, float tune, float decay, float intensity)
{
    const float f = 440.0f * std::pow (2.0f, (tune + member (index).baseNote - 69.0f) / 12.0f);
    const double quarterRate = 0.25 * v.sampleRate;
    // Kept between 20 Hz and a quarter of the sample rate. The low tom at tune 0 gives 440 *
    // 2^((42.02 - 69) / 12), about 92.6 Hz.
    v.frequency = f < 20.0f ? 20.0 : (quarterRate < (double) f ? quarterRate : (double) f);

    // Feedback that lets the ring fall by 40 dB in the decay time.
    const double d = decay > 0.02 ? (double) decay : 0.02;
    // Feedback g stretches the ring of the bare resonator by 1 / (1 - g). At 92.6 Hz and 0.5 s
    // this gives 1 - 49.8 / 145.5, about 0.66. Below about 0.17 s the result is negative and
    // becomes 0, so the bare resonator sets the shortest ring. The cap of 0.993 keeps the loop
    // gain under one.
    double feedback = 1.0 - std::log (100.0) * tomResonatorQ / (M_PI * v.frequency * d);
    feedback = feedback > 0.0 ? feedback : 0.0;
    v.feedback = feedback < 0.993 ? feedback : 0.993;

    v.intensity = intensity;
    v.pitchEnvelope = 1.0;
    v.pitchEnvelopeCoef = std::exp (-1.0 / (0.045 * v.sampleRate));

    v.noiseLevel = v.isConga ? 0.0 : 1.0; // congas have no noise
    v.noiseDecay = std::exp (-1.0 / (0.012 * v.sampleRate));
    v.noiseLowPassCoef = std::exp (-2.0 * M_PI * 2.0 * v.frequency / v.sampleRate);

    if (v.isConga)
    {
        v.clickLowPassCoef = std::exp (-2.0 * M_PI * 2.0 * v.frequency / v.sampleRate);
        // Higher voices get less gain: 6.7 at 120 Hz becomes about 3.6 at 240 Hz, while a tom only
        // goes from 9.2 to about 7.9.
        v.outputGain = 6.7 * std::pow (120.0 / v.frequency, 0.9);
    }
    else
    {
        v.clickLowPassCoef = std::exp (-2.0 * M_PI * 90.0 / v.sampleRate);
        v.outputGain = 9.2 * std::pow (120.0 / v.frequency, 0.224);
    }

    v.pulseSamples = triggerPulseLength (v.sampleRate);
    // Forces a retune on the first sample, since the new frequency is not turned into resonator
    // coefficients here. The resonator state is not cleared, so a repeated hit adds to what still
    // rings.
    v.retuneCountdown = 0;
    v.active = true;
    v.silentSamples = 0;
}

void tomLanesLoad (TomLanes& lanes, const TomVoice* toms)
{
    for (int32_t i = 0; i < tomVoiceCount; ++i)
    {
        const TomVoice& v = toms[i];
        lanes.voice[i] = v;
        lanes.clickLowPass[i] = v.clickLowPass;
        // The rate and weight are derived for the render loop and have no field to go back to in
        // the store.
        lanes.clickRate[i] = 1.0 - v.clickLowPassCoef;
        lanes.clickWeight[i] = v.isConga ? 0.8 : 1.0;
        lanes.pitchEnvelope[i] = v.pitchEnvelope;
        lanes.pitchEnvelopeCoef[i] = v.pitchEnvelopeCoef;
        lanes.feedback[i] = v.feedback;
        lanes.b0[i] = v.resonator.b0;
        lanes.a1[i] = v.resonator.a1;
        lanes.a2[i] = v.resonator.a2;
        lanes.s1[i] = v.resonator.s1;
        lanes.s2[i] = v.resonator.s2;
        lanes.outputGain[i] = v.outputGain;
        lanes.lastOutput[i] = v.lastOutput;
        lanes.dcState[i] = v.dcState;
    }
}

void tomLanesStore (const TomLanes& lanes, TomVoice* toms)
{
    for (int32_t i = 0; i < tomVoiceCount; ++i)
    {
        TomVoice& v = toms[i];
        // The whole record goes first because its copies of the lane fields date from the load;
        // the lines below replace them with current values. Fields the render leaves unchanged,
        // such as feedback and outputGain, need no line of their own.
        v = lanes.voice[i];
        v.clickLowPass = lanes.clickLowPass[i];
        v.pitchEnvelope = lanes.pitchEnvelope[i];
        v.resonator.b0 = lanes.b0[i];
        v.resonator.a1 = lanes.a1[i];
        v.resonator.a2 = lanes.a2[i];
        v.resonator.s1 = lanes.s1[i];
        v.resonator.s2 = lanes.s2[i];
        v.lastOutput = lanes.lastOutput[i];
        v.dcState = lanes.dcState[i];
    }
}

namespace
{
// The noise burst of a tom (congas have none) through its low-pass; nothing moves once its
// level has decayed.
inline double noiseBurst (TomVoice& v)
{
    // Reached about 140 ms after the trigger with the 12 ms time constant. A conga starts at level
    // 0, so it returns here without drawing from the noise generator.
    if (v.noiseLevel <= 1e-5)
        return 0.0;
    const float white = nextNoise (v.noise);
    v.noiseLowPass = v.noiseLowPass + (1.0 - v.noiseLowPassCoef) * (v.noiseLevel * white * 0.095 * v.intensity - v.noiseLowPass);
    v.noiseLevel = v.noiseLevel * v.noiseDecay;
    return v.noiseLowPass;
}

// Every retuneInterval samples the resonator follows the pitch envelope: it starts sharp
// (8.5 % tom, 3 % conga) and settles with it.
void retune (TomLanes& lanes, int32_t i)
{
    TomVoice& v = lanes.voice[i];
    // From 16, the next fifteen calls count down to 1 and return; the sixteenth reaches 0 and
    // retunes.
    if (--v.retuneCountdown >= 1)
        return;
    v.retuneCountdown = retuneInterval;
    const double k = v.isConga ? 0.03 : 0.085;
    // A temporary takes the new coefficients and only those are copied out, so s1 and s2 in the
    // lanes keep ringing through the change.
    Resonator r {};
    setResonatorCoeffs (r, (1.0 + k * lanes.pitchEnvelope[i]) * v.frequency, tomResonatorQ, v.sampleRate);
    lanes.b0[i] = r.b0;
    lanes.a1[i] = r.a1;
    lanes.a2[i] = r.a2;
}

// The runaway guard and the silence detection of a finished sample.
float finish (TomLanes& lanes, int32_t i, double s)
{
    TomVoice& v = lanes.voice[i];
    if (! withinRunawayLimit (s))
    {
        // These zeros must land after the render loop has stored the lane's new state, or the
        // runaway values would be written back over them.
        lanes.s1[i] = lanes.s2[i] = 0.0;
        v.silentSamples = 0;
        lanes.clickLowPass[i] = 0.0;
        v.noiseLowPass = 0.0;
        lanes.dcState[i] = 0.0;
        lanes.lastOutput[i] = 0.0;
        v.pulseSamples = 0;
        v.active = false;
        return 0.0f;
    }

    const float sample = (float) s;
    if (quietLongerThan (v.silentSamples, sample, silenceLimit))
        v.active = false;
    return sample;
}
} // namespace

namespace
{
// With every tom sounding (as is usual while a kit plays) the lane tests fold away.
template <bool allSounding>
void renderLanes (TomLanes& lanes, int32_t sounding, float* samples)
{
    const auto runs = [sounding] (int32_t i) { return allSounding || ((sounding >> i) & 1) != 0; };
    // Two bits for lanes i and i + 1. With sounding = 6 (lanes 1 and 2) the pairs give 2, 1 and 0:
    // the second lane of the first pair, the first lane of the next, and a pair that is skipped.
    const auto pairOf = [sounding] (int32_t i) { return allSounding ? 3 : (sounding >> i) & 3; };

    // Per lane; paired up from registers, as a wide load of fresh narrow stores would stall.
    double click[tomVoiceCount] = {}, noise[tomVoiceCount] = {};
    for (int32_t i = 0; i < tomVoiceCount; ++i)
    {
        if (runs (i))
        {
            TomVoice& v = lanes.voice[i];
            click[i] = onePoleExpClip (v.pulseShaper, nextPulse (v.pulseSamples, v.intensity));
            noise[i] = noiseBurst (v);
        }
    }

    // The click low-pass and the pitch envelope, which the retune reads.
    for (int32_t i = 0; i < tomVoiceCount; i += 2)
    {
        const int32_t pair = pairOf (i);
        if (pair == 0)
            continue;
        DoublePair clickLowPass = loadPair (lanes.clickLowPass + i);
        clickLowPass = clickLowPass + loadPair (lanes.clickRate + i) * (4.0 * DoublePair::of (click[i], click[i + 1]) * loadPair (lanes.clickWeight + i) - clickLowPass);
        storeLanes (lanes.clickLowPass + i, clickLowPass, pair);
        storeLanes (lanes.pitchEnvelope + i, zeroBelow (loadPair (lanes.pitchEnvelope + i) * loadPair (lanes.pitchEnvelopeCoef + i), 1e-5), pair);
    }

    for (int32_t i = 0; i < tomVoiceCount; ++i)
        if (runs (i))
            retune (lanes, i);

    // The resonator with its saturated feedback, then the DC blocker.
    for (int32_t i = 0; i < tomVoiceCount; i += 2)
    {
        const int32_t pair = pairOf (i);
        if (pair == 0)
            continue;
        DoublePair s1 = loadPair (lanes.s1 + i);
        DoublePair s2 = loadPair (lanes.s2 + i);
        // The feedback is the previous sample's resonator output, taken before outputGain, so
        // changing the gain does not alter the ring length.
        const DoublePair u = loadPair (lanes.clickLowPass + i) + DoublePair::of (noise[i], noise[i + 1])
                             + saturate<12> (loadPair (lanes.lastOutput + i)) * loadPair (lanes.feedback + i);
        const DoublePair y = resonatorStep (loadPair (lanes.b0 + i), loadPair (lanes.a1 + i), loadPair (lanes.a2 + i), s1, s2, u);
        const DoublePair out = y * loadPair (lanes.outputGain + i);
        const DoublePair dc = loadPair (lanes.dcState + i);
        // Tracks the slow average that is subtracted below. The step is fixed per sample, so the
        // corner moves with the rate: about 6.3 Hz at 44100 and 13.8 Hz at 96000.
        const DoublePair dcState = dc + (out - dc) * 0.0009;
        storeLanes (lanes.s1 + i, s1, pair);
        storeLanes (lanes.s2 + i, s2, pair);
        storeLanes (lanes.lastOutput + i, y, pair);
        storeLanes (lanes.dcState + i, dcState, pair);

        const DoublePair s = out - dcState;
        if (pair & 1)
            samples[i] = finish (lanes, i, s.first());
        if (pair & 2)
            samples[i + 1] = finish (lanes, i + 1, s.second());
    }
}
} // namespace

void tomLanesRender (TomLanes& lanes, int32_t sounding, float* samples)
{
    if (sounding == (1 << tomVoiceCount) - 1)
        renderLanes<true> (lanes, sounding, samples);
    else
        renderLanes<false> (lanes, sounding, samples);
}

float tomRender (TomVoice& v)
{
    // Alone in the lanes; the other lanes hold copies of it and are not run.
    TomLanes lanes;
    TomVoice copies[tomVoiceCount];
    for (TomVoice& c : copies)
        c = v;
    // The load reads six records, so all the copies must be filled even though only lane 0 is run
    // and taken back.
    tomLanesLoad (lanes, copies);
    float samples[tomVoiceCount];
    tomLanesRender (lanes, 1, samples);
    tomLanesStore (lanes, copies);
    v = copies[0];
    return samples[0];
}
