#pragma once

#include <cmath>

// tanh in double precision, within a few units in the last place of the library's and
// several times cheaper: the voices' saturation stages run it on every sample.
inline double fastTanh (double x)
{
    const double a = std::fabs (x);
    if (a < 1.0)
    {
        // A Pade form of Lambert's continued fraction, tanh x = x (1 - z S(z) / Q(z)) with
        // z = x^2; below 1 its own error (under 3e-17) hides in the rounding.
        const double z = x * x;
        const double s = ((44.0 * z + 12870.0) * z + 810810.0) * z + 11486475.0;
        const double q = (((45.0 * z + 13860.0) * z + 945945.0) * z + 16216200.0) * z + 34459425.0;
        return x * (1.0 - z * s / q);
    }
    return std::copysign (1.0 - 2.0 / (std::exp (2.0 * a) + 1.0), x); // NaN stays NaN
}

// limit tanh (x / limit): a soft limiter that leaves small signals almost untouched.
inline double saturate (double x, double limit)
{
    return limit * fastTanh (x / limit);
}
