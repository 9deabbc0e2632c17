/*
 * Sums six slightly unstable pulse oscillators into one metallic signal. metalInit sets the rate
 * that metalSetTune divides by. metalRender and metalAdvance share stepOscillators, so a bank
 * advanced unheard keeps the same phases and noise sequence as one that is rendered.
 */
#include "engine/MetalBank.h"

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

// Steps the drifts and phases; leaves each oscillator's phase step in steps.
void stepOscillators (MetalBank& bank, double* steps)
{
    if (--bank.driftCountdown <= 0)
    {
        // The factor 0.98 pulls the drifts back towards 0 and bounds them at 0.00025 * 0.98 / 0.02
        // = 0.01225.
        bank.driftCountdown = driftInterval;
        for (int i = 0; i < metalOscillatorCount; ++i)
            bank.drift[i] = (bank.drift[i] + 0.00025 * (double) nextNoise (bank.noise)) * 0.98;
    }

    for (int i = 0; i < metalOscillatorCount; ++i)
    {
        const double d = (1.0 + bank.drift[i]) * bank.increment[i] * bank.jitter[i];
        steps[i] = d;
        bank.phase[i] += d;
        if (bank.phase[i] >= 1.0)
        {
            bank.phase[i] -= 1.0;
            // Drawn only at a wrap, so one random factor lasts a whole cycle.
            bank.jitter[i] = 1.0 + 0.0052 * (double) nextNoise (bank.noise);
        }
    }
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

double metalRender (MetalBank& bank)
{
    double steps[metalOscillatorCount];
    stepOscillators (bank, steps);

    double sum = 0.0;
    for (int i = 0; i < metalOscillatorCount; ++i)
    {
        const double p = bank.phase[i];
        const double d = steps[i];
        // Phase since the falling edge, wrapped into one cycle: p = 0.1 gives 0.6202.
        double q = p - dutyCycle;
        if (q < 0.0)
            q += 1.0;
        const double value = (p < dutyCycle ? 1.0 : -1.0) + blep (p, d) - blep (q, d);
        sum += value * 2.5;
    }
    // The factor is 1/21, so six pulses of 2.5 peak at about 0.714.
    return sum * 0.047619047619047616;
}

void metalAdvance (MetalBank& bank)
{
    double steps[metalOscillatorCount];
    stepOscillators (bank, steps);
}
