/*
 * Runs the engine's signal-processing blocks in isolation, sample by sample, and checks them
 * against known gains, closed formulas or a second instance given the same input. Two helpers do
 * the filter measurements: one drives a step function with a sine and returns the peak, the other
 * feeds it a constant and returns the final output. Both take a callable that captures its filter
 * by reference, so state carries over between calls and a measurement that must start from rest
 * needs its own instance. Exact comparisons mark paths that must agree bit for bit; tolerances
 * cover measured values.
 */
#include "engine/Filters.h"
#include "engine/MetalBank.h"
#include "engine/Noise.h"
#include "engine/PulseShaper.h"
#include "engine/Resonator.h"
#include "engine/Saturation.h"
#include "engine/SegmentEnvelope.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <functional>
#include <limits>

namespace
{
constexpr double sr = 44100.0;

// Steady-state gain of a filter step for a sine at the given frequency.
double sineGain (const std::function<double (double)>& step, double frequency)
{
    // The first 20,000 outputs are ignored so the start-up transient can die away. The 8,820
    // measured samples last 0.2 s, or 200 cycles at 1000 Hz, whose sampled phases repeat only
    // every 441 samples, so some land very near the crest.
    const int settle = 20000, measure = 8820;
    double peak = 0.0;
    for (int n = 0; n < settle + measure; ++n)
    {
        const double y = step (std::sin (2.0 * M_PI * frequency * n / sr));
        if (n >= settle)
            peak = std::fmax (peak, std::fabs (y));
    }
    return peak;
}

// Returns the last output after 200,000 samples of 1.0, about 4.5 s: the gain at zero hertz,
// provided the step has settled by then.
double constantResponse (const std::function<double (double)>& step)
{
    double y = 0.0;
    for (int n = 0; n < 200000; ++n)
        y = step (1.0);
    return y;
}
} // namespace

TEST (Noise, SameSeedsSameSequenceInRangeWithZeroMean)
{
    NoiseState a, b;
    noiseSeed (a, 0xCA929E8Eu, 0x38EF203Bu, 0xEC153CE6u);
    noiseSeed (b, 0xCA929E8Eu, 0x38EF203Bu, 0xEC153CE6u);
    double sum = 0.0, sumSquares = 0.0;
    const int count = 200000;
    for (int i = 0; i < count; ++i)
    {
        const float x = nextNoise (a);
        // The comparison itself advances b, once per pass, which keeps both generators at the same
        // position.
        ASSERT_EQ (x, nextNoise (b));
        ASSERT_GE (x, -1.0f);
        ASSERT_LT (x, 1.0f);
        sum += x;
        sumSquares += (double) x * x;
    }
    EXPECT_NEAR (0.0, sum / count, 0.01);
    EXPECT_NEAR (1.0 / 3.0, sumSquares / count, 0.01); // uniform on [-1, 1)
}

TEST (Resonator, FrequencyAndQAreClampedToTheirRanges)
{
    struct Case
    {
        double f, q, sameF, sameQ;
    };
    // The first two numbers are requested, the last two are the in-range equivalents. 30000 Hz
    // must act as 17640 Hz, which is 0.4 of the sample rate.
    const Case cases[] = { { 5.0, 2.0, 20.0, 2.0 }, { 30000.0, 2.0, 17640.0, 2.0 },
                           { 1000.0, 0.1, 1000.0, 0.3 }, { 1000.0, 100.0, 1000.0, 60.0 } };
    for (const auto& c : cases)
    {
        Resonator a {}, b {};
        setResonatorCoeffs (a, c.f, c.q, sr);
        setResonatorCoeffs (b, c.sameF, c.sameQ, sr);
        EXPECT_EQ (a.b0, b.b0) << c.f << " " << c.q;
        EXPECT_EQ (a.a1, b.a1) << c.f << " " << c.q;
        EXPECT_EQ (a.a2, b.a2) << c.f << " " << c.q;
    }
}

TEST (Resonator, UnityAtItsCentreFallingOffOnBothSides)
{
    const double centre = 1000.0;
    // A new resonator for each frequency keeps the ring of one measurement out of the next.
    auto gainAt = [&] (double f) {
        Resonator r {};
        setResonatorCoeffs (r, centre, 5.0, sr);
        return sineGain ([&] (double x) { return resonatorStep (r, x); }, f);
    };
    EXPECT_NEAR (1.0, gainAt (centre), 1e-3);
    // An ideal band-pass with a Q of 5 passes 1 / sqrt(1 + 25 * 1.5^2), about 0.13, an octave from
    // its centre, so 0.2 leaves some room.
    EXPECT_LT (gainAt (500.0), 0.2);
    EXPECT_LT (gainAt (2000.0), 0.2);
}

