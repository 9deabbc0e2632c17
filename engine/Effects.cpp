#include "engine/Effects.h"

#include "engine/Delay.h"
#include "engine/Engine.h"
#include "engine/Reverb.h"
#include "engine/SendEffect.h"

#include <algorithm>
#include <cstring>

namespace
{
// The tempo is never 20 BPM or less (such a "dly_bpm" is ignored); the fallback only guards
// the division.
constexpr float lowestTempo = 20.0f;
constexpr float fallbackTempo = 120.0f;

// 87,944 samples at any rate, so the longest delay stays inside the two-second ring.
constexpr float longestDelayMsTimesRate = 8.7944e7f;

void setSendHighPass (DirectFormSection& f, float frequency, float sampleRate)
{
    setHighPassCoeffs (f, frequency, sendHighPassK, sampleRate); // the states are kept
}
} // namespace

void engineUpdateEffects (EngineState& s)
{
    for (ReverbUnit* r : { &s.reverbL, &s.reverbR })
    {
        r->decay = s.value[s.revDecayIndex];
        r->tone = s.value[s.revToneIndex];
        r->level = s.value[s.revLevelIndex];
    }
    s.delayL.feedback = s.value[s.dlyFdbkIndex];
    s.delayL.tone = s.value[s.dlyToneIndex];
    s.delayL.level = s.value[s.dlyLevelIndex];

    const float revHpf = s.value[s.revHpfIndex];
    if (revHpf != s.revHpfCached)
    {
        for (ReverbUnit* r : { &s.reverbL, &s.reverbR })
        {
            r->highPassFreq = revHpf;
            setSendHighPass (r->inputHighPass, revHpf, s.sampleRate);
        }
        s.revHpfCached = revHpf;
    }

    const float dlyHpf = s.value[s.dlyHpfIndex];
    if (dlyHpf != s.dlyHpfCached)
    {
        s.delayL.highPassFreq = dlyHpf;
        setSendHighPass (s.delayL.inputHighPass, dlyHpf, s.sampleRate);
        s.dlyHpfCached = dlyHpf;
    }

    if (s.choice[s.dlyPpIndex] != 0)
    {
        // The second line starts empty each time ping-pong is switched on.
        if (s.pingPongActive == 0)
        {
            std::memset (s.delayR.ring, 0, sizeof s.delayR.ring);
            s.delayR.feedbackState = 0.0f;
        }
        s.pingPongActive = 1;
    }
    else
    {
        s.pingPongActive = 0; // the first line's echoes go on in mono
    }

    const int32_t option = s.choice[s.dlyTimeIndex];
    const float tempo = s.delayL.tempo;
    if (option == s.dlyTimeCached && tempo == s.tempoCached)
        return;

    const float beats = delayDivisions[std::clamp (option, 0, delayTimeOptionCount - 1)];
    const float bpm = tempo > lowestTempo ? tempo : fallbackTempo;
    s.delayL.timeMs = std::min (longestDelayMsTimesRate / s.sampleRate, beats * 60000.0f / bpm);
    s.tempoCached = tempo;
    s.dlyTimeCached = option; // the line glides to the new time
}

void effectsInit (EngineState& s)
{
    const float sr = s.sampleRate;
    reverbInit (s.reverbL, sr, 0);
    delayInit (s.delayL, sr);
    s.reverbR.highPassFreq = s.reverbL.highPassFreq;
    reverbInit (s.reverbR, sr, reverbRightSpread);
    s.delayR.highPassFreq = s.delayL.highPassFreq;
    delayInit (s.delayR, sr);

    // The first echo comes on time, without a glide.
    s.delayL.smoothedDelay = delayTargetSamples (s.delayL, sr);
}
