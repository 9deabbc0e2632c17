#pragma once

#include <cstdint>

struct EngineState;

// The compressor's time constants for the record's sample rate; part of engineInit.
void masterChainInit (EngineState& s);

// Refreshes the master drive's compensation when its drive or curve changed; runs at the
// start of a render call while a master curve is chosen.
void masterDriveUpdate (EngineState& s, int32_t curve, float drive);

// The compressor's curve for one render call, from the "comp" value.
struct CompressorSettings
{
    float thresholdDb;
    float slope;    // 1 - 1 / ratio
    float makeUpDb;
};

CompressorSettings compressorSettings (float amount);

// One stereo sample through the compressor: a peak envelope with instant attack drives a
// soft-knee gain computer, whose gain change is smoothed before the make-up is added.
void compressorProcess (EngineState& s, const CompressorSettings& c, float& left, float& right);

// A mix sample at or beyond this magnitude, or not a number, is output as silence.
constexpr float outputLimit = 8.0f;

inline float guardOutput (float x)
{
    return x > -outputLimit && x < outputLimit ? x : 0.0f;
}