TEST (Resonator, RetuningKeepsTheRing)
{
    Resonator r {};
    setResonatorCoeffs (r, 200.0, 10.0, sr);
    // One impulse followed by 49 zeros leaves the resonator ringing, so its states hold something
    // that retuning could destroy.
    for (int n = 0; n < 50; ++n)
        resonatorStep (r, n == 0 ? 1.0 : 0.0);
    const double s1 = r.s1, s2 = r.s2;
    setResonatorCoeffs (r, 300.0, 10.0, sr);
    EXPECT_EQ (s1, r.s1);
    EXPECT_EQ (s2, r.s2);
}

TEST (PulseShaper, NegativeExcursionsAreSoftlyLimited)
{
    // With no memory and unit gain the shaper's clip acts on its input directly.
    struct Case
    {
        double in, out;
    };
    // Zero and positive inputs pass unchanged, and -1e-20 is close enough to zero to become
    // exactly 0. At -1 the curve gives about -0.449; at -1000 the exponent stops at -20, just
    // short of the -0.71 limit.
    const Case cases[] = { { 0.3, 0.3 }, { 0.0, 0.0 }, { 7.0, 7.0 }, { -1e-20, 0.0 },
                           { -1.0, (std::exp (-1.0) - 1.0) * 0.71 }, { -1000.0, (std::exp (-20.0) - 1.0) * 0.71 } };
    for (const auto& c : cases)
    {
        PulseShaper p { 0.0, 1.0, 0.0 };
        EXPECT_DOUBLE_EQ (c.out, onePoleExpClip (p, c.in)) << c.in;
    }

    PulseShaper p {};
    pulseShaperInit (p, sr);
    double lowest = 0.0;
    for (int n = 0; n < 4000; ++n)
    {
        // When a pulse ends, the input drops to 0 while the state is still high. That undershoot
        // is what exercises the negative side of the clip.
        const double y = onePoleExpClip (p, n % 200 < 44 ? 14.0 : 0.0);
        lowest = std::fmin (lowest, y);
    }
    EXPECT_GE (lowest, -0.71);
    EXPECT_LT (lowest, 0.0);
}

TEST (PulseShaper, ARestingTailGivesExactlyThePlainArithmeticsOutput)
{
    // The plain step, without the shortcut for a state that has decayed out of reach.
    const auto plain = [] (PulseShaper& p, double x) {
        p.state = (p.state - x) * p.coef + x;
        // The slow part of the input is scaled by the gain, and what remains after subtracting it
        // is added back unscaled.
        const double r = p.state * p.gain + (x - p.state);
        if (r >= 0.0)
            return r;
        return r > -8.673617379884035e-19 ? 0.0 : (std::exp (r > -20.0 ? r : -20.0) - 1.0) * 0.71;
    };
    // Gaps long enough for the state to sink into subnormal numbers and rest there; pulses
    // from the smallest intensity up.
    const double heights[] = { 1.0, 14.0, 4.0, 20.0 };
    for (const double rate : { 44100.0, 48000.0, 8000.0 })
    {
        PulseShaper fast {}, reference {};
        pulseShaperInit (fast, rate);
        pulseShaperInit (reference, rate);
        for (int n = 0; n < 4 * 6000; ++n)
        {
            // Each height gets 6,000 samples: a pulse of 44, then 5,956 zeros. At n = 6,000 the
            // second height, 14, begins.
            const double x = n % 6000 < 44 ? heights[n / 6000] : 0.0;
            const double expected = plain (reference, x);
            // Only the outputs must be identical; the two internal states are not compared.
            ASSERT_EQ (expected, onePoleExpClip (fast, x)) << rate << " Hz, sample " << n;
        }
    }
}

TEST (Saturation, FastTanhFollowsTheLibraryToAFewUnitsInTheLastPlace)
{
    // Dense over the rational form's range and across its seam at 1, sparse out to where
    // tanh is 1, and down through the tiny values the decaying voices pass.
    const double eps = std::numeric_limits<double>::epsilon();
    for (int i = -40000; i <= 40000; ++i)
    {
        // The inner 40,001 points reach 1.22 on either side of zero, crossing the seam; the outer
        // ones have magnitudes from 20.001 to 40.
        const double x = i < -20000 || i > 20000 ? i * 1e-3 : i * 6.1e-5;
        // The tolerance is relative to tanh itself, so at x = 0 it shrinks to nothing and the
        // result must be exactly 0.
        EXPECT_LE (std::fabs (fastTanh (x) - std::tanh (x)), 4.0 * eps * std::fabs (std::tanh (x))) << x;
        EXPECT_EQ (-fastTanh (x), fastTanh (-x)) << x;
    }
    for (double x = 1e-300; x < 1e-2; x *= 1.7)
        EXPECT_LE (std::fabs (fastTanh (x) - std::tanh (x)), 4.0 * eps * std::tanh (x)) << x;

    EXPECT_EQ (1.0, fastTanh (1e300));
    EXPECT_EQ (-1.0, fastTanh (-std::numeric_limits<double>::infinity()));
    EXPECT_TRUE (std::isnan (fastTanh (std::numeric_limits<double>::quiet_NaN())));
    // The template argument is the ceiling: 30 / 12 = 2.5, whose tanh of about 0.987 gives roughly
    // 11.84.
    EXPECT_NEAR (12.0 * std::tanh (30.0 / 12.0), saturate<12> (30.0), 1e-14);
}

