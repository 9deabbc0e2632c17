#pragma once

#include <cstdint>

struct EngineState;

// Sets up the sixteen voice records and the metal bank; part of engineInit.
void voicesInit (EngineState& s);

// Whether the voice's model is running (its active flag).
bool voiceIsActive (const EngineState& s, int32_t voice);

// One raw sample of a sounding voice, before its output stage. The metal voices 13 to 15
// take the bank's sample of this engine sample; the others ignore it. The render loop
// steps the metal bank itself, once per sample.
float voiceRenderSample (EngineState& s, int32_t voice, double metalSample);
