#include "engine/TomVoice.h"

#include "engine/Saturation.h"
#include "engine/VoiceCommon.h"

#include <cmath>

const double tomResonatorQ = 0.5 * std::sqrt (22000.0 / 47.0);

namespace
{
constexpr int32_t silenceLimit = 400;
constexpr int32_t retuneInterval = 16; // samples between resonator retunes
constexpr int32_t memberCount = 6;

struct Member
{
    float baseNote;
    int32_t isConga;
    uint32_t seeds[3];
};

const Member members[memberCount] = {
    { 42.02f, 0, { 0x4217BF34u, 0xB06A0181u, 0x64901D5Cu } }, // low tom
    { 48.58f, 0, { 0x4217BF34u, 0xB06A0181u, 0x64901D5Cu } }, // mid tom
    { 54.83f, 0, { 0x4217BF34u, 0xB06A0181u, 0x64901D5Cu } }, // hi tom
    { 55.88f, 1, { 0x42170F33u, 0xB06AB186u, 0x6490AD5Bu } }, // low conga
    { 62.49f, 1, { 0x42170F33u, 0xB06AB186u, 0x6490AD5Bu } }, // mid conga
    { 67.55f, 1, { 0x42170F33u, 0xB06AB186u, 0x6490AD5Bu } }, // hi conga
};

const Member& member (int32_t index)
{
    return members[(uint32_t) index < (uint32_t) memberCount ? index : 0];
}
} // namespace

void tomInit (TomVoice& v, double engineRate, int32_t index)
{
    const Member& m = member (index);
    v.sampleRate = engineRate;
    v.isConga = m.isConga;
    noiseSeed (v.noise, m.seeds[0], m.seeds[1], m.seeds[2]);
    pulseShaperInit (v.pulseShaper, substituteLowRate (engineRate));
    v.active = false;
}

void tomTrigger (TomVoice& v, int32_t index, float tune, float decay, float intensity)
{
    const float f = 440.0f * std::pow (2.0f, (tune + member (index).baseNote - 69.0f) / 12.0f);
    const double quarterRate = 0.25 * v.sampleRate;
    v.frequency = f < 20.0f ? 20.0 : (quarterRate < (double) f ? quarterRate : (double) f);

    // Feedback that lets the ring fall by 40 dB in the decay time.
    const double d = decay > 0.02 ? (double) decay : 0.02;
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
        v.outputGain = 6.7 * std::pow (120.0 / v.frequency, 0.9);
    }
    else
    {
        v.clickLowPassCoef = std::exp (-2.0 * M_PI * 90.0 / v.sampleRate);
        v.outputGain = 9.2 * std::pow (120.0 / v.frequency, 0.224);
    }

    v.pulseSamples = triggerPulseLength (v.sampleRate);
    v.retuneCountdown = 0;
    v.active = true;
    v.silentSamples = 0;
}

float tomRender (TomVoice& v)
{
    const double x = nextPulse (v.pulseSamples, v.intensity);
    const double w = v.isConga ? 0.8 : 1.0;
    const double click = onePoleExpClip (v.pulseShaper, x);
    v.clickLowPass = v.clickLowPass + (1.0 - v.clickLowPassCoef) * (4.0 * click * w - v.clickLowPass);

    double n = 0.0;
    if (v.noiseLevel > 1e-5)
    {
        const float white = nextNoise (v.noise);
        v.noiseLowPass = v.noiseLowPass + (1.0 - v.noiseLowPassCoef) * (v.noiseLevel * white * 0.095 * v.intensity - v.noiseLowPass);
        n = v.noiseLowPass;
        v.noiseLevel = v.noiseLevel * v.noiseDecay;
    }

    v.pitchEnvelope = v.pitchEnvelope * v.pitchEnvelopeCoef;
    if (v.pitchEnvelope < 1e-5)
        v.pitchEnvelope = 0.0;

    if (--v.retuneCountdown < 1)
    {
        // The pitch starts sharp (8.5 % tom, 3 % conga) and settles with the pitch envelope.
        v.retuneCountdown = retuneInterval;
        const double k = v.isConga ? 0.03 : 0.085;
        setResonatorCoeffs (v.resonator, (1.0 + k * v.pitchEnvelope) * v.frequency, tomResonatorQ, v.sampleRate);
    }

    const double u = v.clickLowPass + n + saturate (v.lastOutput, 12.0) * v.feedback;
    const double y = resonatorStep (v.resonator, u);
    v.lastOutput = y;

    double s = y * v.outputGain;
    v.dcState = v.dcState + (s - v.dcState) * 0.0009;
    s = s - v.dcState;

    if (! withinRunawayLimit (s))
    {
        v.resonator.s1 = v.resonator.s2 = 0.0;
        v.silentSamples = 0;
        v.clickLowPass = 0.0;
        v.noiseLowPass = 0.0;
        v.dcState = 0.0;
        v.lastOutput = 0.0;
        v.pulseSamples = 0;
        v.active = false;
        return 0.0f;
    }

    const float sample = (float) s;
    if (quietLongerThan (v.silentSamples, sample, silenceLimit))
        v.active = false;
    return sample;
}
