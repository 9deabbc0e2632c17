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

bool anyVoiceSounds (const EngineState& s, int32_t first, int32_t end)
{
    for (int32_t v = first; v < end; ++v)
        if (voiceSounds (s, v))
            return true;
    return false;
}

bool anyTomSounds (const EngineState& s)
{
    return anyVoiceSounds (s, firstTomVoice, firstTomVoice + tomVoiceCount);
}

// The samples rendered at a time, voice by voice, before they are mixed.
constexpr int32_t stretchLength = 128;

struct Stretch
{
    int32_t heard = 0;                                   // bit v: voice v sounded at the start
    alignas (16) float output[engineVoiceCount][stretchLength]; // after the output stage; 0 once stopped
    double metal[stretchLength];                         // the bank's output
    double phase4[stretchLength], phase5[stretchLength]; // and the two phases the cowbell reads
    alignas (16) float sums[4][stretchLength];            // the mix, by MixLane
    float wet[2][stretchLength];                          // the reverb's left and right
    float echo[2][stretchLength];                         // the delay's, or its mono echo first
};

// The toms in step through a stretch; a tom sounds while its fade level is above 0 and its
// lane is active.
void renderToms (EngineState& s, const BlockSettings& b, TomLanes& toms, Stretch& st, int32_t length)
{
    for (int32_t n = 0; n < length; ++n)
    {
        int32_t sounding = 0;
        for (int32_t i = 0; i < tomVoiceCount; ++i)
            if (s.voiceOut[firstTomVoice + i].fadeLevel > 0.0f && tomLaneActive (toms, i))
                sounding |= 1 << i;
        if (n == 0)
            st.heard |= sounding << firstTomVoice;
        float raw[tomVoiceCount];
        tomLanesRender (toms, sounding, raw);
        for (int32_t i = 0; i < tomVoiceCount; ++i)
        {
            const int32_t v = firstTomVoice + i;
            st.output[v][n] = (sounding >> i) & 1 ? voiceOutputStep (s.voiceOut[v], voiceOutputGains[v], b.level[v], raw[i]) : 0.0f;
        }
    }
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

    // While the toms run in step their state lives in the lanes.
    TomLanes toms;
    const bool tomsSounding = anyTomSounds (s);
    if (tomsSounding)
        tomLanesLoad (toms, s.toms);

    int32_t routed[engineVoiceCount];
    int32_t routedCount = 0;
    if (separate)
        for (int32_t v = 0; v < engineVoiceCount; ++v)
            if ((mask >> v) & 1)
                routed[routedCount++] = v;

    // Voice by voice over a stretch of samples, then sample by sample through the mix and the
    // effects: a voice's loop then overlaps its consecutive samples, which interleaving all
    // voices sample by sample cannot. The voices do not depend on each other, and each
    // sample's sums still add the voices in voice order.
    const float sr = s.sampleRate;
    for (int32_t start = 0; start < count; start += stretchLength)
    {
        const int32_t length = std::min (stretchLength, count - start);
        Stretch st;

        // A voice that is silent now stays silent: no voice can start during a call.
        const auto play = [&] (int32_t v, auto&& render) {
            if (! voiceSounds (s, v))
                return;
            st.heard |= 1 << v;
            float* y = st.output[v];
            VoiceOutputStage& out = s.voiceOut[v];
            int32_t n = 0;
            if (out.fadeRate == 0.0f && out.driveAmount < minimumDrive)
            {
                // Neither fading nor driven, and no fade can start during a call: the stage
                // is its four products, with the same factors throughout.
                const float calibration = voiceOutputGains[v], level = b.level[v];
                const float velocity = out.velocityGain, fade = out.fadeLevel;
                for (; n < length && voiceIsActive (s, v); ++n)
                    y[n] = render (n) * calibration * level * velocity * fade;
            }
            else
            {
                for (; n < length && voiceSounds (s, v); ++n)
                    y[n] = voiceOutputStep (out, voiceOutputGains[v], b.level[v], render (n));
            }
            for (; n < length; ++n)
                y[n] = 0.0f;
        };

        play (bassDrumVoice, [&] (int32_t) { return voiceRenderSample (s, bassDrumVoice, 0.0); });
        play (snareVoice, [&] (int32_t) { return voiceRenderSample (s, snareVoice, 0.0); });
        if (tomsSounding)
            renderToms (s, b, toms, st, length);
#pragma GCC unroll 4
        for (int32_t v = rimShotVoice; v < firstMetalVoice; ++v)
            play (v, [&] (int32_t) { return voiceRenderSample (s, v, 0.0); });

        // The bank steps once per sample, heard or not, before the metal voices read it.
        const bool cowbellSounding = voiceSounds (s, cowbellVoice);
        const bool bankHeard = anyVoiceSounds (s, closedHatVoice, engineVoiceCount);
        if (bankHeard || cowbellSounding)
        {
            metalStep (s.metalBank, length, bankHeard ? st.metal : nullptr, st.phase4, st.phase5);
            play (cowbellVoice, [&] (int32_t n) { return cowbellRender (s.cowbell, st.phase4[n], st.phase5[n]); });
#pragma GCC unroll 3
            for (int32_t v = closedHatVoice; v < engineVoiceCount; ++v)
                play (v, [&] (int32_t n) { return voiceRenderSample (s, v, st.metal[n]); });
        }
        else
        {
            metalStep (s.metalBank, length, nullptr, nullptr, nullptr);
        }

        // The dry sums and the sends, each sample adding the voices in voice order: a voice's
        // output is always finite, and one that has stopped adds 0, which leaves a sum as it
        // is. Four samples at a time, as each voice's contribution is the same product.
        for (int32_t lane = 0; lane < 4; ++lane)
            for (int32_t k = 0; k < length; ++k)
                st.sums[lane][k] = 0.0f;
        for (int32_t v = 0; v < engineVoiceCount; ++v)
        {
            if (((st.heard >> v) & 1) == 0)
                continue;
            for (int32_t lane = 0; lane < 4; ++lane)
            {
                const float gain = b.mix[v][lane];
                const __m128 gains = _mm_set1_ps (gain);
                int32_t k = 0;
                for (; k + 4 <= length; k += 4)
                    _mm_store_ps (st.sums[lane] + k, _mm_add_ps (_mm_load_ps (st.sums[lane] + k), _mm_mul_ps (_mm_load_ps (st.output[v] + k), gains)));
                for (; k < length; ++k)
                    st.sums[lane][k] += st.output[v][k] * gain;
            }
        }

        // An effect at rest that gets nothing in this stretch stays at rest and returns 0.
        const auto nothingTo = [&] (int32_t lane) {
            for (int32_t k = 0; k < length; ++k)
                if (st.sums[lane][k] != 0.0f)
                    return false;
            return true;
        };
        const bool reverbRests = reverbResting (s.reverbL) && reverbResting (s.reverbR) && nothingTo (mixReverb);
        if (reverbRests)
        {
            reverbSkip (s.reverbL, length);
            reverbSkip (s.reverbR, length);
        }
        else
        {
            reverbRender (s.reverbL, st.sums[mixReverb], st.wet[0], length);
            reverbRender (s.reverbR, st.sums[mixReverb], st.wet[1], length);
        }
        const bool delayRests = ! b.pingPong && delayResting (s.delayL) && nothingTo (mixDelay);
        if (delayRests)
            delaySkip (s.delayL, length, sr);
        else if (b.pingPong)
            pingPongRender (s.delayL, s.delayR, st.sums[mixDelay], st.echo[0], st.echo[1], length, sr);
        else
            delayRender (s.delayL, st.sums[mixDelay], st.echo[0], length, sr);

        for (int32_t k = 0; k < length; ++k)
        {
            const int32_t n = start + k;
            float l = st.sums[mixLeft][k], r = st.sums[mixRight][k];
            if (! reverbRests)
            {
                l += st.wet[0][k];
                r += st.wet[1][k];
            }
            if (b.pingPong)
            {
                l += st.echo[0][k];
                r += st.echo[1][k];
            }
            else if (! delayRests)
            {
                l += st.echo[0][k]; // the mono echo goes to both sides
                r += st.echo[0][k];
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
                {
                    const int32_t v = routed[i];
                    voiceBuffers[v][n] = guardOutput (((st.heard >> v) & 1 ? st.output[v][k] : 0.0f) * b.volume);
                }
        }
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
