/*
 * Turns the engine's fixed-rate output into blocks at the host's rate, for the stereo pair and up
 * to 16 separate voices. reset sets the starting phase for a rate and must come before a render at
 * that rate. When the rates differ, render plans how many engine samples fit a chunk, has the
 * engine produce exactly those, then interpolates the voices and the main channels from the same
 * phase. The phase and each channel's last two samples carry over between chunks and calls, so the
 * signal continues across block boundaries.
 */
#include "processor/RateConverter.h"

#include "engine/Engine.h"

namespace
{
constexpr double engineRate = 44100.0;

float lerp (float prev, float curr, float f)
{
    return prev + (curr - prev) * f;
}

// One voice's output for a chunk, a channel at a time for sequential access. It repeats the
// main channels' phase steps from the same start, so it uses exactly the same fractions.
void interpolateVoice (double phase, double t, int count, const float* engine, float& prevOut, float& currOut, float* out)
{
    float prev = prevOut, curr = currOut;
    int d = 0;
    for (int i = 0; i < count; ++i)
    {
        phase += t;
        while (phase >= 1.0)
        {
            prev = curr;
            curr = engine[d++];
            phase -= 1.0;
        }
        out[i] = lerp (prev, curr, (float) phase);
    }
    prevOut = prev;
    currOut = curr;
}
} // namespace

void RateConverter::reset (double rate)
{
    hostRate = rate;
    // At 48 kHz the step is 0.91875, so the phase starts at 0.08125 and the first step lands on
    // 1.0, taking one engine sample. Below 44.1 kHz the start is negative: at 22.05 kHz it is -1,
    // and the step of 2 again takes just one.
    convPhase = 1.0 - engineRate / hostRate; // the first host sample takes the first engine sample
    convPrevL = convCurrL = convPrevR = convCurrR = 0.0f;
    resetVoices();
}

// Leaves the phase alone, because the main channels share it; the voices restart from zero rather
// than from an old sample.
void RateConverter::resetVoices()
{
    for (int v = 0; v < voiceCount; ++v)
        auxConvPrev[v] = auxConvCurr[v] = 0.0f;
}

void RateConverter::renderEngine (EngineState& engine, float* left, float* right, float* const* voiceBuffers,
                                  int32_t voiceMask, int count)
{
    // Only whether voiceMask is zero matters here: the mask passed on is rebuilt from the non-null
    // buffers, so it names no voice without a destination.
    int32_t mask = 0;
    if (voiceMask != 0 && voiceBuffers != nullptr)
        for (int v = 0; v < voiceCount; ++v)
            if (voiceBuffers[v] != nullptr)
                mask |= 1 << v;

    if (mask != 0)
        engineRenderSeparate (engine, left, right, mask, count, voiceBuffers);
    else
        engineRender (engine, left, right, count);
}

void RateConverter::render (EngineState& engine, int count, float* left, float* right, float* const* voiceOut,
                            int32_t voiceMask)
{
    if (count <= 0)
        return;

    if (hostRate == engineRate)
    {
        renderEngine (engine, left, right, voiceOut, voiceMask, count);
        return;
    }

    float* engineDest[voiceCount] {};
    int connected[voiceCount];
    int connectedCount = 0;
    for (int v = 0; v < voiceCount; ++v)
    {
        if (voiceOut != nullptr && voiceOut[v] != nullptr)
        {
            engineDest[v] = auxEngineBuf[v];
            connected[connectedCount++] = v;
        }
    }

    const double t = engineRate / hostRate;
    int done = 0;
    while (done < count)
    {
        // Plan on a copy of the phase, with the same arithmetic as the production below, so
        // exactly the planned engine samples are consumed.
        double phase = convPhase;
        // From a fresh reset at 48 kHz, 279 host samples use exactly 256 engine samples; the 280th
        // would need one more, so it waits for the next chunk.
        int hostSamples = 0, engineSamples = 0;
        while (done + hostSamples < count)
        {
            double p = phase + t;
            int needed = 0;
            while (p >= 1.0)
            {
                p -= 1.0;
                ++needed;
            }
            if (engineSamples + needed > chunkSize)
                break;
            phase = p;
            engineSamples += needed;
            ++hostSamples;
        }

        // A single step needs more than 256 engine samples, at host rates under about 172 Hz.
        // Without this branch done would not advance and the loop would never end.
        if (hostSamples == 0)
        {
            renderSlow (engine, left, right, voiceOut, voiceMask, done);
            ++done;
            continue;
        }

        // Above 44.1 kHz a short stretch may need no new engine sample; the stored pair still
        // covers it.
        if (engineSamples > 0)
            renderEngine (engine, engineBufL, engineBufR, engineDest, voiceMask, engineSamples);

        // Voices go first, because the main loop below moves convPhase, which they must start
        // from.
        if (voiceMask != 0)
        {
            for (int k = 0; k < connectedCount; ++k)
            {
                const int v = connected[k];
                interpolateVoice (convPhase, t, hostSamples, auxEngineBuf[v], auxConvPrev[v], auxConvCurr[v],
                                  voiceOut[v] + done);
            }
        }

        int d = 0;
        for (int i = 0; i < hostSamples; ++i)
        {
            convPhase += t;
            while (convPhase >= 1.0)
            {
                convPrevL = convCurrL;
                convCurrL = engineBufL[d];
                convPrevR = convCurrR;
                convCurrR = engineBufR[d];
                ++d;
                convPhase -= 1.0;
            }

            const float f = (float) convPhase;
            left[done + i] = lerp (convPrevL, convCurrL, f);
            right[done + i] = lerp (convPrevR, convCurrR, f);
        }
        done += hostSamples;
    }
}

// Host rates so low that one host sample needs more than a chunk of engine samples.
void RateConverter::renderSlow (EngineState& engine, float* left, float* right, float* const* voiceOut,
                                int32_t voiceMask, int index)
{
    float* engineDest[voiceCount] {};
    for (int v = 0; v < voiceCount; ++v)
        if (voiceOut != nullptr && voiceOut[v] != nullptr)
            engineDest[v] = auxEngineBuf[v];

    convPhase += engineRate / hostRate;
    while (convPhase >= 1.0)
    {
        // The current samples must be saved before the engine writes straight over convCurrL and
        // convCurrR.
        convPrevL = convCurrL;
        convPrevR = convCurrR;
        for (int v = 0; v < voiceCount; ++v)
            auxConvPrev[v] = auxConvCurr[v];
        renderEngine (engine, &convCurrL, &convCurrR, engineDest, voiceMask, 1);
        for (int v = 0; v < voiceCount; ++v)
            if (engineDest[v] != nullptr)
                auxConvCurr[v] = auxEngineBuf[v][0];
        convPhase -= 1.0;
    }

    const float f = (float) convPhase;
    left[index] = lerp (convPrevL, convCurrL, f);
    right[index] = lerp (convPrevR, convCurrR, f);
    for (int v = 0; v < voiceCount; ++v)
        if (voiceOut != nullptr && voiceOut[v] != nullptr)
            voiceOut[v][index] = lerp (auxConvPrev[v], auxConvCurr[v], f);
}