TEST (Filters, ButterworthSectionsMeetAtTheirCorners)
{
    const double corner = 1760.0;
    ButterworthSection hp {}, lp {};
    setButterworthHighPass (hp, corner, sr);
    setButterworthLowPass (lp, corner, sr);
    // At the corner both sections should pass 1 / sqrt(2) of the amplitude, about 0.707.
    EXPECT_NEAR (M_SQRT1_2, sineGain ([&] (double x) { return butterworthHighPassStep (hp, x); }, corner), 2e-3);
    EXPECT_NEAR (M_SQRT1_2, sineGain ([&] (double x) { return butterworthLowPassStep (lp, x); }, corner), 2e-3);

    ButterworthSection hp2 {}, lp2 {};
    setButterworthHighPass (hp2, corner, sr);
    setButterworthLowPass (lp2, corner, sr);
    EXPECT_NEAR (0.0, constantResponse ([&] (double x) { return butterworthHighPassStep (hp2, x); }), 1e-9);
    EXPECT_NEAR (1.0, constantResponse ([&] (double x) { return butterworthLowPassStep (lp2, x); }), 1e-9);
}

TEST (Filters, HighPassSectionsBlockDcAndPassHighs)
{
    DirectFormSection d {};
    setHighPassCoeffs (d, 200.0, std::sqrt (2.0), sr);
    EXPECT_NEAR (M_SQRT1_2, sineGain ([&] (double x) { return directFormStep (d, x); }, 200.0), 2e-3);
    // The same section is measured again at 40 times its corner; the helper's settling time
    // absorbs what the first sine left behind.
    EXPECT_NEAR (1.0, sineGain ([&] (double x) { return directFormStep (d, x); }, 8000.0), 2e-3);
    DirectFormSection d2 {};
    setHighPassCoeffs (d2, 200.0, std::sqrt (2.0), sr);
    EXPECT_NEAR (0.0, constantResponse ([&] (double x) { return directFormStep (d2, x); }), 1e-9);

    Biquad b {};
    // The fourth argument scales the passband, so a tone far above the corner should come out at
    // about 0.5.
    setHighPassGainCoeffs (b, 5200.0, 1.6, 0.5, sr);
    EXPECT_NEAR (0.5, sineGain ([&] (double x) { return biquadStep (b, x); }, 20000.0), 0.02);
    Biquad b2 {};
    setHighPassGainCoeffs (b2, 5200.0, 1.6, 0.5, sr);
    EXPECT_NEAR (0.0, constantResponse ([&] (double x) { return biquadStep (b2, x); }), 1e-9);

    // Setting the coefficients again clears the states.
    b.s1 = b.s2 = 3.0;
    setHighPassGainCoeffs (b, 5200.0, 1.6, 1.0, sr);
    EXPECT_EQ (0.0, b.s1);
    EXPECT_EQ (0.0, b.s2);
}

TEST (Filters, RcNetworkHasNoResponseAtZeroHertz)
{
    RcFilter3 f {};
    rcFilterInit (f, 870.0, 56000.0, 82000.0, 7.96e-9, 7.96e-9, 3.86e-9, sr);
    EXPECT_EQ (1.0, f.a0);
    EXPECT_NEAR (0.0, constantResponse ([&] (double x) { return rcFilterStep (f, x); }), 1e-9);
    RcFilter3 g {};
    rcFilterInit (g, 870.0, 56000.0, 82000.0, 7.96e-9, 7.96e-9, 3.86e-9, sr);
    // Guards against a network that outputs nothing at all, which would also pass the zero-hertz
    // check.
    EXPECT_GT (sineGain ([&] (double x) { return rcFilterStep (g, x); }, 3000.0), 0.1);
}

