#pragma once

#include <cmath>

// Turns a rectangular trigger pulse into a sharp click with a softened negative overshoot.
struct PulseShaper
{
    double coef;
    double gain;
    double state;
};

void pulseShaperInit (PulseShaper& p, double sampleRate);

// Below this a decaying state no longer reaches the output or the next pulse: the step
// returns 0 for it (its negative residue is flushed), and any pulse of 1 or more swallows it
// whole. Arithmetic on it would only creep into subnormal numbers, which are very slow.
constexpr double restingShaperState = 0x1p-100;

inline double onePoleExpClip (PulseShaper& p, double x)
{
    if (x == 0.0 && p.state >= 0.0 && p.state < restingShaperState)
    {
        p.state = 0.0;
        return 0.0;
    }

    p.state = (p.state - x) * p.coef + x;
    const double r = p.state * p.gain + (x - p.state);
    if (r >= 0.0)
        return r;
    // Tiny negative residues are flushed so the tail ends in exact zeros.
    if (r > -8.673617379884035e-19)
        return 0.0;
    return (std::exp (r > -20.0 ? r : -20.0) - 1.0) * 0.71;
}
