#include "tests/engine/EngineFixture.h"

#include "engine/Delay.h"
#include "engine/Reverb.h"
#include "engine/SendEffect.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>
#include <vector>

namespace
{
constexpr int ringLength = delayRingLength;

std::vector<float> reverbResponse (ReverbUnit& r, int length)
{
    std::vector<float> out (length);
    for (int n = 0; n < length; ++n)
        out[n] = reverbProcess (r, n == 0 ? 1.0f : 0.0f);
    return out;
}

int firstNonZero (const std::vector<float>& x, int from = 0)
{
    for (int n = from; n < (int) x.size(); ++n)
        if (x[n] != 0.0f)
            return n;
    return -1;
}

double energy (const std::vector<float>& x, int from, int to)
{
    double e = 0.0;
    for (int n = from; n < to; ++n)
        e += (double) x[n] * x[n];
    return e;
}

// Share of a signal's energy in its first difference: larger is brighter.
double brightness (const std::vector<float>& x, int from, int to)
{
    double d = 0.0;
    for (int n = from + 1; n < to; ++n)
        d += ((double) x[n] - x[n - 1]) * ((double) x[n] - x[n - 1]);
    return d / energy (x, from, to);
}

// One sample of whichever delay the render loop would run.
float delayStep (EngineState& s, float x, float& right)
{
    if (s.pingPongActive != 0)
        return pingPongProcess (s.delayL, s.delayR, x, s.sampleRate, &right);
    right = delayProcess (s.delayL, x, s.sampleRate);
    return right;
}

struct StereoResponse
{
    std::vector<float> left, right;
};

StereoResponse delayResponse (EngineState& s, int length)
{
    StereoResponse out { std::vector<float> (length), std::vector<float> (length) };
    for (int n = 0; n < length; ++n)
        out.left[n] = delayStep (s, n == 0 ? 1.0f : 0.0f, out.right[n]);
    return out;
}

bool linesAreFinite (const EngineState& s)
{
    for (const ReverbUnit* r : { &s.reverbL, &s.reverbR })
    {
        for (const auto& comb : r->combBuffer)
            for (float v : comb)
                if (! std::isfinite (v))
                    return false;
        for (const auto& allpass : r->allpassBuffer)
            for (float v : allpass)
                if (! std::isfinite (v))
                    return false;
    }
    for (const DelayLine* d : { &s.delayL, &s.delayR })
        for (float v : d->ring)
            if (! std::isfinite (v))
                return false;
    return true;
}
} // namespace

TEST (Reverb, EachUnitAnswersAfterItsFirstComb)
{
    EngineHolder e;
    const auto left = reverbResponse (e->reverbL, 3000);
    const auto right = reverbResponse (e->reverbR, 3000);
    EXPECT_EQ (1116, firstNonZero (left));
    EXPECT_EQ (1139, firstNonZero (right));
}

TEST (Reverb, ToneDarkensAndDecayLengthensTheTail)
{
    const auto tail = [] (const char* tone, const char* decay) {
        EngineHolder e;
        engineSetParameter (*e, "rev_tone", tone);
        engineSetParameter (*e, "rev_decay", decay);
        return reverbResponse (e->reverbL, 44100);
    };

    // Tone 1 damps the combs least (coefficient 0.2), tone 0 most (0.75); the difference
    // grows with every pass through the combs.
    const auto bright = tail ("127", "127");
    const auto dark = tail ("0", "127");
    EXPECT_GT (brightness (bright, 5000, 16000), 4.0 * brightness (dark, 5000, 16000));

    const auto longTail = tail ("57", "127");
    const auto shortTail = tail ("57", "0");
    EXPECT_GT (energy (longTail, 22050, 44100), 1000.0 * energy (shortTail, 22050, 44100));
}

TEST (Reverb, TailEndsInExactZerosAndSilentModeIsTransparent)
{
    EngineHolder e;
    engineSetParameter (*e, "rev_decay", "127"); // the longest tail
    ReverbUnit& r = e->reverbL;

    std::vector<float> out (6 * 44100);
    int silentFrom = -1;
    for (int n = 0; n < (int) out.size(); ++n)
    {
        out[n] = reverbProcess (r, n == 0 ? 1.0f : 0.0f);
        if (silentFrom < 0 && r.silent != 0)
            silentFrom = n;
    }
    ASSERT_GT (silentFrom, 0) << "the tail never settled";
    EXPECT_EQ (-1, firstNonZero (out, silentFrom));

    // The unit holds exact zeros, not merely small values.
    for (const auto& comb : r.combBuffer)
        for (float v : comb)
            ASSERT_EQ (0.0f, v);
    for (const auto& allpass : r.allpassBuffer)
        for (float v : allpass)
            ASSERT_EQ (0.0f, v);

    // A new hit after the silence sounds exactly like the first one.
    EngineHolder fresh;
    engineSetParameter (*fresh, "rev_decay", "127");
    EXPECT_EQ (reverbResponse (fresh->reverbL, 20000), reverbResponse (r, 20000));
}

