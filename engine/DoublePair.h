#pragma once

// Two doubles in one SSE2 register (the x86-64 baseline), for a model that runs several
// instances in step. Each lane performs exactly the scalar operations, one IEEE rounding
// each and no contraction, so a lane's result is bit for bit the scalar result.

#include <emmintrin.h>

struct DoublePair
{
    __m128d v;

    static DoublePair of (double both) { return { _mm_set1_pd (both) }; }
    static DoublePair of (double first, double second) { return { _mm_setr_pd (first, second) }; }

    double first() const { return _mm_cvtsd_f64 (v); }
    double second() const { return _mm_cvtsd_f64 (_mm_unpackhi_pd (v, v)); }
};

inline DoublePair operator- (DoublePair a) { return { _mm_xor_pd (a.v, _mm_set1_pd (-0.0)) }; }
inline DoublePair operator+ (DoublePair a, DoublePair b) { return { _mm_add_pd (a.v, b.v) }; }
inline DoublePair operator- (DoublePair a, DoublePair b) { return { _mm_sub_pd (a.v, b.v) }; }
inline DoublePair operator* (DoublePair a, DoublePair b) { return { _mm_mul_pd (a.v, b.v) }; }
inline DoublePair operator/ (DoublePair a, DoublePair b) { return { _mm_div_pd (a.v, b.v) }; }
inline DoublePair operator+ (DoublePair a, double b) { return a + DoublePair::of (b); }
inline DoublePair operator+ (double a, DoublePair b) { return DoublePair::of (a) + b; }
inline DoublePair operator- (double a, DoublePair b) { return DoublePair::of (a) - b; }
inline DoublePair operator* (double a, DoublePair b) { return DoublePair::of (a) * b; }
inline DoublePair operator* (DoublePair a, double b) { return a * DoublePair::of (b); }
inline DoublePair operator/ (DoublePair a, double b) { return a / DoublePair::of (b); }

// Lane masks are ints: bit 0 for the first lane, bit 1 for the second.

// The lanes whose magnitude is not below limit, NaN included.
inline int notBelow (DoublePair a, double limit)
{
    const __m128d magnitude = _mm_andnot_pd (_mm_set1_pd (-0.0), a.v);
    return _mm_movemask_pd (_mm_cmpnlt_pd (magnitude, _mm_set1_pd (limit)));
}

// Each lane that is below limit becomes 0.
inline DoublePair zeroBelow (DoublePair a, double limit)
{
    return { _mm_andnot_pd (_mm_cmplt_pd (a.v, _mm_set1_pd (limit)), a.v) };
}

// Comparisons give a mask per lane (all bits set where true), for select and lanesOf.
inline DoublePair lessThan (DoublePair a, DoublePair b) { return { _mm_cmplt_pd (a.v, b.v) }; }
inline DoublePair greaterThan (DoublePair a, DoublePair b) { return { _mm_cmpgt_pd (a.v, b.v) }; }
inline DoublePair atLeast (DoublePair a, DoublePair b) { return { _mm_cmpge_pd (a.v, b.v) }; }
inline DoublePair operator| (DoublePair a, DoublePair b) { return { _mm_or_pd (a.v, b.v) }; }

// Per lane: a where the mask is set, else b.
inline DoublePair select (DoublePair mask, DoublePair a, DoublePair b)
{
    return { _mm_or_pd (_mm_and_pd (mask.v, a.v), _mm_andnot_pd (mask.v, b.v)) };
}

inline int lanesOf (DoublePair mask)
{
    return _mm_movemask_pd (mask.v);
}

inline DoublePair loadUnaligned (const double* at)
{
    return { _mm_loadu_pd (at) };
}

inline void storeUnaligned (double* at, DoublePair a)
{
    _mm_storeu_pd (at, a.v);
}

// Pairs from and to arrays aligned to 16 bytes; a store writes only the given lanes.
inline DoublePair loadPair (const double* at)
{
    return { _mm_load_pd (at) };
}

inline void storeLanes (double* at, DoublePair a, int lanes)
{
    if (lanes == 3)
        _mm_store_pd (at, a.v);
    else if (lanes == 1)
        _mm_storel_pd (at, a.v);
    else if (lanes == 2)
        _mm_storeh_pd (at + 1, a.v);
}
