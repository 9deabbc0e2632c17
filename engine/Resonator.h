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

// One step, for a single resonator or for lanes of them.
template <typename Value>
inline Value resonatorStep (Value b0, Value a1, Value a2, Value& s1, Value& s2, Value x)
{
    const Value y = b0 * x + s1;
    s1 = s2 - a1 * y;
    s2 = -b0 * x - a2 * y;
    return y;
}

inline double resonatorStep (Resonator& r, double x)
{
    return resonatorStep (r.b0, r.a1, r.a2, r.s1, r.s2, x);
}
