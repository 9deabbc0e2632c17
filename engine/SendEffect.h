#pragma once

// What the reverb and the delay share: the input high-pass with its idle shortcut, and the
// quantiser for every value fed back into their lines.

#include "engine/Filters.h"

#include <cmath>
#include <cstdint>
#include <emmintrin.h>

// Bandwidth factor of the input high-pass: a Butterworth response.
constexpr double sendHighPassK = 1.4142135623730951;

// Without input the section's states decay until they hang in subnormal numbers, which are
// slow, never reaching 0. Below this they no longer reach a single-precision output, nor the
// sum with any input, so they are settled to 0.
constexpr double settledSendState = 0x1p-300;

// One step of an effect's input high-pass. A settled section with no input stays untouched,
// so that an idle effect costs nothing here.
inline float sendHighPassStep (DirectFormSection& f, float x)
{
    if (x == 0.0f && std::fabs (f.w1) < settledSendState && std::fabs (f.w2) < settledSendState)
    {
        f.w1 = 0.0;
        f.w2 = 0.0;
        return 0.0f;
    }
    return (float) directFormStep (f, x);
}

// Values written back into a line are truncated toward zero to multiples of 1/2048, so that
// tails die out to exact zeros and never turn denormal.
constexpr float lineStepsPerUnit = 2048.0f;

inline float quantiseForLine (float x)
{
    // From 4096 up every float is already a multiple of 1/2048, so the integer conversion is
    // only needed (and only defined) below that. A non-finite value would poison the line for
    // good, so it is dropped.
    if (std::fabs (x) < 4096.0f)
        return (float) (int32_t) (x * lineStepsPerUnit) / lineStepsPerUnit;
    return std::isfinite (x) ? x : 0.0f;
}

// The same for four values side by side (the reverb's four combs), lane for lane.
inline __m128 quantiseForLine (__m128 x)
{
    const __m128 magnitude = _mm_andnot_ps (_mm_set1_ps (-0.0f), x);
    const __m128 small = _mm_cmplt_ps (magnitude, _mm_set1_ps (4096.0f));
    const __m128 finite = _mm_cmplt_ps (magnitude, _mm_set1_ps (INFINITY));
    const __m128 steps = _mm_cvtepi32_ps (_mm_cvttps_epi32 (_mm_mul_ps (x, _mm_set1_ps (lineStepsPerUnit))));
    const __m128 quantised = _mm_div_ps (steps, _mm_set1_ps (lineStepsPerUnit));
    return _mm_or_ps (_mm_and_ps (small, quantised), _mm_andnot_ps (small, _mm_and_ps (finite, x)));
}
