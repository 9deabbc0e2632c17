/*
 * Mixes a pulse, a triangle and noise under one envelope, then runs the sum through a peaking
 * equaliser, a high-pass and a low-pass. rimShotSetUp has to come first, because each hit derives
 * its control rate and filters from the stored sample rate. The envelope moves once per 64
 * samples, and rendering draws a straight line between its last two values.
 */
#include "engine/RimShotVoice.h"

#include "engine/VoiceCommon.h"

#include <cmath>

namespace
{
constexpr int32_t silenceLimit = 200;
constexpr int32_t controlInterval = 64;     // samples per envelope control step
constexpr float controlFraction = 0.015625f; // 1 / controlInterval
// A tenth of the way through a segment, exp(-4.2) leaves about 1.5 % of the change still to come.
constexpr float envelopeCurve = -42.0f;      // most of the fall in the first tenth
constexpr float holdTime = 0.00272f;         // one control step at full level
constexpr double pulseDuty = 0.8;
} // namespace

void rimShotSetUp (RimShotVoice& v, double engineRate)
{
    v.sampleRate = engineRate;
    noiseSeed (v.noise, 0x4217D2A3u, 0xB06A6C16u, 0x649070CBu);

    // Fixed peaking equaliser, +8 dB at 464 Hz.
    const double a = std::pow (10.0, 0.2);
    const double w = 2915.397982531328 / engineRate;
    const double alpha = std::sin (w) * 0.5 * 0.44;
    const double n = 1.0 / (1.0 + alpha / a);
    v.peakEq.b0 = (1.0 + alpha * a) * n;
    v.peakEq.b1 = -2.0 * std::cos (w) * n;
    v.peakEq.b2 = (1.0 - alpha * a) * n;
    // The feedback terms have the opposite sign to the usual a1 and a2, and n has already divided
    // out a0.
    v.peakEq.c1 = 2.0 * std::cos (w) * n;
    v.peakEq.c2 = -(1.0 - alpha / a) * n;
    v.active = false;
}

void rimShotInit (RimShotVoice& v, double frequency, float decayTime, double highPassCorner, double lowPassCorner)
{
    SegmentEnvelope& env = v.envelope;
    env.controlRate = v.sampleRate * 0.015625;
    // Start and target are both 1, so the level holds for however many steps the time gives.
    env.segments[0] = { 1.0f, holdTime, envelopeCurve };
    env.segments[1] = { 0.0f, decayTime, envelopeCurve };
    env.segmentCount = 2;
    env.startLevel = 1.0f;
    env.current = 1.0;
    env.segmentIndex = 0;
    env.done = false;
    // Must follow the assignments above, since it reads the index, the control rate and the
    // current level.
    stepEnvelope (env);

    v.controlCounter = controlInterval; // the first sample takes a control step
    v.previousControl = 1.0f;
    v.nextControl = 1.0f;

    v.triangleFrequency = 1.1 * frequency;
    // A frequency of 440 Hz puts the triangle at 484 Hz and the pulse near 136 Hz.
    v.pulseFrequency = std::pow (2.0, -1.8333334) * frequency * 1.1; // 22 semitones below

    // Phase 1 is the triangle's peak and pulse phase 0 is high, so the hit starts with both at 1.
    v.trianglePhase = 1.0;
    v.pulsePhase = 0.0;

    setButterworthHighPass (v.highPass, highPassCorner, v.sampleRate);
    setButterworthLowPass (v.lowPass, lowPassCorner, v.sampleRate);

    v.silentSamples = 0;
    v.active = true;
}

float rimShotRender (RimShotVoice& v)
{
    if (v.controlCounter >= controlInterval)
    {
        v.previousControl = v.nextControl;
        v.controlCounter = 0;
        advanceEnvelope (v.envelope);
        v.nextControl = (float) v.envelope.current;
    }
    // With values 1 and 0.5 and the counter at 32, this gives 0.75.
    const float e = v.previousControl + (v.nextControl - v.previousControl) * (float) v.controlCounter * controlFraction;
    ++v.controlCounter;

    // Triangle on a phase of -1..3: rises over -1..1, falls over 1..3.
    const double p = v.trianglePhase;
    const double tri = p > 1.0 ? 2.0 - p : p;
    v.trianglePhase = p + 4.0 * v.triangleFrequency / v.sampleRate;
    if (v.trianglePhase >= 3.0)
        v.trianglePhase -= 4.0;

    double q = v.pulsePhase;
    float pul;
    // The wrapping sample is forced low, even though its new phase lies inside the duty part.
    if (q >= 1.0)
    {
        q -= 1.0;
        pul = 0.0f;
    }
    else
    {
        pul = q < pulseDuty ? 1.0f : 0.0f;
    }
    v.pulsePhase = q + v.pulseFrequency / v.sampleRate;

    const float n = nextNoise (v.noise);
    const float s = pul * e + (float) tri * e + n * e * 0.46f;

    float x = (float) directFormStep (v.peakEq, s);
    x = (float) butterworthHighPassStep (v.highPass, x);
    x = (float) butterworthLowPassStep (v.lowPass, x);

    // Quiet stretches inside the envelope do not count.
    if (v.envelope.done && quietLongerThan (v.silentSamples, x, silenceLimit))
        v.active = false;
    return x;
}
