/*
 * Makes a clap from noise: the positive half of each noise sample is scaled by an envelope, then
 * band-passed and high-passed. The envelope sums three short bursts, a tail that swells in after
 * them and a faint, longer room level, all timed by a sample counter that the trigger resets. Init
 * seeds the noise once, so successive claps use different stretches of it.
 */
#include "engine/ClapVoice.h"

#include "engine/VoiceCommon.h"

#include <cmath>

namespace
{
constexpr int32_t silenceLimit = 400;
constexpr int32_t burstCount = 3;
constexpr double burstPeak = 0.8;
} // namespace

void clapInit (ClapVoice& v, double engineRate)
{
    v.sampleRate = engineRate;
    noiseSeed (v.noise, 0x42170EDEu, 0xB06AB06Bu, 0x6490ACB6u);
    // The filter set-up reads v.sampleRate, so the rate has to be stored before this call.
    clapFilterInit (v, 1.0);
    setButterworthHighPass (v.outputHighPass, 720.0, engineRate);
    v.outputHighPass.w1 = v.outputHighPass.w2 = 0.0;
    v.active = false;
}

void clapFilterInit (ClapVoice& v, double tuneRatio)
{
    // The band-pass of the clap's RC network: 874.33 Hz times the ratio, Q 1.29.
    setResonatorCoeffs (v.bandPass, tuneRatio / (std::sqrt (1.5e9) * 2.9530970943744054e-08),
                        0.5 * std::sqrt (6.666666666666667), v.sampleRate);
}

void clapTrigger (ClapVoice& v, float tune, float decay)
{
    const double sr = v.sampleRate;
    clapFilterInit (v, std::pow (2.0f, tune / 12.0f));

    // The knob factor scales the tail (38.5 ms) and room (330 ms) time constants; the bursts keep
    // their 4.5 ms.
    const double k = decay < 0.05f ? 0.05 : (decay < 4.0f ? (double) decay : 4.0);
    v.tailDecay = std::exp (-1.0 / (0.0385 * k * sr));
    v.roomDecay = std::exp (-1.0 / (0.33 * k * sr));
    v.burstDecay = std::exp (-1.0 / (0.0045 * sr));

    // Bursts 10 ms apart; the tail starts 2.8 spacings after the first.
    const int32_t spacing = (int32_t) (sr * 0.009999999776482582 + 0.5);
    v.burstSpacing = spacing > 1 ? spacing : 1;
    v.burstLevel = burstPeak;
    // Setting burstLevel above is already the first burst, so render has two left to start. At 48
    // kHz they come at samples 480 and 960, and the tail at 1344.
    v.burstsStarted = 1;
    v.sampleCount = 0;
    v.tailLevel = 0.0;
    v.tailTarget = 0.0;
    v.roomLevel = 0.0;
    v.tailStart = (int32_t) (v.burstSpacing * 2.8);
    v.tailAttack = 1.0 - std::exp (-1.0 / (0.003 * sr));
    v.active = true;
    v.silentSamples = 0;
}

float clapRender (ClapVoice& v)
{
    if (v.burstsStarted < burstCount && v.sampleCount >= v.burstsStarted * v.burstSpacing)
    {
        v.burstLevel = burstPeak;
        ++v.burstsStarted;
    }
    if (v.sampleCount == v.tailStart)
    {
        v.tailTarget = 1.0;
        v.roomLevel = 0.03;
    }

    // The envelope is read before the levels decay, so the first sample gets the full burst peak.
    const double envelope = v.burstLevel + v.tailLevel + v.roomLevel;
    v.burstLevel = v.burstLevel * v.burstDecay;
    ++v.sampleCount;
    // tailTarget doubles as the phase flag: above 0 the tail rises, and passing 0.98 clears it so
    // that the decay takes over. Waiting for 1.0 itself would be unreliable, as the rise only
    // approaches it.
    if (v.tailTarget > 0.0)
    {
        v.tailLevel = v.tailLevel + (v.tailTarget - v.tailLevel) * v.tailAttack;
        if (v.tailLevel > 0.98)
            v.tailTarget = 0.0;
    }
    else
    {
        v.tailLevel = v.tailLevel * v.tailDecay;
    }
    v.roomLevel = v.roomLevel * v.roomDecay;

    const float n = nextNoise (v.noise);
    const double x = (double) positivePart (n) * envelope;
    const double y = resonatorStep (v.bandPass, x);
    const float sample = (float) butterworthHighPassStep (v.outputHighPass, (double) (float) (0.62 * y));

    if (quietLongerThan (v.silentSamples, sample, silenceLimit))
        v.active = false;
    return sample;
}
