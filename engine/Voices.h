#pragma once

#include "engine/EngineState.h"

#include <cstdint>

// Voice numbers, in the order of the voice ids.
enum VoiceNumber : int32_t
{
    bassDrumVoice = 0,
    snareVoice = 1,
    firstTomVoice = 2, // lt, mt, ht, lc, mc, hc
    rimShotVoice = 8,
    clavesVoice = 9,
    maracasVoice = 10,
    clapVoice = 11,
    cowbellVoice = 12,
    closedHatVoice = 13,
    openHatVoice = 14,
    cymbalVoice = 15
};

// Sets up the sixteen voice records and the metal bank; part of engineInit.
void voicesInit (EngineState& s);

// Whether the voice's model is running (its active flag). Inline, as the render loop asks
// for every voice on every sample; with a constant voice the switch folds away.
inline bool voiceIsActive (const EngineState& s, int32_t voice)
{
    switch (voice)
    {
        case bassDrumVoice:  return s.bassDrum.active;
        case snareVoice:     return s.snare.active;
        case rimShotVoice:   return s.rimShot.active;
        case clavesVoice:    return s.claves.active;
        case maracasVoice:   return s.maracas.active;
        case clapVoice:      return s.clap.active;
        case cowbellVoice:   return s.cowbell.active;
        case closedHatVoice: return s.closedHat.active;
        case openHatVoice:   return s.openHat.active;
        case cymbalVoice:    return s.cymbal.active;
        default:
            if (voice >= firstTomVoice && voice < firstTomVoice + tomVoiceCount)
                return s.toms[voice - firstTomVoice].active;
            return false;
    }
}

// One raw sample of a sounding voice, before its output stage. The metal voices 13 to 15
// take the bank's sample of this engine sample; the others ignore it. The render loop
// steps the metal bank itself, once per sample.
inline float voiceRenderSample (EngineState& s, int32_t voice, double metalSample)
{
    switch (voice)
    {
        case bassDrumVoice:  return bassDrumRender (s.bassDrum);
        case snareVoice:     return snareRender (s.snare);
        case rimShotVoice:   return rimShotRender (s.rimShot);
        case clavesVoice:    return clavesRender (s.claves);
        case maracasVoice:   return maracasRender (s.maracas);
        case clapVoice:      return clapRender (s.clap);
        // The record's bank pointer would dangle in a byte copy of the state; the bank is
        // reached through the state instead.
        case cowbellVoice:   return cowbellRender (s.cowbell, s.metalBank);
        case closedHatVoice: return hatRender (s.closedHat, metalSample);
        case openHatVoice:   return hatRender (s.openHat, metalSample);
        case cymbalVoice:    return cymbalRender (s.cymbal, metalSample);
        default:
            if (voice >= firstTomVoice && voice < firstTomVoice + tomVoiceCount)
                return tomRender (s.toms[voice - firstTomVoice]);
            return 0.0f;
    }
}

// True while a hi-hat's choke fade runs: a mute change must not stop that fade.
bool voiceChokeFading (const EngineState& s, int32_t voice);
