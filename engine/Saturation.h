#pragma once

#include "engine/DoublePair.h"

#include <cmath>

// A Pade form of Lambert's continued fraction, tanh x = x (1 - z S(z) / Q(z)) with z = x^2;
// below 1 its own error (under 3e-17) hides in the rounding. One text for a single value
// and for lanes, so that both compute alike.
template <typename Value>
inline Value tanhBelowOne (Value x)
{
    const Value z = x * x;
    const Value s = ((44.0 * z + 12870.0) * z + 810810.0) * z + 11486475.0;
    const Value q = (((45.0 * z + 13860.0) * z + 945945.0) * z + 16216200.0) * z + 34459425.0;
    return x * (1.0 - z * s / q);
}

// tanh in double precision, within a few units in the last place of the library's and
// several times cheaper: the voices' saturation stages run it on every sample.
inline double fastTanh (double x)
{
    const double a = std::fabs (x);
    if (a < 1.0)
        return tanhBelowOne (x);
    return std::copysign (1.0 - 2.0 / (std::exp (2.0 * a) + 1.0), x); // NaN stays NaN
}

inline DoublePair fastTanh (DoublePair x)
{
    const DoublePair t = tanhBelowOne (x);
    const int outside = notBelow (x, 1.0);
    if (outside == 0)
        return t;
    return DoublePair::of ((outside & 1) != 0 ? fastTanh (x.first()) : t.first(),
                           (outside & 2) != 0 ? fastTanh (x.second()) : t.second());
}

// limit tanh (x / limit): a soft limiter that leaves small signals almost untouched.
template <typename Value>
inline Value saturate (Value x, double limit)
{
    return limit * fastTanh (x / limit);
}
