#pragma once

#include <cstdint>
#include <cstring>
#include <xmmintrin.h>

// Three-component combined Tausworthe generator. The words must be at least 2, 8 and 16.
struct NoiseState
{
    uint32_t s1;
    uint32_t s2;
    uint32_t s3;
};

inline void noiseSeed (NoiseState& n, uint32_t a, uint32_t b, uint32_t c)
{
    n.s1 = a;
    n.s2 = b;
    n.s3 = c;
}

// One white-noise value in [-1, 1).
inline float nextNoise (NoiseState& n)
{
    n.s1 = ((n.s1 & 0xFFFFFFFEu) << 12) ^ (((n.s1 << 13) ^ n.s1) >> 19);
    n.s2 = ((n.s2 & 0xFFFFFFF8u) << 4) ^ (((n.s2 << 2) ^ n.s2) >> 25);
    n.s3 = ((n.s3 & 0xFFFFFFF0u) << 17) ^ (((n.s3 << 3) ^ n.s3) >> 11);
    // 23 random mantissa bits under the exponent of 2.0 give a float in [2, 4).
    const uint32_t word = ((n.s1 ^ n.s2 ^ n.s3) >> 9) | 0x40000000u;
    float f;
    std::memcpy (&f, &word, sizeof f);
    return f - 3.0f;
}

// n when it is above 0, else 0: half-wave rectified noise. Without a branch, which random
// signs would mispredict half the time.
inline float positivePart (float n)
{
    return _mm_cvtss_f32 (_mm_max_ss (_mm_set_ss (n), _mm_setzero_ps()));
}
