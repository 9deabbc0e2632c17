#pragma once

// Two-pole band-pass, transposed direct form II, unity gain at its centre.
// The numerator is b0, 0, -b0.
struct Resonator
{
    double b0;
    double a1;
    double a2;
    double s1;
    double s2;
};

// Sets the coefficients and keeps the states, so a ringing resonator retunes without a click.
void setResonatorCoeffs (Resonator& r, double frequency, double q, double sampleRate);

inline double resonatorStep (Resonator& r, double x)
{
    const double y = r.b0 * x + r.s1;
    r.s1 = r.s2 - r.a1 * y;
    r.s2 = -r.b0 * x - r.a2 * y;
    return y;
}
