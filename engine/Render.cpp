#include "engine/Engine.h"

#include "engine/Delay.h"
#include "engine/MasterChain.h"
#include "engine/Reverb.h"
#include "engine/Voices.h"

#include <algorithm>
#include <xmmintrin.h>

namespace
{
constexpr int32_t firstMetalVoice = cowbellVoice; // the metallic voices follow the drums
constexpr int32_t outputMaskBits = 0xFFFF;

enum MixLane
{
    mixLeft,
    mixRight,
    mixReverb,
    mixDelay
};

// Everything a render call reads once at its start: changes between calls take effect at
// the next call, never within one.
struct BlockSettings
{
    // Per voice, what its output adds to the left and right sums and to the two sends, in
    // the lanes of one SSE register (mixLeft..mixDelay); a voice on its own output adds
    // nothing to the dry sums.
    alignas (16) float mix[engineVoiceCount][4];
    float level[engineVoiceCount];
    int32_t masterCurve; // -1 when the master drive is off
    float masterDrive;
    bool driving;
    bool compressing;
    CompressorSettings compressor;
    float volume;
    bool pingPong;
};

bool voiceSounds (const EngineState& s, int32_t v)
{
    return s.voiceOut[v].fadeLevel > 0.0f && voiceIsActive (s, v);
}

float sendValue (const EngineState& s, int32_t v, int32_t slot)
{
    const int32_t index = s.voiceParamIndex[v][slot];
    return index >= 0 ? s.value[index] : 0.0f;
}

// The raw pan value maps to -1..+1 with the centre at raw 64; the far side falls linearly
// to silence while the near side stays at unity.
void panGains (const EngineState& s, int32_t v, float& left, float& right)
{
    const int32_t index = s.voiceParamIndex[v][slotPan];
    float p = 0.0f;
    if (index >= 0)
    {
        const int32_t r = s.raw[index];
        p = r < 64 ? (float) (r - 64) / 64.0f : (float) (r - 64) / 63.0f;
    }
    left = 1.0f - std::max (p, 0.0f);
    right = 1.0f + std::min (p, 0.0f);
}

BlockSettings readBlockSettings (EngineState& s, int32_t routed)
{
    BlockSettings b;
    for (int32_t v = 0; v < engineVoiceCount; ++v)
    {
        panGains (s, v, b.mix[v][mixLeft], b.mix[v][mixRight]);
        if ((routed >> v) & 1)
            b.mix[v][mixLeft] = b.mix[v][mixRight] = 0.0f;
        b.mix[v][mixReverb] = sendValue (s, v, slotReverbSend);
        b.mix[v][mixDelay] = sendValue (s, v, slotDelaySend);
        b.level[v] = s.value[s.voiceParamIndex[v][slotLevel]];
    }

    const int32_t masterDist = s.choice[s.masterDistIndex];
    b.masterCurve = masterDist - 1;
    b.masterDrive = s.value[s.masterDriveIndex];
    b.driving = masterDist >= 1 && b.masterDrive >= minimumDrive;

    const float comp = s.value[s.compIndex];
    b.compressing = comp > 0.001f;
    b.compressor = compressorSettings (comp);

    b.volume = s.value[s.volumeIndex];
    b.pingPong = s.pingPongActive != 0;
    return b;
}

// One core for both entry points, so that a mask of 0 gives exactly engineRender's output.
template <bool separate>
void renderBlock (EngineState& s, float* left, float* right, int32_t mask, int32_t count,
                  float* const* voiceBuffers)
{
    if (count <= 0)
        return;

    const BlockSettings b = readBlockSettings (s, mask);
    engineUpdateDriveCaches (s);
    if (b.masterCurve >= 0)
        masterDriveUpdate (s, b.masterCurve, b.masterDrive);

    // No voice can start during a call, so a group silent now stays silent throughout.
    bool drumSounding = false, metalSounding = false, tomsSounding = false;
    for (int32_t v = 0; v < engineVoiceCount; ++v)
    {
        if (voiceSounds (s, v))
        {
            (v < firstMetalVoice ? drumSounding : metalSounding) = true;
            tomsSounding = tomsSounding || (v >= firstTomVoice && v < firstTomVoice + tomVoiceCount);
        }
    }

    // While the toms run in step their state lives in the lanes.
    TomLanes toms;
    if (tomsSounding)
        tomLanesLoad (toms, s.toms);

    // The bank moves on one step per output sample, heard or not.
    if (! metalSounding)
        for (int32_t n = 0; n < count; ++n)
            metalAdvance (s.metalBank);

    int32_t routed[engineVoiceCount];
    int32_t routedCount = 0;
    if (separate)
        for (int32_t v = 0; v < engineVoiceCount; ++v)
            if ((mask >> v) & 1)
                routed[routedCount++] = v;

    const float sr = s.sampleRate;
    for (int32_t n = 0; n < count; ++n)
    {
        float alone[engineVoiceCount];
        if (separate)
            for (int32_t i = 0; i < routedCount; ++i)
                alone[routed[i]] = 0.0f;

        // Each voice's output, in voice order (the order in which the sums add). The four
        // sums grow together, each lane exactly as it would alone: a voice's output is always
        // finite, so adding it times 0 leaves a sum as it is.
        __m128 sums = _mm_setzero_ps();
        const auto take = [&] (int32_t v, float raw) {
            const float y = voiceOutputStep (s.voiceOut[v], voiceOutputGains[v], b.level[v], raw);
            if (separate && ((mask >> v) & 1))
                alone[v] = y; // out of the main dry mix; the sends stay
            sums = _mm_add_ps (sums, _mm_mul_ps (_mm_set1_ps (y), _mm_load_ps (b.mix[v])));
        };
        // Unrolled, so that every voice's dispatch folds to a direct call.
        const auto play = [&] (int32_t v, double metal) {
            if (voiceSounds (s, v))
                take (v, voiceRenderSample (s, v, metal));
        };

        if (drumSounding)
        {
            play (bassDrumVoice, 0.0);
            play (snareVoice, 0.0);

            if (tomsSounding)
            {
                int32_t sounding = 0;
                for (int32_t i = 0; i < tomVoiceCount; ++i)
                    if (s.voiceOut[firstTomVoice + i].fadeLevel > 0.0f && tomLaneActive (toms, i))
                        sounding |= 1 << i;
                float raw[tomVoiceCount];
                tomLanesRender (toms, sounding, raw);
                for (int32_t i = 0; i < tomVoiceCount; ++i)
                    if ((sounding >> i) & 1)
                        take (firstTomVoice + i, raw[i]);
            }

#pragma GCC unroll 4
            for (int32_t v = rimShotVoice; v < firstMetalVoice; ++v)
                play (v, 0.0);
        }

        if (metalSounding)
        {
            double metal = 0.0;
            if (voiceSounds (s, closedHatVoice) || voiceSounds (s, openHatVoice) || voiceSounds (s, cymbalVoice))
                metal = metalRender (s.metalBank);
            else
                metalAdvance (s.metalBank); // the cowbell reads the phases itself
#pragma GCC unroll 4
            for (int32_t v = firstMetalVoice; v < engineVoiceCount; ++v)
                play (v, metal);
        }

        alignas (16) float sum[4];
        _mm_store_ps (sum, sums);
        float l = sum[mixLeft], r = sum[mixRight];
        const float reverbSend = sum[mixReverb], delaySend = sum[mixDelay];

        l += reverbProcess (s.reverbL, reverbSend);
        r += reverbProcess (s.reverbR, reverbSend);

        if (b.pingPong)
        {
            float echoRight;
            l += pingPongProcess (s.delayL, s.delayR, delaySend, sr, &echoRight);
            r += echoRight;
        }
        else
        {
            const float echo = delayProcess (s.delayL, delaySend, sr);
            l += echo;
            r += echo;
        }

        if (b.driving)
        {
            l = applyDrive (l, b.masterDrive, b.masterCurve, &s.masterCrushL, s.masterDriveComp);
            r = applyDrive (r, b.masterDrive, b.masterCurve, &s.masterCrushR, s.masterDriveComp);
        }

        if (b.compressing)
            compressorProcess (s, b.compressor, l, r);

        left[n] = guardOutput (l * b.volume);
        right[n] = guardOutput (r * b.volume);

        // A voice's own output carries it after its output stage, before pan, effects and
        // the master chain.
        if (separate)
            for (int32_t i = 0; i < routedCount; ++i)
                voiceBuffers[routed[i]][n] = guardOutput (alone[routed[i]] * b.volume);
    }

    if (tomsSounding)
        tomLanesStore (toms, s.toms);
}
} // namespace

void engineRender (EngineState& s, float* left, float* right, int32_t count)
{
    renderBlock<false> (s, left, right, 0, count, nullptr);
}

void engineRenderSeparate (EngineState& s, float* left, float* right, int32_t mask, int32_t count,
                           float* const voiceBuffers[16])
{
    renderBlock<true> (s, left, right, mask & outputMaskBits, count, voiceBuffers);
}
