#include "engine/Reverb.h"

#include "engine/SendEffect.h"

#include <cmath>
#include <cstring>

namespace
{
// A comb whose damping state has fallen below 2^-20 holds nothing that could still reach a
// write above the quantiser's step.
constexpr float settledDamp = 9.5367431640625e-07f;

// In silent mode the damping states only decay, and would end in subnormal numbers, which
// are slow, without reaching 0; this far below the quantiser's step they become 0.
constexpr float restingDamp = 0x1p-100f;

int32_t advance (int32_t index, int32_t length)
{
    return ++index >= length ? 0 : index;
}

float dampingOf (const ReverbUnit& r)
{
    return 0.75f - 0.55f * r.tone;
}

// The loop may skip its work only while it is stable: the lines are empty and stay so.
bool stable (float damp, float g)
{
    return g < 1.0f && damp >= 0.0f && damp < 1.0f;
}
} // namespace

bool reverbResting (const ReverbUnit& r)
{
    if (r.silent == 0 || r.inputHighPass.w1 != 0.0 || r.inputHighPass.w2 != 0.0 || ! stable (dampingOf (r), r.decay))
        return false;
    for (float d : r.combDamp)
        if (d != 0.0f)
            return false;
    return true;
}

void reverbSkip (ReverbUnit& r, int32_t count)
{
    for (int i = 0; i < 4; ++i)
        r.combIndex[i] = (int32_t) (((int64_t) r.combIndex[i] + count) % (reverbCombLengths[i] + r.spread));
    for (int i = 0; i < 2; ++i)
        r.allpassIndex[i] = (int32_t) (((int64_t) r.allpassIndex[i] + count) % (reverbAllpassLengths[i] + r.spread));
}

void reverbInit (ReverbUnit& r, float sampleRate, int32_t spread)
{
    // The spread lengthens all six lines, so each length plus spread must fit its buffer.
    r.spread = spread;
    setHighPassCoeffs (r.inputHighPass, r.highPassFreq, sendHighPassK, sampleRate);
    r.inputHighPass.w1 = 0.0;
    r.inputHighPass.w2 = 0.0;
    std::memset (r.combBuffer, 0, sizeof r.combBuffer);
    std::memset (r.combIndex, 0, sizeof r.combIndex);
    std::memset (r.combDamp, 0, sizeof r.combDamp);
    std::memset (r.allpassBuffer, 0, sizeof r.allpassBuffer);
    std::memset (r.allpassIndex, 0, sizeof r.allpassIndex);
    r.silent = 1;
    r.silentSamples = 0;
}

void reverbRender (ReverbUnit& r, const float* in, float* out, int32_t count)
{
    const float damp = dampingOf (r);
    const float g = r.decay;
    const float level = r.level;
    const bool loopStable = stable (damp, g);

    // The unit's positions and damping states live in registers through the call. The four
    // combs run side by side in the lanes of one SSE register, each lane doing exactly what
    // a comb alone does: y from the line, the damping low-pass, the quantised write.
    int32_t lengths[4], index[4], allpassLengths[2], allpassIndex[2];
    for (int i = 0; i < 4; ++i)
    {
        lengths[i] = reverbCombLengths[i] + r.spread;
        index[i] = r.combIndex[i];
    }
    for (int i = 0; i < 2; ++i)
    {
        allpassLengths[i] = reverbAllpassLengths[i] + r.spread;
        allpassIndex[i] = r.allpassIndex[i];
    }
    __m128 combDamp = _mm_loadu_ps (r.combDamp);
    int32_t silent = r.silent, silentSamples = r.silentSamples;
    const int32_t silenceAfter = reverbCombLengths[3] + r.spread; // one pass of the longest comb
    const __m128 magnitudeMask = _mm_set1_ps (-0.0f);

    for (int32_t n = 0; n < count; ++n)
    {
        const float hp = sendHighPassStep (r.inputHighPass, in[n]);
        if (silent != 0)
        {
            // Only a stable loop may skip its work: the lines are empty and stay so.
            if (hp == 0.0f && loopStable)
            {
                for (int i = 0; i < 4; ++i)
                    index[i] = advance (index[i], lengths[i]);
                for (int i = 0; i < 2; ++i)
                    allpassIndex[i] = advance (allpassIndex[i], allpassLengths[i]);
                const __m128 decayed = _mm_mul_ps (combDamp, _mm_set1_ps (damp));
                combDamp = _mm_andnot_ps (_mm_cmplt_ps (_mm_andnot_ps (magnitudeMask, decayed), _mm_set1_ps (restingDamp)), decayed);
                out[n] = 0.0f;
                continue;
            }
            silent = 0;
            silentSamples = 0;
        }

        float* slots[4];
        float y[4];
        for (int i = 0; i < 4; ++i)
        {
            slots[i] = &r.combBuffer[i][index[i]];
            y[i] = *slots[i];
            index[i] = advance (index[i], lengths[i]);
        }
        const __m128 ys = _mm_setr_ps (y[0], y[1], y[2], y[3]); // from registers: a wide load of fresh narrow stores would stall
        combDamp = _mm_add_ps (_mm_mul_ps (_mm_sub_ps (combDamp, ys), _mm_set1_ps (damp)), ys);
        const __m128 written = quantiseForLine (_mm_add_ps (_mm_mul_ps (combDamp, _mm_set1_ps (g)), _mm_set1_ps (hp)));
        float w[4];
        _mm_storeu_ps (w, written);
        for (int i = 0; i < 4; ++i)
            *slots[i] = w[i];

        const __m128 settled = _mm_cmplt_ps (_mm_andnot_ps (magnitudeMask, combDamp), _mm_set1_ps (settledDamp));
        bool wroteOnlyZeros = hp == 0.0f && _mm_movemask_ps (_mm_and_ps (_mm_cmpeq_ps (written, _mm_setzero_ps()), settled)) == 0xF;

        float sum = 0.0f;
        for (int i = 0; i < 4; ++i)
            sum += y[i];

        float a = sum * 0.25f;
        for (int i = 0; i < 2; ++i)
        {
            float& slot = r.allpassBuffer[i][allpassIndex[i]];
            const float b = slot;
            slot = 0.5f * b + a;
            wroteOnlyZeros = wroteOnlyZeros && slot == 0.0f;
            a = b - 0.5f * a;
            allpassIndex[i] = advance (allpassIndex[i], allpassLengths[i]);
        }

        // One pass of the longest comb with nothing but zeros leaves every line empty.
        if (wroteOnlyZeros)
        {
            if (++silentSamples >= silenceAfter)
                silent = 1;
        }
        else
        {
            silentSamples = 0;
        }

        out[n] = a * level;
    }

    for (int i = 0; i < 4; ++i)
        r.combIndex[i] = index[i];
    for (int i = 0; i < 2; ++i)
        r.allpassIndex[i] = allpassIndex[i];
    _mm_storeu_ps (r.combDamp, combDamp);
    r.silent = silent;
    r.silentSamples = silentSamples;
}

float reverbProcess (ReverbUnit& r, float x)
{
    float y;
    reverbRender (r, &x, &y, 1);
    return y;
}
