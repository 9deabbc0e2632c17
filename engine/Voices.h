#pragma once

#include <cstdint>

struct EngineState;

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

// Whether the voice's model is running (its active flag).
bool voiceIsActive (const EngineState& s, int32_t voice);

// One raw sample of a sounding voice, before its output stage. The metal voices 13 to 15
// take the bank's sample of this engine sample; the others ignore it. The render loop
// steps the metal bank itself, once per sample.
float voiceRenderSample (EngineState& s, int32_t voice, double metalSample);

// True while a hi-hat's choke fade runs: a mute change must not stop that fade.
bool voiceChokeFading (const EngineState& s, int32_t voice);
