/*
 * Converts a frequency and a Q into band-pass coefficients, clamping both first.
 */
#include "engine/Resonator.h"

#include <cmath>

void setResonatorCoeffs (Resonator& r, double frequency, double q, double sampleRate)
{
    // At 48 kHz a request for 30000 Hz becomes 19200, well below half the rate.
    const double f = frequency < 20.0 ? 20.0 : (frequency < 0.4 * sampleRate ? frequency : 0.4 * sampleRate);
    const double qq = q < 0.3 ? 0.3 : (q < 60.0 ? q : 60.0);
    const double w = 2.0 * M_PI * f / sampleRate;
    const double alpha = std::sin (w) / (2.0 * qq);
    r.b0 = alpha / (1.0 + alpha);
    r.a1 = -2.0 * std::cos (w) / (1.0 + alpha);
    r.a2 = (1.0 - alpha) / (1.0 + alpha);
}
