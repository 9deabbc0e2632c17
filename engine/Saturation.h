#pragma once

#include "engine/DoublePair.h"

#include <cmath>

// limit tanh (x / limit): a soft limiter that leaves small signals almost untouched. In
// double precision within a few units in the last place of the library's tanh, and several
// times cheaper: the voices' saturation stages run it on every sample.
//
// Below the limit it is a Pade form of Lambert's continued fraction with the limit folded
// into its coefficients, x (1 - w S(w) / Q(w)) with w = x^2; its own error (under 3e-17)
// hides in the rounding. Estrin's scheme keeps the chain of dependent operations short, as
// the bass drum, toms and claves feed the result back into their next sample.
template <int limit>
struct SaturationForm
{
    static constexpr double w1 = 1.0 / ((double) limit * limit); // one power of 1 / limit^2
    static constexpr double w2 = w1 * w1;
    static constexpr double w3 = w2 * w1;
    static constexpr double w4 = w2 * w2;
    static constexpr double s0 = 11486475.0 * w1, s1 = 810810.0 * w2, s2 = 12870.0 * w3, s3 = 44.0 * w4;
    static constexpr double q0 = 34459425.0, q1 = 16216200.0 * w1, q2 = 945945.0 * w2, q3 = 13860.0 * w3, q4 = 45.0 * w4;

    // One text for a single value and for lanes, so that both compute alike.
    template <typename Value>
    static Value belowLimit (Value x)
    {
        const Value w = x * x;
        const Value ww = w * w;
        const Value s = (s0 + s1 * w) + ww * (s2 + s3 * w);
        const Value q = (q0 + q1 * w) + ww * ((q2 + q3 * w) + q4 * ww);
        return x - x * (w * s / q);
    }

    static double beyondLimit (double x)
    {
        const double a = std::fabs (x) / limit;
        return limit * std::copysign (1.0 - 2.0 / (std::exp (2.0 * a) + 1.0), x); // NaN stays NaN
    }
};

template <int limit>
inline double saturate (double x)
{
    using Form = SaturationForm<limit>;
    return std::fabs (x) < limit ? Form::belowLimit (x) : Form::beyondLimit (x);
}

template <int limit>
inline DoublePair saturate (DoublePair x)
{
    using Form = SaturationForm<limit>;
    const DoublePair t = Form::belowLimit (x);
    const int beyond = notBelow (x, limit);
    if (beyond == 0)
        return t;
    return DoublePair::of ((beyond & 1) != 0 ? Form::beyondLimit (x.first()) : t.first(),
                           (beyond & 2) != 0 ? Form::beyondLimit (x.second()) : t.second());
}

inline double fastTanh (double x)
{
    return saturate<1> (x);
}
