#include "processor/RateConverter.h"

#include "engine/Engine.h"

namespace
{
constexpr double engineRate = 44100.0;

float lerp (float prev, float curr, float f)
{
    return prev + (curr - prev) * f;
}

// Where each host sample of a chunk falls: how many of the chunk's engine samples have been
// taken once it is reached, and its fraction between the last two. Every channel of the
// chunk, main and per voice, interpolates by the same plan.
struct ChunkPlan
{
    static constexpr int capacity = 1024; // host samples; a chunk ends early beyond

    int consumed[capacity];
    float fraction[capacity];
    int hostSamples = 0;
    int engineSamples = 0;
    double phase = 0.0; // the converter's phase after the chunk
};

// Plans host samples from the phase, with one rounding each as the converter always did,
// until the next one would need more than chunkSize engine samples.
void planChunk (ChunkPlan& plan, double phase, double t, int count, int chunkSize)
{
    plan.hostSamples = plan.engineSamples = 0;
    while (plan.hostSamples < count && plan.hostSamples < ChunkPlan::capacity)
    {
        double p = phase + t;
        int needed = 0;
        while (p >= 1.0)
        {
            p -= 1.0;
            ++needed;
        }
        if (plan.engineSamples + needed > chunkSize)
            break;
        phase = p;
        plan.engineSamples += needed;
        plan.consumed[plan.hostSamples] = plan.engineSamples;
        plan.fraction[plan.hostSamples] = (float) phase;
        ++plan.hostSamples;
    }
    plan.phase = phase;
}

// One channel of a chunk: each host sample lies between the two engine samples taken last,
// which come from the pair carried over from the previous chunk until two of this one are in.
void interpolate (const ChunkPlan& plan, const float* engine, float& prevOut, float& currOut, float* out)
{
    const auto sampleAt = [&] (int k) { return k >= 0 ? engine[k] : (k == -1 ? currOut : prevOut); };
    int i = 0;
    for (; i < plan.hostSamples && plan.consumed[i] < 2; ++i)
        out[i] = lerp (sampleAt (plan.consumed[i] - 2), sampleAt (plan.consumed[i] - 1), plan.fraction[i]);
    for (; i < plan.hostSamples; ++i)
    {
        const float* at = engine + plan.consumed[i];
        out[i] = lerp (at[-2], at[-1], plan.fraction[i]);
    }
    const float prev = sampleAt (plan.engineSamples - 2), curr = sampleAt (plan.engineSamples - 1);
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
    ChunkPlan plan;
    int done = 0;
    while (done < count)
    {
        planChunk (plan, convPhase, t, count - done, chunkSize);
        if (plan.hostSamples == 0)
        {
            renderSlow (engine, left, right, voiceOut, voiceMask, done);
            ++done;
            continue;
        }

        if (plan.engineSamples > 0)
            renderEngine (engine, engineBufL, engineBufR, engineDest, voiceMask, plan.engineSamples);

        interpolate (plan, engineBufL, convPrevL, convCurrL, left + done);
        interpolate (plan, engineBufR, convPrevR, convCurrR, right + done);
        if (voiceMask != 0)
        {
            for (int k = 0; k < connectedCount; ++k)
            {
                const int v = connected[k];
                interpolate (plan, auxEngineBuf[v], auxConvPrev[v], auxConvCurr[v], voiceOut[v] + done);
            }
        }
        convPhase = plan.phase;
        done += plan.hostSamples;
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