TEST (Filters, OnePoleSectionsSettleAtTheirCorners)
{
    // One coefficient serves both the low-pass and the high-pass; their states are plain variables
    // owned by the caller.
    const double a = onePoleCoef (1000.0, sr);
    double s = 0.0;
    EXPECT_NEAR (1.0, constantResponse ([&] (double x) { return onePoleLowPass (s, a, x); }), 1e-9);
    double y = 0.0, xp = 0.0;
    EXPECT_NEAR (0.0, constantResponse ([&] (double x) { return onePoleHighPass (y, xp, a, x); }), 1e-9);
    double y2 = 0.0, xp2 = 0.0;
    EXPECT_GT (sineGain ([&] (double x) { return onePoleHighPass (y2, xp2, a, x); }, 15000.0), 0.85);
}

TEST (VcaCurve, SilentBelowThresholdThenQuadraticThenLinear)
{
    struct Case
    {
        double level, gain;
    };
    // With the threshold at 0.5899, a level 0.5 above it gives 0.5^2 / 2.4. At 1.2 above, the
    // square gives 1.44 / 2.4 = 0.6, and from there the gain rises one for one: 0.6 + (4.0 -
    // 1.7899) = 2.8101.
    const Case cases[] = { { -1.0, 0.0 }, { 0.0, 0.0 }, { 0.5899, 0.0 }, { 1.0899, 0.25 / 2.4 },
                           { 1.7899, 0.6 }, { 4.0, 2.8101 } };
    for (const auto& c : cases)
        EXPECT_NEAR (c.gain, vcaCurve (c.level), 1e-12) << c.level;
}

TEST (SegmentEnvelope, HoldsOneStepThenFallsMostlyEarly)
{
    SegmentEnvelope env {};
    // At 689.0625 steps per second, 0.00272 s is 1.87 steps, which must count as one; the 1 s
    // segment after it must take 689.
    env.segments[0] = { 1.0f, 0.00272f, -42.0f };
    env.segments[1] = { 0.0f, 1.0f, -42.0f };
    env.segmentCount = 2;
    env.controlRate = 689.0625;
    env.startLevel = 1.0f;
    env.current = 1.0;
    env.segmentIndex = 0;
    env.done = false;
    stepEnvelope (env);

    advanceEnvelope (env);
    EXPECT_DOUBLE_EQ (1.0, env.current);
    EXPECT_FALSE (env.done);

    int steps = 0;
    double afterTenth = 0.0;
    // The step limit turns an envelope that never finishes into a failed check rather than an
    // endless loop.
    while (! env.done && steps < 10000)
    {
        advanceEnvelope (env);
        ++steps;
        if (steps == 69)
            afterTenth = env.current;
    }
    EXPECT_EQ (689, steps);
    EXPECT_NEAR (0.0, env.current, 1e-12);
    EXPECT_LT (afterTenth, 0.1); // most of the fall in the first tenth
}

TEST (MetalBank, RenderAndAdvanceEvolveIdentically)
{
    MetalBank a {}, b {};
    metalInit (a, sr);
    metalInit (b, sr);
    metalSetTune (a, 1.7);
    metalSetTune (b, 1.7);
    double peak = 0.0;
    for (int n = 0; n < 10000; ++n)
    {
        peak = std::fmax (peak, std::fabs (metalRender (a)));
        metalAdvance (b);
    }
    // Compares the whole structs byte by byte, so skipping the output must leave the same state as
    // rendering it.
    EXPECT_EQ (0, std::memcmp (&a, &b, sizeof a));
    EXPECT_GT (peak, 0.1);
    EXPECT_LE (peak, 6 * 2.5 * 2.0 / 21.0);
}

TEST (MetalBank, OscillatorsRunAtTheirBaseFrequenciesTimesTheTune)
{
    for (double tune : { 1.0, 2.0, 0.1 })
    {
        MetalBank bank {};
        metalInit (bank, sr);
        metalSetTune (bank, tune);
        // Tunes below 0.25 are raised to it, so 0.1 must run the bank at a quarter of its base
        // frequencies.
        const double expectedTune = tune < 0.25 ? 0.25 : tune;
        EXPECT_EQ (expectedTune, bank.tune);
        int wraps[6] = {};
        double previous[6];
        std::memcpy (previous, bank.phase, sizeof previous);
        // One second of samples, so the number of wraps reads directly as hertz.
        for (int n = 0; n < 44100; ++n)
        {
            metalAdvance (bank);
            for (int i = 0; i < 6; ++i)
            {
                // A phase lower than the one before means the oscillator has started a new cycle.
                if (bank.phase[i] < previous[i])
                    ++wraps[i];
                previous[i] = bank.phase[i];
            }
        }
        // Whole wraps are counted from arbitrary starting phases, hence the fixed allowance of 2
        // plus one percent: 400 wraps may be off by 6.
        for (int i = 0; i < 6; ++i)
            EXPECT_NEAR (metalBaseFrequencies[i] * expectedTune, wraps[i], 2.0 + 0.01 * wraps[i]) << i << " at " << tune;
    }
}