TEST (Delay, TimeFollowsTheDivisionAndTheTempo)
{
    struct Case
    {
        const char* option;
        const char* tempo;
        float expectedMs;
    };
    const float longestMs = 8.7944e7f / 44100.0f; // 87,944 samples, inside the ring
    const Case cases[] = {
        { "7", "120", 375.0f },               // the default 1/8.
        { "0", "120", 62.5f },                // 1/32
        { "1", "120", 500.0f / 6.0f },        // 1/16T
        { "8", "300", 200.0f },               // 1/4
        { "9", "90", 4.0f / 3.0f * 60000.0f / 90.0f }, // 1/2T
        { "13", "120", 500.0f / 24.0f },      // 1/64T
        { "15", "120", 500.0f / 12.0f },      // 1/32T
        { "12", "30", longestMs },            // 1/2. at 30 BPM asks for 6 s
        { "11", "20.5", longestMs },
    };
    for (const auto& c : cases)
    {
        EngineHolder e;
        engineSetParameter (*e, "dly_time", c.option);
        engineSetParameter (*e, "dly_bpm", c.tempo);
        EXPECT_NEAR (c.expectedMs, e->delayL.timeMs, c.expectedMs * 1e-6f) << c.option << " at " << c.tempo;
    }

    EngineHolder e;
    engineSetParameter (*e, "dly_time", "12");
    engineSetParameter (*e, "dly_bpm", "30");
    EXPECT_NEAR (87944.0f, delayTargetSamples (e->delayL, e->sampleRate), 0.02f);
}

TEST (Delay, NoFeedbackGivesOneEchoThenSilentMode)
{
    EngineHolder e;
    engineSetParameter (*e, "dly_fdbk", "0");
    DelayLine& d = e->delayL;
    ASSERT_NEAR (16537.5f, d.smoothedDelay, 0.002f); // 375 ms, without a glide from the start

    // A twin of the input high-pass tells when the line last received anything.
    DirectFormSection twin = d.inputHighPass;
    int lastInput = -1;
    int silentFrom = -1;
    std::vector<float> out (3 * ringLength);
    for (int n = 0; n < (int) out.size(); ++n)
    {
        const float x = n == 0 ? 1.0f : 0.0f;
        if (sendHighPassStep (twin, x) != 0.0f)
            lastInput = n;
        out[n] = delayProcess (d, x, e->sampleRate);
        if (silentFrom < 0 && d.silent != 0)
            silentFrom = n;
    }

    // Half a sample of delay splits the first sample of the echo over two outputs.
    EXPECT_EQ (16537, firstNonZero (out));
    const float first = d.level * quantiseForLine ((float) twin.b0);
    EXPECT_NEAR (0.5f * first, out[16537], 0.005f * first);
    EXPECT_EQ (-1, firstNonZero (out, 16537 + 8000)) << "a second echo";

    // Silent from the 88,200th sample after the last one that wrote anything.
    EXPECT_EQ (lastInput + ringLength, silentFrom);

    // New input wakes it at once.
    const auto again = delayResponse (*e, 20000);
    EXPECT_EQ (0, d.silent);
    EXPECT_EQ (16537, firstNonZero (again.left));
}

TEST (Delay, TimeChangesGlideAndResetSnaps)
{
    EngineHolder e;
    DelayLine& d = e->delayL;
    const float from = d.smoothedDelay;
    engineSetParameter (*e, "dly_time", "8"); // 1/4 at 120 BPM: 22,050 samples
    const float to = delayTargetSamples (d, e->sampleRate);
    ASSERT_EQ (22050.0f, to);
    EXPECT_EQ (from, d.smoothedDelay);

    // A time constant of 1250 samples, in silent mode as well.
    for (int n = 0; n < 1250; ++n)
        delayProcess (d, 0.0f, e->sampleRate);
    EXPECT_NEAR (std::exp (-1.0), (to - d.smoothedDelay) / (to - from), 1e-3);

    engineReset (*e);
    EXPECT_EQ (22050.0f, e->delayL.smoothedDelay);
}

