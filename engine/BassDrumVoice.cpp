/*
 * Synthesises a bass drum by sending a short shaped pulse into a resonator and feeding its
 * previous output, saturated, back into it. Init fixes the sample rate, trigger turns the knob
 * values into coefficients and restarts the pulse and pitch envelope, and render then advances the
 * loop one sample per call. The ring passes through a tone low-pass and a slow offset remover
 * before the output gain. Render clears the active flag after enough quiet, or at once through the
 * reset if the signal runs away.
 */
#include "engine/BassDrumVoice.h"

#include "engine/Saturation.h"
#include "engine/VoiceCommon.h"

#include <cmath>

namespace
{
constexpr double resonatorQ = 2.356;
constexpr int32_t silenceLimit = 400;
constexpr int32_t retuneInterval = 16; // samples between resonator retunes

// The decay knob's upper range (above its default, 87/127) stretches the ring up to 5 times.
constexpr double decayKnee = 0.6850393700787402;
constexpr double decayKneeSpan = 0.31496062992125984; // 40/127
} // namespace

void bassDrumInit (BassDrumVoice& v, double engineRate)
{
    v.sampleRate = substituteLowRate (engineRate);
    pulseShaperInit (v.pulseShaper, v.sampleRate);
    setResonatorCoeffs (v.resonator, 0.0, resonatorQ, v.sampleRate);
    v.active = false;
}

// The resonator, filter and last-output memories are left as they are, so a hit during a ring
// continues from it instead of cutting it off.
void bassDrumTrigger (BassDrumVoice& v, float tune, double decay, double attack, double tone, float intensity)
{
    // Tune 0 is MIDI note 34, about 58.3 Hz.
    const float f = 440.0f * std::pow (2.0f, (tune + 34.0f - 69.0f) / 12.0f);
    v.frequency = f <= 20.0f ? 20.0 : (f < 400.0f ? (double) f : 400.0);

    // The drive into the resonator grows with w^2; outputGain undoes it.
    const double w = 2.0 * M_PI * v.frequency;
    // This reduces to 1 + 1.125e-4 * w^2: about 12.1 at 50 Hz, where outputGain is therefore about
    // 1.
    v.driveGain = 1.0 + 1.0e6 / (2.0 / (w * w * 1.0e6 * 2.2499999999999996e-16));
    v.outputGain = 12.103215491206253 / (v.driveGain > 1e-9 ? v.driveGain : 1e-9);

    double a = (0.999 * decay + 0.001) * 500000.0;
    if (decay > decayKnee)
        a *= std::pow (5.0, (decay - decayKnee) / decayKneeSpan);
    // The feedback stays below 1 for every decay in 0..1: about 0.01 at 0, 0.88 at the knee and
    // 0.98 at 1.
    v.decayFeedback = a / (a + 47000.0);

    v.attack = attack;
    v.intensity = intensity < 1.0f ? 1.0 : (intensity > 20.0f ? 20.0 : (double) intensity);
    v.toneCoef = std::exp (-2.0 * M_PI * 300.0 * std::pow (20.0, tone) / v.sampleRate); // 300 Hz..6 kHz

    v.pulseSamples = triggerPulseLength (v.sampleRate);
    v.pitchEnvelope = 1.0;
    v.pitchEnvelopeCoef = std::exp (-1.0 / (0.006 * v.sampleRate));
    // Zero makes the first rendered sample retune, so the sweep starts at once instead of up to 16
    // samples late.
    v.retuneCountdown = 0;
    v.silentSamples = 0;
    v.active = true;
}

float bassDrumRender (BassDrumVoice& v)
{
    const double x = nextPulse (v.pulseSamples, v.intensity);
    const double r = onePoleExpClip (v.pulseShaper, x);

    v.pitchEnvelope = v.pitchEnvelope * v.pitchEnvelopeCoef;
    if (v.pitchEnvelope < 1e-6)
        v.pitchEnvelope = 0.0;

    // Follows the rectified output with a time constant of about 625 samples; the retune caps it
    // at 1, which limits the pitch rise to 16 %.
    v.amplitudeFollower = v.amplitudeFollower + (std::fabs (v.lastOutput) * 0.7407407407407407 - v.amplitudeFollower) * 0.0016;

    if (--v.retuneCountdown < 1)
    {
        // The attack sweeps pitch and Q down from up to three times; loud ringing raises the pitch.
        v.retuneCountdown = retuneInterval;
        const double y = 1.0 + 2.0 * v.attack * v.pitchEnvelope;
        const double follower = v.amplitudeFollower < 1.0 ? v.amplitudeFollower : 1.0;
        setResonatorCoeffs (v.resonator, v.frequency * (1.0 + 0.16 * follower) * y, resonatorQ * y, v.sampleRate);
    }

    // The feedback uses the previous sample's output, because this sample's is not known until the
    // resonator has stepped.
    const double u = r * v.driveGain + saturate<12> (v.lastOutput) * v.decayFeedback;
    const double y = resonatorStep (v.resonator, u);
    v.lastOutput = y;

    v.toneState = v.toneState + (1.0 - v.toneCoef) * (y + 0.16 * r * v.attack - v.toneState);
    // dcState tracks the slow offset of the toned signal, and subtracting it acts as a very low
    // high-pass.
    v.dcState = v.dcState + (v.toneState - v.dcState) * 0.0009;
    const double s = v.toneState - v.dcState;

    if (! withinRunawayLimit (s))
    {
        bassDrumReset (v);
        return 0.0f;
    }

    const float sample = (float) (s * v.outputGain * 1.522);
    if (quietLongerThan (v.silentSamples, sample, silenceLimit))
        v.active = false;
    return sample;
}

void bassDrumReset (BassDrumVoice& v)
{
    v.resonator.s1 = 0.0;
    v.resonator.s2 = 0.0;
    v.pulseShaper.state = 0.0;
    v.lastOutput = 0.0;
    v.pulseSamples = 0;
    v.retuneCountdown = 0;
    v.pitchEnvelope = 0.0;
    v.amplitudeFollower = 0.0;
    v.toneState = 0.0;
    v.dcState = 0.0;
    v.silentSamples = 0;
    v.active = false;
    // The sweep may have left the coefficients raised, so they return to the base pitch and Q.
    setResonatorCoeffs (v.resonator, v.frequency, resonatorQ, v.sampleRate);
}
