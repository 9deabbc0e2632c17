/*
 * Computes filter coefficients, either from a frequency or, in rcFilterInit, from resistor and
 * capacitor values. setHighPassGainCoeffs and rcFilterInit also clear the filter's state, while
 * the other functions leave it alone, so a running filter can be retuned.
 */
#include "engine/Filters.h"

#include <cmath>

namespace
{
constexpr double twoPi = 2.0 * M_PI;
constexpr double sqrt2 = 1.4142135623730951;
}

void setHighPassGainCoeffs (Biquad& f, double frequency, double q, double gain, double sampleRate)
{
    const double w = twoPi * frequency / sampleRate;
    const double alpha = std::sin (w) / (2.0 * q);
    const double cw = std::cos (w);
    f.b0 = (1.0 + cw) * gain * 0.5 / (1.0 + alpha);
    f.b2 = f.b0;
    f.b1 = -(1.0 + cw) * gain / (1.0 + alpha);
    f.a1 = -2.0 * cw / (1.0 + alpha);
    f.a2 = (1.0 - alpha) / (1.0 + alpha);
    f.s1 = 0.0;
    f.s2 = 0.0;
}

void setHighPassCoeffs (DirectFormSection& f, double frequency, double k, double sampleRate)
{
    const double w = twoPi * frequency / sampleRate;
    // k takes the place of 1 / q in setHighPassGainCoeffs: k = 2 gives the same alpha as q = 0.5.
    const double alpha = std::sin (w) * 0.5 * k;
    const double n = 1.0 / (1.0 + alpha);
    const double cw = std::cos (w);
    f.b0 = (1.0 + cw) * 0.5 * n;
    f.b2 = f.b0;
    f.b1 = -(1.0 + cw) * n;
    // c1 and c2 are the denominator terms with their sign turned, unlike a1 and a2 in Biquad.
    f.c1 = 2.0 * cw * n;
    f.c2 = -(1.0 - alpha) * n;
}

// Serves both types: the low-pass passes the inverse of t and turns the sign of c1. At a quarter
// of the sample rate t is 1, so c1 is about 0 and g about 0.293 for both.
static void setButterworth (ButterworthSection& f, double t, double sign)
{
    f.g = 1.0 / (1.0 + sqrt2 * t + t * t);
    f.c1 = sign * 2.0 * (1.0 - t * t) * f.g;
    f.c2 = -(1.0 - sqrt2 * t + t * t) * f.g;
}

void setButterworthHighPass (ButterworthSection& f, double frequency, double sampleRate)
{
    setButterworth (f, std::tan (M_PI * frequency / sampleRate), 1.0);
}

void setButterworthLowPass (ButterworthSection& f, double frequency, double sampleRate)
{
    setButterworth (f, 1.0 / std::tan (M_PI * frequency / sampleRate), -1.0);
}

void rcFilterInit (RcFilter3& f, double r1, double r2, double r3, double c1, double c2, double c3,
                   double sampleRate)
{
    // Prototype H(s) = -(p s + q s^2) / (1 + d s + e s^2 + u s^3), bilinear without prewarping.
    const double p = r3 * c3;
    const double q = r2 * r3 * c3 * (c1 + c2);
    const double d = r2 * (c1 + c2) + r1 * c3;
    const double e = r1 * r2 * c3 * (c1 + c2) + r2 * r3 * c1 * c2;
    const double u = r1 * r2 * r3 * c1 * c2 * c3;
    // The bilinear transform replaces s by K (1 - z^-1) / (1 + z^-1).
    const double K = 2.0 * sampleRate;
    const double K2 = K * K;
    const double K3 = K2 * K;
    const double D = 1.0 + d * K + e * K2 + u * K3;

    // Dividing by D makes a0 equal 1. The four b terms add up to zero, so a constant input is
    // blocked.
    f.b0 = (-p * K - q * K2) / D;
    f.b1 = (-p * K + q * K2) / D;
    f.b2 = (p * K + q * K2) / D;
    f.b3 = (p * K - q * K2) / D;
    f.a0 = 1.0;
    f.a1 = (3.0 + d * K - e * K2 - 3.0 * u * K3) / D;
    f.a2 = (3.0 - d * K - e * K2 + 3.0 * u * K3) / D;
    f.a3 = (1.0 - d * K + e * K2 - u * K3) / D;
    f.s1 = 0.0;
    f.s2 = 0.0;
    f.s3 = 0.0;
}
