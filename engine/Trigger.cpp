#include "engine/Engine.h"
#include "engine/VoiceCommon.h"
#include "engine/Voices.h"

#include <cmath>

namespace
{
constexpr int32_t maximumVelocity = 127;
constexpr float hatLevel = 4.0f; // the hats' fixed intensity

// hh_choke options.
constexpr int32_t chokeClosedChokesOpen = 1;
constexpr int32_t chokeMutual = 2;

// A choked hat stays silent until its next trigger: its envelopes lose their targets too,
// or one choked during its attack would rise again.
void chokeHat (EngineState& s, int32_t voice, HatVoice& hat)
{
    engineFadeOutVoice (s, voice);
    hat.closedEnvelope.level = 0.0;
    hat.closedEnvelope.target = 0.0;
    hat.openEnvelope.level = 0.0;
    hat.openEnvelope.target = 0.0;
    hat.chokeFading = true;
}

void triggerHat (EngineState& s, int32_t voice, float tune, float decay)
{
    const int32_t choke = s.choice[s.hhChokeIndex];
    if (voice == closedHatVoice && choke >= chokeClosedChokesOpen)
        chokeHat (s, openHatVoice, s.openHat);
    else if (voice == openHatVoice && choke == chokeMutual)
        chokeHat (s, closedHatVoice, s.closedHat);

    HatVoice& hat = voice == closedHatVoice ? s.closedHat : s.openHat;
    hat.chokeFading = false;
    metalSetTune (s.metalBank, tune);
    hatTrigger (hat, decay, hatLevel);
}

// Runs the voice's own set-up; true for the voices whose model takes the intensity.
bool triggerVoice (EngineState& s, int32_t voice, float intensity, float tune, float decay)
{
    switch (voice)
    {
        case bassDrumVoice:
            bassDrumTrigger (s.bassDrum, tune, rawToUnit (s.raw[s.voiceParamIndex[voice][slotDecay]]),
                             rawToUnit (s.raw[s.bdAttackIndex]), rawToUnit (s.raw[s.bdToneIndex]), intensity);
            return true;

        case snareVoice:
            snareTrigger (s.snare, tune, rawToUnit (s.raw[s.voiceParamIndex[voice][slotDecay]]),
                          rawToUnit (s.raw[s.sdSnappyIndex]), intensity);
            return true;

        case rimShotVoice:
            rimShotInit (s.rimShot, 440.0f * std::pow (2.0f, (tune + 91.62f - 69.0f) / 12.0f), decay * 9.12f,
                         440.0f * std::pow (2.0f, (tune + 63.0f - 69.0f) / 12.0f),
                         440.0f * std::pow (2.0f, (tune + 118.0f - 69.0f) / 12.0f));
            return false;

        case clavesVoice:
            clavesTrigger (s.claves, tune, rawToUnit (s.raw[s.voiceParamIndex[voice][slotDecay]]), intensity);
            return true;

        case maracasVoice:
        {
            // In single precision, so that the default raw value meets its reference exactly.
            float attack = (float) s.raw[s.maAttackIndex] / 127.0f;
            attack = attack < 0.0f ? 0.0f : (attack > 1.0f ? 1.0f : attack);
            maracasTrigger (s.maracas, tune, decay, attack, intensity);
            return true;
        }

        case clapVoice:
            clapTrigger (s.clap, tune, decay);
            return false;

        case cowbellVoice:
            metalSetTune (s.metalBank, tune);
            cowbellTrigger (s.cowbell, tune, decay, intensity);
            return true;

        case closedHatVoice:
        case openHatVoice:
            triggerHat (s, voice, tune, decay);
            return false;

        case cymbalVoice:
            metalSetTune (s.metalBank, tune);
            cymbalTrigger (s.cymbal, tune, decay);
            return false;

        default: // the toms and congas
            tomTrigger (s.toms[voice - firstTomVoice], voice - firstTomVoice, tune, decay, intensity);
            return true;
    }
}
} // namespace

void engineTrigger (EngineState& s, int32_t voice, int32_t velocity, float gain)
{
    if ((uint32_t) voice >= (uint32_t) engineVoiceCount || velocity <= 0 || ((s.muteMask >> voice) & 1) != 0)
        return;
    // A NaN or infinite gain would reach the effect lines and silence the engine until a reset.
    if (! std::isfinite (gain))
        return;

    const int32_t n = velocity < maximumVelocity ? velocity : maximumVelocity;
    // 1/127 and 253/127 as floats.
    const float g = (1.0f - (1.0f - (float) n * 0.007874015718698502f) * s.value[s.velDepthIndex]) * 1.9921259880065918f;

    VoiceOutputStage& out = s.voiceOut[voice];
    out.velocityGain = g;
    out.fadeLevel = 1.0f;
    out.fadeRate = 0.0f; // cancels a fade in progress

    const float louder = g > 1.0f ? g : 1.0f;
    float intensity = (louder - 1.0f) * 10.0f / 3.0f + 4.0f;
    intensity = intensity > 4.0f ? intensity : 4.0f;
    intensity = intensity < 14.0f ? intensity : 14.0f;

    const float tune = s.value[s.voiceParamIndex[voice][slotTune]];
    const float decay = s.value[s.voiceParamIndex[voice][slotDecay]];

    // Above velocity 64 the voices with an intensity input only get harder, not louder.
    if (triggerVoice (s, voice, intensity, tune, decay))
        out.velocityGain = g < 1.0f ? g : 1.0f;
    out.velocityGain *= gain;
}