TEST (Delay, PingPongAlternatesBetweenTheChannels)
{
    EngineHolder e;
    engineSetParameter (*e, "dly_pp", "1");
    engineSetParameter (*e, "dly_time", "8"); // exactly 22,050 samples
    engineReset (*e);
    constexpr int t = 22050;

    const auto out = delayResponse (*e, 4 * t);
    EXPECT_EQ (0.0, energy (out.left, 0, t) + energy (out.right, 0, t));
    EXPECT_GT (energy (out.left, t, 2 * t), 0.0);
    EXPECT_EQ (0.0, energy (out.right, 0, 2 * t));
    EXPECT_EQ (0.0, energy (out.left, 2 * t, 3 * t));
    EXPECT_GT (energy (out.right, 2 * t, 3 * t), 0.0);
    EXPECT_GT (energy (out.left, 3 * t, 4 * t), 0.0);
    EXPECT_EQ (0.0, energy (out.right, 3 * t, 4 * t));
}

TEST (Delay, SwitchingPingPongOnStartsTheSecondLineEmpty)
{
    constexpr int t = 22050;
    const auto run = [] (int switchAt, const char* firstSwitch, const char* secondSwitch) {
        EngineHolder e;
        engineSetParameter (*e, "dly_pp", "1");
        engineSetParameter (*e, "dly_time", "8");
        engineReset (*e);
        StereoResponse out { std::vector<float> (3 * t), std::vector<float> (3 * t) };
        for (int n = 0; n < 3 * t; ++n)
        {
            if (n == switchAt)
            {
                engineSetParameter (*e, "dly_pp", firstSwitch);
                engineSetParameter (*e, "dly_pp", secondSwitch);
            }
            out.left[n] = delayStep (*e, n == 0 ? 1.0f : 0.0f, out.right[n]);
        }
        return out;
    };

    // The first echo has crossed into the second line by 1.5 periods; off and on again empties it.
    const auto kept = run (3 * t / 2, "1", "1");
    const auto cleared = run (3 * t / 2, "0", "1");
    EXPECT_GT (energy (kept.right, 2 * t, 3 * t), 0.0);
    EXPECT_EQ (0.0, energy (cleared.right, 2 * t, 3 * t));

    // Switched off before the first echo, the first line's content goes on in mono.
    const auto mono = run (t / 2, "0", "0");
    EXPECT_GT (energy (mono.left, t, 2 * t), 0.0);
    EXPECT_EQ (mono.left, mono.right);
}

TEST (SendEffects, LineWritesTruncateToAStepOfOne2048thForAnyValue)
{
    const float inf = std::numeric_limits<float>::infinity();
    const float nan = std::numeric_limits<float>::quiet_NaN();
    struct Case
    {
        float x, expected;
    };
    const Case cases[] = {
        { 0.3f, 614.0f / 2048.0f },
        { -0.3f, -614.0f / 2048.0f },
        { 1.0f / 2048.0f, 1.0f / 2048.0f },
        { 0.99f / 2048.0f, 0.0f },
        { -0.99f / 2048.0f, 0.0f },
        { 4095.9997f, 4095.9995f },
        { 5000.3f, 5000.3f },   // already a multiple of the step
        { 1.0e30f, 1.0e30f },   // beyond any integer conversion
        { -3.0e38f, -3.0e38f },
        { inf, 0.0f },          // a line could never recover from these
        { -inf, 0.0f },
        { nan, 0.0f },
    };
    for (const auto& c : cases)
        EXPECT_EQ (c.expected, quantiseForLine (c.x)) << c.x;

    // Whatever enters, the lines themselves stay finite, in mono and in ping-pong.
    for (float x : { nan, inf, -inf, 1.0e30f })
    {
        for (const char* pingPong : { "0", "1" })
        {
            EngineHolder e;
            engineSetParameter (*e, "dly_pp", pingPong);
            for (int n = 0; n < 4000; ++n)
            {
                const float in = n < 10 ? x : 0.0f;
                float right;
                reverbProcess (e->reverbL, in);
                reverbProcess (e->reverbR, in);
                delayStep (*e, in, right);
            }
            EXPECT_TRUE (linesAreFinite (*e)) << x << " ping-pong " << pingPong;
        }
    }
}

TEST (SendEffects, FourLinesAtOnceQuantiseExactlyAsOne)
{
    const float inf = std::numeric_limits<float>::infinity();
    std::vector<float> values = { 0.0f, -0.0f, 0.3f, -0.3f, 1.0f / 2048.0f, 0.99f / 2048.0f, 4095.9997f,
                                  4096.0f, -4096.0f, 5000.3f, 1.0e30f, -3.0e38f, inf, -inf,
                                  std::numeric_limits<float>::quiet_NaN(), 1e-40f };
    for (int i = 0; i < 20000; ++i)
        values.push_back ((float) std::sin (i * 0.37) * std::pow (10.0f, (float) (i % 13) - 6.0f));
    for (size_t i = 0; i + 4 <= values.size(); ++i)
    {
        float four[4];
        _mm_storeu_ps (four, quantiseForLine (_mm_loadu_ps (&values[i])));
        for (int lane = 0; lane < 4; ++lane)
        {
            const float one = quantiseForLine (values[i + (size_t) lane]);
            EXPECT_EQ (0, std::memcmp (&one, &four[lane], sizeof one)) << values[i + (size_t) lane];
        }
    }
}

