#include "engine/MetalBank.h"

#include "engine/DoublePair.h"

const double metalBaseFrequencies[metalOscillatorCount] = { 206.1, 368.2, 305.9, 521.0, 803.1, 541.7 };

namespace
{
constexpr double dutyCycle = 0.4798;
constexpr int driftInterval = 256;

// Smooths a unit edge at u = 0 over one phase step d on either side. The correction climbs from 0
// to 1 before the edge and from -1 to 0 after it, so a sample right on a rising edge becomes 0.
double blep (double u, double d)
{
    if (u < d)
    {
        const double v = u / d;
        return 2.0 * v - v * v - 1.0;
    }
    if (u > 1.0 - d)
    {
        const double v = (u - 1.0) / d;
        return v * v + 2.0 * v + 1.0;
    }
    return 0.0;
}

// An oscillator's phase step; it changes only with its drift, its jitter or the tune.
double stepOf (const MetalBank& bank, int i)
{
    return (1.0 + bank.drift[i]) * bank.increment[i] * bank.jitter[i];
}

// The bank's output after a step: each pulse's two edges are smoothed only within one step
// of them; elsewhere the pulse is its plain value.
double output (const MetalBank& bank, const double* steps)
{
    double values[metalOscillatorCount], falling[metalOscillatorCount];
    const DoublePair duty = DoublePair::of (dutyCycle);
    for (int i = 0; i < metalOscillatorCount; i += 2)
    {
        const DoublePair p = loadUnaligned (bank.phase + i);
        const DoublePair d = loadUnaligned (steps + i);
        const DoublePair fromEdge = p - duty; // the phase after the falling edge
        const DoublePair q = select (lessThan (fromEdge, DoublePair::of (0.0)), fromEdge + 1.0, fromEdge);
        const DoublePair upper = 1.0 - d;
        storeUnaligned (values + i, select (lessThan (p, duty), DoublePair::of (1.0), DoublePair::of (-1.0)));
        storeUnaligned (falling + i, q);
        const int nearEdge = lanesOf (lessThan (p, d) | greaterThan (p, upper) | lessThan (q, d) | greaterThan (q, upper));
        for (int lane = i; lane < i + 2; ++lane)
            if ((nearEdge >> (lane - i)) & 1)
                values[lane] = values[lane] + blep (bank.phase[lane], steps[lane]) - blep (falling[lane], steps[lane]);
    }

    double sum = 0.0;
    for (int i = 0; i < metalOscillatorCount; ++i)
        sum += values[i] * 2.5;
    return sum * 0.047619047619047616;
}
} // namespace

void metalInit (MetalBank& bank, double sampleRate)
{
    bank.sampleRate = sampleRate;
    bank.tune = 1.0;
    for (int i = 0; i < metalOscillatorCount; ++i)
    {
        bank.phase[i] = 0.25 * i; // the last two wrap on the first step
        bank.increment[i] = metalBaseFrequencies[i] / sampleRate;
        bank.drift[i] = 0.0;
        bank.jitter[i] = 1.0;
    }
    bank.driftCountdown = 0; // the first step updates the drifts
    noiseSeed (bank.noise, 0xCA929E8Eu, 0x38EF203Bu, 0xEC153CE6u);
}

void metalSetTune (MetalBank& bank, double factor)
{
    const double a = factor < 0.25 ? 0.25 : (factor < 4.0 ? factor : 4.0);
    for (int i = 0; i < metalOscillatorCount; ++i)
        bank.increment[i] = a * metalBaseFrequencies[i] / bank.sampleRate;
    bank.tune = a;
}

void metalStep (MetalBank& bank, int32_t count, double* out, double* phase4, double* phase5)
{
    // The steps are kept from sample to sample and found again only where their inputs
    // changed. The six oscillators advance as three pairs of lanes; the noise they draw on
    // wrapping is drawn per oscillator, in their order, after the drifts' noise.
    alignas (16) double steps[metalOscillatorCount];
    for (int i = 0; i < metalOscillatorCount; ++i)
        steps[i] = stepOf (bank, i);
    const DoublePair one = DoublePair::of (1.0);

    for (int32_t n = 0; n < count; ++n)
    {
        if (--bank.driftCountdown <= 0)
        {
            bank.driftCountdown = driftInterval;
            for (int i = 0; i < metalOscillatorCount; ++i)
            {
                bank.drift[i] = (bank.drift[i] + 0.00025 * (double) nextNoise (bank.noise)) * 0.98;
                steps[i] = stepOf (bank, i);
            }
        }

        int wrapped = 0;
        for (int i = 0; i < metalOscillatorCount; i += 2)
        {
            const DoublePair p = loadUnaligned (bank.phase + i) + loadPair (steps + i);
            const DoublePair wraps = atLeast (p, one);
            storeUnaligned (bank.phase + i, select (wraps, p - one, p));
            wrapped |= lanesOf (wraps) << i;
        }

        if (out != nullptr)
            out[n] = output (bank, steps);
        if (phase4 != nullptr)
        {
            phase4[n] = bank.phase[4];
            phase5[n] = bank.phase[5];
        }

        for (int i = 0; wrapped != 0; ++i, wrapped >>= 1)
        {
            if (wrapped & 1)
            {
                bank.jitter[i] = 1.0 + 0.0052 * (double) nextNoise (bank.noise);
                steps[i] = stepOf (bank, i);
            }
        }
    }
}

double metalRender (MetalBank& bank)
{
    double out;
    metalStep (bank, 1, &out, nullptr, nullptr);
    return out;
}

void metalAdvance (MetalBank& bank)
{
    metalStep (bank, 1, nullptr, nullptr, nullptr);
}
