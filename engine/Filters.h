#pragma once

#include <cmath>

// RBJ high-pass scaled by a gain, transposed direct form II.
struct Biquad
{
    double b0, b1, b2, a1, a2;
    double s1, s2;
};

// Direct form II with the feedback coefficients stored sign-inverted.
struct DirectFormSection
{
    double w1, w2;
    double b0, b1, b2, c1, c2;
};

// Second-order Butterworth; the numerator (1, -2, 1) or (1, 2, 1) is implied by its use.
struct ButterworthSection
{
    double w1, w2;
    double g, c1, c2;
};

// Third-order filter from a resistor-capacitor network, transposed direct form II.
struct RcFilter3
{
    double b0, b1, b2, b3;
    double a0, a1, a2, a3;
    double s1, s2, s3;
};

// Sets the coefficients and zeroes both states.
void setHighPassGainCoeffs (Biquad& f, double frequency, double q, double gain, double sampleRate);

// Sets the coefficients and keeps the states; every caller passes k = sqrt(2).
void setHighPassCoeffs (DirectFormSection& f, double frequency, double k, double sampleRate);

// Set the coefficients and keep the states.
void setButterworthHighPass (ButterworthSection& f, double frequency, double sampleRate);
void setButterworthLowPass (ButterworthSection& f, double frequency, double sampleRate);

// Sets the coefficients and zeroes the states.
void rcFilterInit (RcFilter3& f, double r1, double r2, double r3, double c1, double c2, double c3,
                   double sampleRate);

inline double biquadStep (Biquad& f, double x)
{
    const double y = f.b0 * x + f.s1;
    f.s1 = f.b1 * x - f.a1 * y + f.s2;
    f.s2 = f.b2 * x - f.a2 * y;
    return y;
}

inline double directFormStep (DirectFormSection& f, double x)
{
    const double w = x + f.c1 * f.w1 + f.c2 * f.w2;
    const double y = f.b0 * w + f.b1 * f.w1 + f.b2 * f.w2;
    f.w2 = f.w1;
    f.w1 = w;
    return y;
}

inline double butterworthHighPassStep (ButterworthSection& f, double x)
{
    const double w = x + f.c1 * f.w1 + f.c2 * f.w2;
    const double y = f.g * (w - 2.0 * f.w1 + f.w2);
    f.w2 = f.w1;
    f.w1 = w;
    return y;
}

inline double butterworthLowPassStep (ButterworthSection& f, double x)
{
    const double w = x + f.c1 * f.w1 + f.c2 * f.w2;
    const double y = f.g * (w + 2.0 * f.w1 + f.w2);
    f.w2 = f.w1;
    f.w1 = w;
    return y;
}

inline double rcFilterStep (RcFilter3& f, double x)
{
    const double y = f.b0 * x + f.s1;
    f.s1 = f.b1 * x - f.a1 * y + f.s2;
    f.s2 = f.b2 * x - f.a2 * y + f.s3;
    f.s3 = f.b3 * x - f.a3 * y;
    return y;
}

// One-pole sections, kept inline in the voice records as plain fields.
inline double onePoleCoef (double frequency, double sampleRate)
{
    return std::exp (-2.0 * M_PI * frequency / sampleRate);
}

inline double onePoleLowPass (double& state, double coef, double x)
{
    state = state + (1.0 - coef) * (x - state);
    return state;
}

inline double onePoleHighPass (double& state, double& previousInput, double coef, double x)
{
    state = coef * (state + x - previousInput);
    previousInput = x;
    return state;
}

// Level to gain of the hats' and cymbal's amplifier: silent up to 0.5899, a gentle
// quadratic fade-in, then linear; the pieces meet at d = 1.2 with value 0.6 and slope 1.
inline double vcaCurve (double level)
{
    const double d = level - 0.5899;
    if (d <= 0.0)
        return 0.0;
    if (d < 1.2)
        return d * d / 2.4;
    return d - 0.6;
}