TEST (SendEffects, TheInputHighPassSettlesToZeroWithoutChangingAnOutput)
{
    // Pulses of every size, with gaps long enough for the states to hang in subnormal
    // numbers before the next one arrives.
    const float heights[] = { 1.0f, -3e-3f, 1e-30f, 7.0f };
    for (const float frequency : { 30.0f, 800.0f })
    {
        DirectFormSection settling {}, plain {};
        setHighPassCoeffs (settling, frequency, sendHighPassK, 44100.0f);
        setHighPassCoeffs (plain, frequency, sendHighPassK, 44100.0f);
        for (int n = 0; n < 4 * 200000; ++n)
        {
            const float x = n % 200000 < 3 ? heights[n / 200000] : 0.0f;
            const float expected = (float) directFormStep (plain, x);
            ASSERT_EQ (expected, sendHighPassStep (settling, x)) << frequency << " Hz, sample " << n;
        }
        EXPECT_EQ (0.0, settling.w1);
        EXPECT_NE (0.0, plain.w1); // where the plain step hangs
    }
}

TEST (SendEffects, ARestingEffectSkippedOverAStretchEndsExactlyAsIfStepped)
{
    // An echo that has died away, a delay time still gliding after a change, and stretches
    // that wrap every line.
    for (const int count : { 1, 127, 1379, 100003 })
    {
        EngineHolder e;
        engineSetParameter (*e, "bd_rev", "100");
        engineSetParameter (*e, "bd_dly", "100");
        engineTrigger (*e, 0, 127, 1.0f);
        std::vector<float> left (4096), right (4096);
        for (int i = 0; i < 60; ++i)
            engineRender (*e, left.data(), right.data(), 4096);
        engineSetParameter (*e, "dly_time", "2");
        for (ReverbUnit* r : { &e->reverbL, &e->reverbR })
            ASSERT_TRUE (reverbResting (*r));
        ASSERT_TRUE (delayResting (e->delayL));

        ReverbUnit reverb = e->reverbL;
        DelayLine& delay = e->delayR; // the second line stands in for a stepped copy
        delay = e->delayL;
        for (int n = 0; n < count; ++n)
        {
            EXPECT_EQ (0.0f, reverbProcess (reverb, 0.0f));
            EXPECT_EQ (0.0f, delayProcess (delay, 0.0f, e->sampleRate));
        }
        reverbSkip (e->reverbL, count);
        delaySkip (e->delayL, count, e->sampleRate);
        EXPECT_EQ (0, std::memcmp (&reverb, &e->reverbL, sizeof reverb)) << count;
        EXPECT_EQ (0, std::memcmp (&delay, &e->delayL, sizeof delay)) << count;
    }

    // Anything that could still sound keeps an effect from resting.
    EngineHolder e;
    EXPECT_TRUE (reverbResting (e->reverbL));
    reverbProcess (e->reverbL, 0.5f);
    EXPECT_FALSE (reverbResting (e->reverbL));
    EXPECT_TRUE (delayResting (e->delayL));
    delayProcess (e->delayL, 0.5f, e->sampleRate);
    EXPECT_FALSE (delayResting (e->delayL));
}

TEST (Delay, AHugeTempoKeepsTheDelayAtOneSample)
{
    for (const char* tempo : { "1e6", "1e30", "inf" })
    {
        for (bool reset : { true, false })
        {
            EngineHolder e;
            engineSetParameter (*e, "dly_fdbk", "0");
            engineSetParameter (*e, "dly_time", "0");
            engineSetParameter (*e, "dly_bpm", tempo);
            if (reset)
                engineReset (*e);
            else
                for (int n = 0; n < 40000; ++n) // glide down to the shortest time
                    delayProcess (e->delayL, 0.0f, e->sampleRate);
            EXPECT_GE (e->delayL.smoothedDelay, 1.0f) << tempo;

            // The echo follows one sample later, and nothing returns two seconds on.
            const auto out = delayResponse (*e, ringLength + 200);
            EXPECT_EQ (0.0f, out.left[0]) << tempo;
            EXPECT_NEAR (quantiseForLine ((float) e->delayL.inputHighPass.b0) * e->delayL.level, out.left[1], 1e-4f)
                << tempo;
            EXPECT_EQ (-1, firstNonZero (out.left, 10000)) << tempo << (reset ? " after a reset" : " after a glide");
        }
    }
}
