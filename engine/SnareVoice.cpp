/*
 * Makes a snare drum hit from two resonators struck by a shaped 1 ms pulse, plus decaying
 * rectified noise for the wires. snareInit must come first, since the other functions read the
 * sample rate and tone constants it sets. snareTrigger then sets the coefficients, levels and
 * pulse length of a hit, and snareRender advances the hit by one sample per call until it clears
 * active.
 */
#include "engine/SnareVoice.h"

#include "engine/Saturation.h"
#include "engine/VoiceCommon.h"

#include <cmath>

namespace
{
constexpr int32_t silenceLimit = 400;

// Decay factor F at the default decay (raw 108): the wires' 75 ms time constant is set there.
constexpr double defaultDecayFactor = 1.3279527693986892;
} // namespace

void snareInit (SnareVoice& v, double engineRate)
{
    v.sampleRate = substituteLowRate (engineRate);

    // The two drum-head modes of the circuit's twin-T resonators.
    v.toneFrequency1 = 1.0 / (2.0 * M_PI * std::sqrt (8.430912e-07));
    v.toneFrequency2 = 1.0 / (2.0 * M_PI * std::sqrt (2.2439999999999997e-07));
    v.toneQ1 = 0.5 * std::sqrt (1205.8823529411766);
    v.toneQ2 = 0.5 * std::sqrt (454.54545454545456);
    v.toneGain1 = 2.0 * v.toneQ1 * v.toneQ1 + 1.0;
    v.toneGain2 = 2.0 * v.toneQ2 * v.toneQ2 + 1.0;

    pulseShaperInit (v.pulseShaper, v.sampleRate);
    noiseSeed (v.noise, 0x42171A67u, 0xB06AA4D2u, 0x6490B80Fu);
    // Has to follow the sample rate above, from which the reset computes both high-pass filters.
    snareReset (v);
}

void snareReset (SnareVoice& v)
{
    v.resonator1.s1 = v.resonator1.s2 = 0.0;
    v.resonator2.s1 = v.resonator2.s2 = 0.0;
    v.pulseShaper.state = 0.0;
    v.noiseHighPass.w1 = v.noiseHighPass.w2 = 0.0;
    v.outputHighPass.w1 = v.outputHighPass.w2 = 0.0;
    v.pulseSamples = 0;
    v.silentSamples = 0;
    v.noiseLevel = 0.0;
    v.active = false;
    setButterworthHighPass (v.noiseHighPass, 1760.0, v.sampleRate);
    setButterworthHighPass (v.outputHighPass, 30.0, v.sampleRate);
}

void snareTrigger (SnareVoice& v, float tune, double decay, double snappy, float intensity)
{
    float ratio = std::pow (2.0f, tune / 12.0f);
    // Holds the ratio within 0.05..8, so at most 36 semitones up; a NaN fails the first test and
    // becomes 0.05.
    ratio = ratio > 0.05f ? ratio : 0.05f;
    ratio = ratio < 8.0f ? ratio : 8.0f;

    // One factor, 0.35 to 1.5 for decay 0..1, stretches both Qs and the wires: their time constant
    // is about 20 ms at 0 and 85 ms at 1.
    const double f = decay * 1.15 + 0.35;
    setResonatorCoeffs (v.resonator1, ratio * v.toneFrequency1, f * v.toneQ1, v.sampleRate);
    setResonatorCoeffs (v.resonator2, ratio * v.toneFrequency2, f * v.toneQ2, v.sampleRate);

    v.mix1 = std::cos (M_PI / 4.0);
    v.mix2 = std::sin (M_PI / 4.0);
    v.intensity = intensity < 1.0f ? 1.0 : (intensity > 20.0f ? 20.0 : (double) intensity);

    v.noiseLevel = snappy * v.intensity * 0.25;
    v.noiseDecay = std::exp (-1.0 / (f / defaultDecayFactor * 0.075 * v.sampleRate));

    v.active = true;
    v.silentSamples = 0;
    v.pulseSamples = triggerPulseLength (v.sampleRate);
}

float snareRender (SnareVoice& v)
{
    const double x = nextPulse (v.pulseSamples, v.intensity);
    const double u = onePoleExpClip (v.pulseShaper, x);

    const double y1 = resonatorStep (v.resonator1, u * v.toneGain1);
    const double y2 = resonatorStep (v.resonator2, u * v.toneGain2);
    const double tone = saturate<40> (y1 * v.mix1 + y2 * v.mix2) * 0.1491;

    // The snare wires: half-wave rectified noise, high-passed.
    v.noiseLevel = v.noiseLevel * v.noiseDecay;
    const float n = nextNoise (v.noise);
    const float wires = (float) ((double) positivePart (n) * v.noiseLevel);
    const float h = (float) butterworthHighPassStep (v.noiseHighPass, wires);

    const float z = (float) butterworthHighPassStep (v.outputHighPass, (double) (float) (1.4908 * h + tone));

    if (! withinRunawayLimit (z))
    {
        // A NaN held in a filter would come back in later samples, so the filter states are
        // cleared along with this output.
        snareReset (v);
        return 0.0f;
    }
    if (quietLongerThan (v.silentSamples, z, silenceLimit))
        v.active = false;
    return z;
}
