#pragma once

// The engine's public functions. The owner serialises all calls on one EngineState.

#include "engine/EngineState.h"

#include <cstdint>

// Every engine sample is rendered at this rate; the owner converts to the host's.
constexpr float engineSampleRate = 44100.0f;

void engineInit (EngineState& s, float sampleRate);
void engineReset (EngineState& s);

// 1 when the name is known (including "dly_bpm"), 0 otherwise. The text is a decimal
// number or "default"; values are clamped to the parameter's range.
int32_t engineSetParameter (EngineState& s, const char* name, const char* text);

void engineSetMuteMask (EngineState& s, int32_t mask);
void engineFadeOutVoice (EngineState& s, int32_t voice);

void engineUpdateEffects (EngineState& s);

// Starts a voice with a MIDI velocity; gain scales its output stage.
void engineTrigger (EngineState& s, int32_t voice, int32_t velocity, float gain);

// Renders count samples at the record's rate into left and right.
void engineRender (EngineState& s, float* left, float* right, int32_t count);

// As engineRender; a voice whose bit is set in mask goes to voiceBuffers[voice] (times the
// volume, before pan and effects) instead of the main dry mix. Unmasked buffers may be null.
void engineRenderSeparate (EngineState& s, float* left, float* right, int32_t mask, int32_t count,
                           float* const voiceBuffers[16]);
