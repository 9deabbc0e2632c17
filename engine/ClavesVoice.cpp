/*
 * Sounds the claves as a sharply tuned resonator struck by one shaped pulse, with its saturated
 * previous output fed back to lengthen the ring. The trigger sets pitch and feedback and restarts
 * the pulse; render steps the loop and retires the voice after lasting quiet or a runaway.
 */
#include "engine/ClavesVoice.h"

#include "engine/Saturation.h"
#include "engine/VoiceCommon.h"

#include <cmath>

namespace
{
constexpr int32_t silenceLimit = 300;
} // namespace

void clavesInit (ClavesVoice& v, double engineRate)
{
    v.sampleRate = engineRate;
    pulseShaperInit (v.pulseShaper, substituteLowRate (engineRate));
    v.active = false;
}

void clavesTrigger (ClavesVoice& v, float tune, double decay, float intensity)
{
    float ratio = std::pow (2.0f, tune / 12.0f);
    // The limits are two octaves either way, so tunes beyond -24 or +24 semitones sound the same
    // as those ends.
    ratio = ratio < 0.25f ? 0.25f : (ratio < 4.0f ? ratio : 4.0f);
    // The bridged-T network's resonance, 2526.33 Hz times the ratio, and its Q of 14.3.
    setResonatorCoeffs (v.resonator, ratio / (2.0 * M_PI * std::sqrt (3.968799999999999e-09)), 0.5 * std::sqrt (820.0),
                        v.sampleRate);

    // Even the shortest decay keeps some feedback (0.48), so the claves always ring a little.
    const double feedback = 1.0 - 0.26 / std::pow (4.0, decay - 0.5);
    // Decay 0.5 gives 0.74 and decay 1 gives 0.87; the value approaches 1 without reaching it, and
    // strongly negative decays are held at 0.
    v.feedback = feedback < 0.0 ? 0.0 : feedback;

    v.intensity = intensity;
    v.pulseSamples = triggerPulseLength (v.sampleRate);
    v.active = true;
    v.silentSamples = 0;
}

float clavesRender (ClavesVoice& v)
{
    const double x = nextPulse (v.pulseSamples, v.intensity);
    const double click = onePoleExpClip (v.pulseShaper, x);
    const double u = click + saturate<12> (v.lastOutput) * v.feedback;
    const double y = resonatorStep (v.resonator, u);
    v.lastOutput = y;

    const double s = 0.55 * y;
    // Clearing the resonator and lastOutput together breaks the loop; either one left over would
    // carry the runaway into the next hit.
    if (! withinRunawayLimit (s))
    {
        v.resonator.s1 = v.resonator.s2 = 0.0;
        v.active = false;
        v.lastOutput = 0.0;
        v.pulseSamples = 0;
        v.silentSamples = 0;
        return 0.0f;
    }

    const float sample = (float) s;
    if (quietLongerThan (v.silentSamples, sample, silenceLimit))
        v.active = false;
    return sample;
}
