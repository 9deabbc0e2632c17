#pragma once

#include <cstdint>

struct EngineState;

// Renders the engine's fixed 44.1 kHz into the host's rate. At 44.1 kHz the engine writes
// straight into the host's buffers; at any other rate it renders chunks into buffers of its
// own and each channel is interpolated linearly, one engine sample late.
struct RateConverter
{
    static constexpr int chunkSize = 256;
    static constexpr int voiceCount = 16;

    // Clears the interpolation state for a host rate.
    void reset (double hostRate);

    // Clears only the per-voice state, when the connected per-voice outputs change.
    void resetVoices();

    // count host samples into left/right (right may be a scratch buffer for a mono output)
    // and into each non-null voice destination, which already points at this stretch.
    void render (EngineState& engine, int count, float* left, float* right, float* const* voiceOut, int32_t voiceMask);

    double hostRate = 44100.0;
    double convPhase = 0.0;
    float convPrevL = 0.0f, convCurrL = 0.0f, convPrevR = 0.0f, convCurrR = 0.0f;
    float engineBufL[chunkSize] {};
    float engineBufR[chunkSize] {};
    float auxConvPrev[voiceCount] {};
    float auxConvCurr[voiceCount] {};
    float auxEngineBuf[voiceCount][chunkSize] {};

private:
    void renderEngine (EngineState& engine, float* left, float* right, float* const* voiceBuffers, int32_t voiceMask, int count);
    void renderSlow (EngineState& engine, float* left, float* right, float* const* voiceOut, int32_t voiceMask, int index);
};
