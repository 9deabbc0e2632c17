/*
 * Turns a sample from the shared metal bank into a hi-hat sample: the input is differenced twice,
 * scaled by an envelope through vcaCurve, then sent through two high-passes, one or five low-pass
 * stages and a 200 Hz high-pass. hatInit comes first, because hatTrigger computes its envelope
 * from the sample rates stored there. hatTrigger arms either the open or the closed envelope, and
 * openMode tells hatRender which one to step. hatRender clears active once both the output and the
 * envelope have finished.
 */
#include "engine/HatVoice.h"

#include "engine/VoiceCommon.h"

#include <cmath>

namespace
{
constexpr int32_t silenceLimit = 400;
constexpr int32_t openStages = 5;   // low-pass stages of the open hat
constexpr int32_t closedStages = 1; // and of the closed hat

// Half the amplifier's threshold: below it a closed hat's envelope no longer keeps it alive.
constexpr double closedIdleLevel = 0.29495;
} // namespace

void hatInit (HatVoice& v, double sampleRate, MetalBank* bank, int32_t isOpen)
{
    v.sampleRate = sampleRate;
    v.closedEnvelope.sampleRate = sampleRate;
    v.bank = bank;
    v.isOpen = isOpen;

    if (isOpen)
    {
        setHighPassGainCoeffs (v.highPass1, 6200.0, 0.9, 1.0, sampleRate);
        setHighPassGainCoeffs (v.highPass2, 5200.0, 0.8, 1.0, sampleRate);
        v.lowPassCoef = onePoleCoef (5900.0, sampleRate);
        v.outputGain = 5.0;
    }
    else
    {
        setHighPassGainCoeffs (v.highPass1, 5200.0, 1.6, 1.0, sampleRate);
        setHighPassGainCoeffs (v.highPass2, 2700.0, 0.75, 1.0, sampleRate);
        v.lowPassCoef = onePoleCoef (10500.0, sampleRate);
        v.outputGain = 8.0;
    }
    for (double& stage : v.lowPassState)
        stage = 0.0;

    // At 48 kHz this is about 0.816, so a rise from 0 passes 99.5 % of its target in 27 samples.
    v.closedEnvelope.attackCoef = std::exp (-1.0 / (0.00010244 * sampleRate));
    v.closedEnvelope.decayCoef = 1.0;
    v.closedEnvelope.level = 0.0;
    v.closedEnvelope.target = 0.0;

    v.highPass200Coef = onePoleCoef (200.0, sampleRate);
    v.highPass200Input = v.highPass200State = 0.0;
    v.lastInput = v.lastDifference = 0.0;
    v.active = false;
    v.silentSamples = 0;
}

void hatTrigger (HatVoice& v, float decay, float level)
{
    const double d = decay > 0.02f ? (double) decay : 0.02;
    // The two factors cancel, so level 4 gives a peak of 4, which vcaCurve maps to a gain of about
    // 2.81.
    const double peak = (double) level * 0.125 * 8.0;
    const double sr = v.sampleRate;

    if (v.isOpen == 1)
    {
        // Rise with a 6 ms time constant, hold for 0.3 d, fall linearly to 0 in 0.7 d.
        HatOpenEnvelope& env = v.openEnvelope;
        env.level = 0.0;
        env.target = peak;
        env.attackCoef = 1.0 - std::exp (-1.0 / (0.006 * sr));
        env.step = peak / (0.7 * d * sr);
        // With d = 0.5 at 48 kHz the hold lasts 7200 samples and the fall from the full peak would
        // take 16800.
        env.holdSamples = (int32_t) (0.3 * d * sr);
        env.openMode = true;
    }
    else
    {
        // The level rises from where it is, so a fast retrigger does not click.
        v.closedEnvelope.target = peak;
        // The time constant is half the decay: with d = 0.2 a peak of 4 falls to the amplifier's
        // threshold of 0.5899 in about 0.19 s.
        v.closedEnvelope.decayCoef = std::exp (-1.0 / (0.5 * d * v.closedEnvelope.sampleRate));
        v.openEnvelope.openMode = false;
    }

    v.active = true;
    v.silentSamples = 0;
}

float hatRender (HatVoice& v, double m)
{
    // The second difference strongly emphasises the high partials.
    const double dx = m - v.lastInput;
    // Equals m minus twice the previous input plus the one before it, so a constant or a steady
    // ramp gives 0.
    const double ddx = dx - v.lastDifference;
    v.lastInput = m;
    v.lastDifference = dx;

    double level;
    if (v.openEnvelope.openMode)
    {
        HatOpenEnvelope& env = v.openEnvelope;
        // A positive target marks the attack phase. Zeroing it at 99 % ends the rise, which would
        // otherwise only creep towards the peak.
        if (env.target > 0.0)
        {
            env.level = env.level + (env.target - env.level) * env.attackCoef;
            if (env.level > 0.99 * env.target)
                env.target = 0.0;
        }
        else if (env.holdSamples > 0)
        {
            --env.holdSamples;
        }
        else
        {
            env.level -= env.step;
            if (env.level < 0.0)
                env.level = 0.0;
        }
        level = env.level;
    }
    else
    {
        HatClosedEnvelope& env = v.closedEnvelope;
        if (env.target > 0.0)
        {
            env.level = (env.level - env.target) * env.attackCoef + env.target;
            if (env.level >= 0.995 * env.target)
                env.target = 0.0;
        }
        else
        {
            env.level = env.level * env.decayCoef;
        }
        level = env.level;
    }

    double x = vcaCurve (level) * 30.0 * ddx;
    x = biquadStep (v.highPass1, x);
    x = biquadStep (v.highPass2, x);
    const int32_t stages = v.isOpen ? openStages : closedStages;
    for (int32_t i = 0; i < stages; ++i)
        x = onePoleLowPass (v.lowPassState[i], v.lowPassCoef, x);

    const float sample = (float) onePoleHighPass (v.highPass200State, v.highPass200Input, v.highPass200Coef, x * v.outputGain);

    // The closed hat also needs its target cleared, since early in the attack its level is still
    // below closedIdleLevel.
    const bool envelopeDone = v.openEnvelope.openMode
                                  ? v.openEnvelope.level <= 0.0
                                  : (v.closedEnvelope.target <= 0.0 && v.closedEnvelope.level < closedIdleLevel);
    // quietLongerThan stands first so that it runs on each sample, even while the envelope is
    // still going.
    if (quietLongerThan (v.silentSamples, sample, silenceLimit) && envelopeDone)
        v.active = false;
    return sample;
}
