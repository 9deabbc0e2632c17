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

float reverbProcess (ReverbUnit& r, float x)
{
    const float hp = sendHighPassStep (r.inputHighPass, x);
    const float damp = dampingOf (r);
    const float g = r.decay;

    if (r.silent != 0)
    {
        if (hp == 0.0f && stable (damp, g))
        {
            for (int i = 0; i < 4; ++i)
            {
                r.combIndex[i] = advance (r.combIndex[i], reverbCombLengths[i] + r.spread);
                const float decayed = r.combDamp[i] * damp;
                r.combDamp[i] = std::fabs (decayed) < restingDamp ? 0.0f : decayed;
            }
            for (int i = 0; i < 2; ++i)
                r.allpassIndex[i] = advance (r.allpassIndex[i], reverbAllpassLengths[i] + r.spread);
            return 0.0f;
        }
        r.silent = 0;
        r.silentSamples = 0;
    }

    // The four combs side by side in one SSE register, each lane doing exactly what the
    // scalar comb does: y from the line, the damping low-pass, the quantised write.
    float* slots[4];
    float y[4];
    for (int i = 0; i < 4; ++i)
    {
        slots[i] = &r.combBuffer[i][r.combIndex[i]];
        y[i] = *slots[i];
        r.combIndex[i] = advance (r.combIndex[i], reverbCombLengths[i] + r.spread);
    }
    const __m128 ys = _mm_setr_ps (y[0], y[1], y[2], y[3]); // from registers: a wide load of fresh narrow stores would stall
    const __m128 damped = _mm_add_ps (_mm_mul_ps (_mm_sub_ps (_mm_loadu_ps (r.combDamp), ys), _mm_set1_ps (damp)), ys);
    _mm_storeu_ps (r.combDamp, damped);
    const __m128 written = quantiseForLine (_mm_add_ps (_mm_mul_ps (damped, _mm_set1_ps (g)), _mm_set1_ps (hp)));
    float w[4];
    _mm_storeu_ps (w, written);
    for (int i = 0; i < 4; ++i)
        *slots[i] = w[i];

    const __m128 settled = _mm_cmplt_ps (_mm_andnot_ps (_mm_set1_ps (-0.0f), damped), _mm_set1_ps (settledDamp));
    bool wroteOnlyZeros = hp == 0.0f && _mm_movemask_ps (_mm_and_ps (_mm_cmpeq_ps (written, _mm_setzero_ps()), settled)) == 0xF;

    float sum = 0.0f;
    for (int i = 0; i < 4; ++i)
        sum += y[i];

    float a = sum * 0.25f;
    for (int i = 0; i < 2; ++i)
    {
        float& slot = r.allpassBuffer[i][r.allpassIndex[i]];
        const float b = slot;
        slot = 0.5f * b + a;
        wroteOnlyZeros = wroteOnlyZeros && slot == 0.0f;
        a = b - 0.5f * a;
        r.allpassIndex[i] = advance (r.allpassIndex[i], reverbAllpassLengths[i] + r.spread);
    }

    // One pass of the longest comb with nothing but zeros leaves every line empty.
    if (wroteOnlyZeros)
    {
        if (++r.silentSamples >= reverbCombLengths[3] + r.spread)
            r.silent = 1;
    }
    else
    {
        r.silentSamples = 0;
    }

    return a * r.level;
}
