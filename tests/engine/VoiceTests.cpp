/*
 * Checks the voice models against numbers worked out here. Most tests build a fresh engine, set
 * raw parameters, trigger a voice and step it sample by sample, then measure pitch, level or the
 * sample at which the model goes idle. Idle counts use the model's raw samples; pitch and level
 * are taken after the output stage. Where an expected value depends on a parameter, it is mostly
 * computed from the mapped value read back from the engine. The tom lane test bypasses the
 * stepping helpers and renders the lanes beside separate copies of the toms.
 */
#include "tests/engine/EngineFixture.h"
#include "tests/engine/VoiceDriver.h"

#include "engine/Filters.h"
#include "engine/Resonator.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>
#include <string>

namespace
{
// Tests that build an EngineHolder without a rate convert between samples and seconds with this.
constexpr double sr = 44100.0;

const char* const ids[16] = { "bd", "sd", "lt", "mt", "ht", "lc", "mc", "hc",
                              "rs", "cl", "ma", "cp", "cb", "ch", "oh", "cy" };

// ASSERT_EQ needs a function returning void, and its failure leaves only this helper: the calling
// test is marked as failed but runs on.
void set (EngineState& s, const std::string& name, int raw)
{
    ASSERT_EQ (1, engineSetParameter (s, name.c_str(), std::to_string (raw).c_str())) << name;
}

// Gives the value the engine derived from the raw setting. The name must be a known parameter,
// because the lookup result is used directly as an index.
float mapped (const EngineState& s, const char* name)
{
    return s.value[engineFindParameter (name)];
}

// Equal temperament with note 69 at 440 Hz; fractional notes are allowed. Base note 34 at tune 0
// gives 440 * 2^(-35/12), about 58.3 Hz.
double semitonePitch (double tune, double baseNote)
{
    return 440.0 * std::pow (2.0, (tune + baseNote - 69.0) / 12.0);
}

// Gives an index, or -1 when nothing is loud, which makes the whole run count as quiet. The idle
// test counts exactly from here, so the threshold has to agree with what the models take as quiet.
long lastLoudSample (const std::vector<float>& x)
{
    long last = -1;
    for (size_t n = 0; n < x.size(); ++n)
        if (std::fabs ((double) x[n]) > 3.2e-5)
            last = (long) n;
    return last;
}
} // namespace

// The expected curve is close to 0.015686 per velocity step and stops rising at 127, so 200 gives
// the same as 127. With depth 0, velocity no longer matters and even 1 gives the full value.
// Intensity stays at 4 up to a curve value of 1 and then climbs by 10/3 per unit: velocity 110
// gives 4 + 0.725464 * 10/3 = 6.4182.
TEST (Trigger, VelocitySetsGainAndIntensity)
{
    struct Case
    {
        int velDepthRaw, velocity;
        float g, intensity; // the velocity curve and the intensity it gives
    };
    const Case cases[] = {
        { 127, 127, 1.992126f, 7.3071f }, { 127, 200, 1.992126f, 7.3071f }, { 127, 110, 1.725464f, 6.4182f },
        { 127, 64, 1.003906f, 4.0130f },  { 127, 63, 0.988220f, 4.0f },     { 127, 1, 0.015686f, 4.0f },
        { 0, 1, 1.992126f, 7.3071f },     { 0, 127, 1.992126f, 7.3071f },
    };
    // Differs from 1 to show that the trigger's gain scales velocityGain but leaves the intensity
    // alone.
    const float gain = 0.5f;
    for (const Case& c : cases)
    {
        EngineHolder e;
        set (*e, "vel_depth", c.velDepthRaw);
        e->voiceOut[0].fadeRate = -0.25f; // a fade in progress is cancelled
        e->voiceOut[0].fadeLevel = 0.5f;
        // One voice for each outcome: the bass drum's capped gain, the claves' intensity and the
        // clap's uncapped gain. At velocity 110 the bass drum gets 1 * 0.5 = 0.5 and the clap
        // 1.725464 * 0.5 = 0.8627.
        for (int voice : { 0, 9, 11 })
            engineTrigger (*e, voice, c.velocity, gain);

        const std::string where = "depth " + std::to_string (c.velDepthRaw) + " velocity " + std::to_string (c.velocity);
        // The bass drum takes the intensity, so its gain stops at 1; the clap grows to about 2.
        EXPECT_NEAR (std::fmin (c.g, 1.0f) * gain, e->voiceOut[0].velocityGain, 2e-6f) << where;
        EXPECT_NEAR (c.g * gain, e->voiceOut[11].velocityGain, 2e-6f) << where;
        EXPECT_NEAR (c.intensity, e->claves.intensity, 1e-3) << where;
        EXPECT_EQ (1.0f, e->voiceOut[0].fadeLevel);
        EXPECT_EQ (0.0f, e->voiceOut[0].fadeRate);
    }
}

TEST (Trigger, IgnoredTriggersChangeNothing)
{
    struct Case
    {
        int voice, velocity;
        float gain;
        bool muted;
    };
    const float nan = std::numeric_limits<float>::quiet_NaN();
    const float inf = std::numeric_limits<float>::infinity();
    // Covers velocities of 0 and below, voice numbers just outside 0 to 15, muted voices, and
    // gains that are not finite.
    const Case cases[] = {
        { 0, 0, 1.0f, false },  { 3, -5, 1.0f, false },  { -1, 100, 1.0f, false }, { 16, 100, 1.0f, false },
        { 2, 100, 1.0f, true }, { 13, 100, 1.0f, true }, { 0, 100, nan, false },   { 15, 100, inf, false },
        { 11, 100, -inf, false },
    };
    for (const Case& c : cases)
    {
        EngineHolder e;
        // Gives the muted closed hat something to disturb: without a ringing open hat, a choke
        // that wrongly got through would leave no trace.
        engineTrigger (*e, 14, 100, 1.0f); // an open hat that a closed hat would choke
        if (c.muted)
            engineSetMuteMask (*e, 1 << c.voice);
        // Taken after the mute, which itself may change the state. The comparison covers the whole
        // snapshot and not just the triggered voice.
        const auto before = e.snapshot();
        engineTrigger (*e, c.voice, c.velocity, c.gain);
        EXPECT_TRUE (e.equals (before)) << "voice " << c.voice << " velocity " << c.velocity << " gain " << c.gain;
    }
}

// Measures the pitch at the lowest, middle and highest raw tune. The windows open 0.1 to 0.5 s
// after the trigger, past the onset.
TEST (Voices, PitchFollowsTune)
{
    struct Case
    {
        int voice, tuneRaw;
        double baseNote;
        double tuneZeroHz; // the pitch at tune 0, where the voice has a reference
        double from, to;   // measuring window, seconds after the trigger
    };
    const Case cases[] = {
        { 0, 0, 34.0, 0.0, 0.5, 1.0 },     { 0, 64, 34.0, 58.3, 0.5, 1.0 },   { 0, 127, 34.0, 0.0, 0.5, 1.0 },
        { 2, 0, 42.02, 0.0, 0.15, 0.25 },  { 2, 64, 42.02, 92.6, 0.15, 0.25 }, { 2, 127, 42.02, 0.0, 0.15, 0.25 },
        { 3, 0, 48.58, 0.0, 0.15, 0.25 },  { 3, 64, 48.58, 135.3, 0.15, 0.25 }, { 3, 127, 48.58, 0.0, 0.15, 0.25 },
        { 4, 0, 54.83, 0.0, 0.15, 0.25 },  { 4, 64, 54.83, 194.1, 0.15, 0.25 }, { 4, 127, 54.83, 0.0, 0.15, 0.25 },
        { 5, 0, 55.88, 0.0, 0.15, 0.25 },  { 5, 64, 55.88, 206.2, 0.15, 0.25 }, { 5, 127, 55.88, 0.0, 0.15, 0.25 },
        { 6, 0, 62.49, 0.0, 0.1, 0.2 },    { 6, 64, 62.49, 302.1, 0.1, 0.2 },  { 6, 127, 62.49, 0.0, 0.1, 0.2 },
        { 7, 0, 67.55, 0.0, 0.1, 0.2 },    { 7, 64, 67.55, 404.7, 0.1, 0.2 },  { 7, 127, 67.55, 0.0, 0.1, 0.2 },
    };
    for (const Case& c : cases)
    {
        EngineHolder e;
        const std::string tuneName = std::string (ids[c.voice]) + "_tune";
        set (*e, tuneName, c.tuneRaw);
        // Set in every case, though it matters only for voice 0.
        set (*e, "bd_attack", 0); // no pitch sweep
        engineTrigger (*e, c.voice, 100, 1.0f);
        const std::vector<float> out = renderVoice (*e, c.voice, (long) (c.to * sr) + 1);

        // Raw 64 is a little above tune 0; the reference moves with it.
        const double tune = mapped (*e, tuneName.c_str());
        // A tuneZeroHz of 0 means that no reference exists, and the pitch then comes from the base
        // note alone.
        const double expected = c.tuneZeroHz > 0.0 ? c.tuneZeroHz * std::pow (2.0, tune / 12.0) : semitonePitch (tune, c.baseNote);
        const double measured = zeroCrossingFrequency (out, (size_t) (c.from * sr), (size_t) (c.to * sr), sr);
        // 0.5 % is about 9 cents, while a semitone is nearly 6 %. A voice that has already fallen
        // silent measures as 0 Hz and fails too.
        EXPECT_NEAR (expected, measured, expected * 0.005) << ids[c.voice] << " tune raw " << c.tuneRaw;
    }
}

TEST (Voices, CongasDrawNoNoise)
{
    for (int voice : { 5, 6, 7 })
    {
        EngineHolder e;
        // Voices 2 to 7 are toms[0] to toms[5], so the congas are the last three. This is a
        // reference and sees the live state after the run, whereas before is a copy.
        TomVoice& conga = e->toms[voice - 2];
        const NoiseState before = conga.noise;
        engineTrigger (*e, voice, 127, 1.0f);
        // Shows that the conga rang to its end within 3 s; an untouched noise state would prove
        // nothing if the voice had not run.
        EXPECT_GT (runVoice (*e, voice, 44100 * 3).idleAfter, 0) << ids[voice];
        EXPECT_EQ (before.s1, conga.noise.s1) << ids[voice];
        EXPECT_EQ (before.s2, conga.noise.s2) << ids[voice];
        EXPECT_EQ (before.s3, conga.noise.s3) << ids[voice];
    }
}

TEST (Voices, BassAndSnareDrumRunAt44100BelowAnEngineRateOf8000)
{
    for (int voice : { 0, 1 })
    {
        // The low engine runs at 4000 Hz, the other at the default rate.
        EngineHolder low (4000.0f), normal;
        engineTrigger (*low, voice, 100, 1.0f);
        engineTrigger (*normal, voice, 100, 1.0f);
        const VoiceRun a = runVoice (*low, voice, 44100 * 10);
        const VoiceRun b = runVoice (*normal, voice, 44100 * 10);
        // A run cut off by the limit of 441000 samples would compare only part of the decay.
        EXPECT_GT (a.idleAfter, 0);
        // Compares the model's samples from before the output stage, exactly and including their
        // number.
        EXPECT_EQ (b.raw, a.raw) << ids[voice];
    }
}

// The claves ring as their resonator with the previous output fed back: checked against a
// reference loop built from the same resonator, with the feedback the decay should give.
TEST (Claves, RingLikeTheirResonatorWithFeedbackByDecay)
{
    struct Case
    {
        int tuneRaw, decayRaw;
        double feedback;
    };
    // Feedback is 1 - 0.26 / 4^(raw / 127 - 0.5). Raw 0 gives 1 - 0.26 * 2 = 0.48, raw 127 gives 1
    // - 0.26 / 2 = 0.87, and raw 64 lies near 0.741.
    const Case cases[] = {
        { 64, 0, 0.48 }, { 64, 64, 1.0 - 0.26 / std::pow (4.0, 64.0 / 127.0 - 0.5) }, { 64, 127, 0.87 },
        { 0, 64, 1.0 - 0.26 / std::pow (4.0, 64.0 / 127.0 - 0.5) }, { 127, 127, 0.87 },
    };
    for (const Case& c : cases)
    {
        EngineHolder e;
        set (*e, "cl_tune", c.tuneRaw);
        set (*e, "cl_decay", c.decayRaw);
        engineTrigger (*e, 9, 100, 1.0f);
        const std::vector<float> out = renderVoice (*e, 9, 1000);

        Resonator loop {};
        // Tune in semitones becomes a frequency ratio, held to two octaves either way.
        const double ratio = std::fmin (4.0, std::fmax (0.25, std::pow (2.0, mapped (*e, "cl_tune") / 12.0)));
        setResonatorCoeffs (loop, ratio * 2526.332590383247, 14.317821063276353, sr);
        std::vector<float> reference;
        double last = 0.0;
        for (int n = 0; n < 1000; ++n)
        {
            // A single impulse at sample 0 starts the loop; after that only its own previous
            // output feeds it.
            last = resonatorStep (loop, (n == 0 ? 1.0 : 0.0) + c.feedback * last);
            reference.push_back ((float) last);
        }

        // Long windows, so that the phase at which each ring starts does not bias the level.
        const auto decayPerSample = [] (const std::vector<float>& x) { return std::pow (rms (x, 600, 900) / rms (x, 100, 400), 0.002); };
        const std::string where = "tune raw " + std::to_string (c.tuneRaw) + " decay raw " + std::to_string (c.decayRaw);
        // The two rms windows start 500 samples apart, so the power of 0.002 turns their ratio
        // into a factor per sample, whatever the level of the hit. A ring that halves over that
        // distance gives 0.5^0.002 = 0.99861. The tolerance allows about 2.5 % over the 500
        // samples.
        EXPECT_NEAR (decayPerSample (reference), decayPerSample (out), 5e-5) << where;
        // The pitch is measured on the reference loop and not taken from the resonator's setting,
        // because the feedback can shift the ring.
        const double f = zeroCrossingFrequency (reference, 100, 600, sr);
        EXPECT_NEAR (f, zeroCrossingFrequency (out, 100, 600, sr), f * 0.002) << where;
    }
}

// A retrigger adds a new hit to the ring instead of restarting the resonator.
TEST (Claves, RetriggerAddsToTheRing)
{
    // The second hit falls while the first still rings. Sample n after it must equal sample 300 +
    // n of a lone hit plus sample n of a fresh one.
    const int offset = 300;
    EngineHolder once, later, twice;
    engineTrigger (*once, 9, 100, 1.0f);
    engineTrigger (*twice, 9, 100, 1.0f);
    const std::vector<float> first = renderVoice (*once, 9, offset + 600);
    // The samples are thrown away; the call only moves this engine on to the moment of the second
    // hit.
    renderVoice (*twice, 9, offset);
    engineTrigger (*twice, 9, 100, 1.0f);
    engineTrigger (*later, 9, 100, 1.0f);
    const std::vector<float> second = renderVoice (*later, 9, 600);
    const std::vector<float> both = renderVoice (*twice, 9, 600);

    for (int n = 0; n < 600; ++n)
        ASSERT_NEAR (first[offset + n] + second[n], both[n], 1e-4) << "sample " << n;
}

// Every model goes idle once its output has stayed quiet for longer than its limit; the
// voices marked with a further condition may stay longer.
TEST (Voices, GoIdleAfterTheirQuietRun)
{
    struct Case
    {
        // The number of quiet samples a model puts up with; it goes idle on the next one.
        int voice, limit;
        bool furtherCondition;
    };
    const Case cases[] = {
        { 0, 400, false },  { 1, 400, false },  { 2, 400, false },  { 3, 400, false },
        { 4, 400, false },  { 5, 400, false },  { 6, 400, false },  { 7, 400, false },
        { 8, 200, true },   { 9, 300, false },  { 10, 300, false }, { 11, 400, false },
        { 12, 400, true },  { 13, 400, true },  { 14, 400, true },  { 15, 400, true },
    };
    for (const Case& c : cases)
    {
        EngineHolder e;
        engineTrigger (*e, c.voice, 100, 1.0f);
        const VoiceRun run = runVoice (*e, c.voice, 44100 * 12);
        ASSERT_GT (run.idleAfter, 0) << ids[c.voice];
        // idleAfter is a count, so the last rendered index is one less. With the last loud sample
        // at 999 and a limit of 400, the model goes idle after 1401 samples, and 1401 - 1 - 999 =
        // 401.
        const long quiet = run.idleAfter - 1 - lastLoudSample (run.raw);
        if (c.furtherCondition)
            EXPECT_GE (quiet, c.limit + 1) << ids[c.voice];
        else
            EXPECT_EQ (c.limit + 1, quiet) << ids[c.voice];

        // Once idle the model is left alone: another pass renders nothing.
        EXPECT_FALSE (stepVoices (*e).ran[c.voice]) << ids[c.voice];
    }
}

TEST (Voices, SameStateAndTriggersGiveTheSameSamples)
{
    const auto play = [] (EngineState& s)
    {
        engineSetParameter (s, "bd_tune", "90");
        engineSetParameter (s, "cy_tune", "20");
        engineSetParameter (s, "hh_choke", "2");
        std::vector<float> out;
        for (int block = 0; block < 40; ++block)
        {
            // Steps of 7 reach all 16 voices within 16 blocks, as 7 and 16 share no factor.
            // Earlier voices may still ring, so the run also covers overlaps and hats that follow
            // each other. From block 33 on the velocity is above 127.
            const int voice = (block * 7) % 16;
            engineTrigger (s, voice, 30 + block * 3, 0.8f);
            for (int n = 0; n < 1000; ++n)
            {
                const VoiceFrame f = stepVoices (s);
                for (int v = 0; v < 16; ++v)
                    out.push_back (f.output[v]);
            }
        }
        return out;
    };
    EngineHolder a, b;
    const std::vector<float> first = play (*a);
    EXPECT_EQ (first, play (*b));

    // Two silent runs would be equal as well, so the output must also reach an audible peak.
    float peak = 0.0f;
    for (float x : first)
        peak = std::fmax (peak, std::fabs (x));
    EXPECT_GT (peak, 0.05f);
}

TEST (RimShot, GoesIdleOnlyOnceItsEnvelopeIsDone)
{
    // The envelope holds for one control step of 64 samples, then falls in whole control steps;
    // only then do 201 quiet samples end the voice.
    for (int raw : { 0, 40, 127 })
    {
        EngineHolder e;
        set (*e, "rs_decay", raw);
        const float decayTime = mapped (*e, "rs_decay") * 9.12f;
        // The cast drops a part step. There are 44100 / 64 = 689.0625 control steps a second.
        const int fallSteps = (int) ((double) decayTime * (sr / 64.0));
        if (raw == 40)
        {
            // Pins one result as a plain number, so that a shift in the mapping shows here instead
            // of moving both sides of the check below.
            EXPECT_EQ (100, fallSteps);
        }
        engineTrigger (*e, 8, 100, 1.0f);
        const VoiceRun run = runVoice (*e, 8, 44100 * 3);
        // Raw 40 gives 64 * 100 + 201 = 6601 samples.
        EXPECT_EQ (64L * fallSteps + 201, run.idleAfter) << "decay raw " << raw;
        EXPECT_GT (rms (run.output, 0, 64), 0.05) << "decay raw " << raw;
    }
}

TEST (Clap, BurstsAndTailStartOnTime)
{
    struct Case
    {
        float rate;
        int second, third, tail;
    };
    // The bursts follow at 10 and 20 ms and the tail at 28 ms, in whole samples: 0.028 * 44100 =
    // 1234.8 becomes 1234.
    const Case cases[] = { { 44100.0f, 441, 882, 1234 }, { 48000.0f, 480, 960, 1344 } };
    for (const Case& c : cases)
    {
        EngineHolder e (c.rate);
        engineTrigger (*e, 11, 100, 1.0f);
        std::vector<int> bursts;
        int tailFrom = -1;
        std::vector<float> out;
        // Read after the trigger, so the first burst, already under way, is not listed.
        double previousBurst = e->clap.burstLevel;
        for (int n = 0; n < 2000; ++n)
        {
            out.push_back (stepVoices (*e).output[11]);
            // A burst's level falls until the next one starts, so a rise marks a new start. The
            // state is read after the step, which makes n the sample the burst begins on.
            if (e->clap.burstLevel > previousBurst)
                bursts.push_back (n);
            if (tailFrom < 0 && e->clap.tailLevel > 0.0)
                tailFrom = n;
            previousBurst = e->clap.burstLevel;
        }
        EXPECT_EQ ((std::vector<int> { c.second, c.third }), bursts) << c.rate;
        EXPECT_EQ (c.tail, tailFrom) << c.rate;
        // Also checks the sound itself: the 40 samples from a burst's start must be over four
        // times as loud as the 40 before it.
        for (int b : { c.second, c.third })
            EXPECT_GT (rms (out, b, b + 40), 4.0 * rms (out, b - 40, b)) << c.rate << " burst " << b;
    }
}

TEST (Maracas, AttackTimeConstantFollowsAttack)
{
    struct Case
    {
        int raw;
        double milliseconds;
    };
    const Case cases[] = { { 0, 0.2 }, { 32, 1.2 }, { 127, 18.9 } };
    for (const Case& c : cases)
    {
        EngineHolder e;
        set (*e, "ma_attack", c.raw);
        engineTrigger (*e, 10, 100, 1.0f);
        int samples = 0;
        // The sample limit ends the loop if the attack never finishes.
        while (e->maracas.attacking && samples < 44100)
        {
            stepVoices (*e);
            ++samples;
        }
        // The attack ends at 99 % of its target, ln(100) time constants in.
        EXPECT_NEAR (c.milliseconds, samples / std::log (100.0) / (sr / 1000.0), 0.03) << "attack raw " << c.raw;
    }
}

// Every metal trigger retunes the shared bank, so a later closed hat moves a ringing cowbell.
TEST (Cowbell, FollowsTheBankRetunedByAClosedHat)
{
    EngineHolder e;
    set (*e, "cb_tune", 127); // factor 2: oscillators at 1606.2 and 1083.4 Hz
    engineTrigger (*e, 12, 100, 1.0f);
    // Only the cowbell's own output is recorded, here and after the hat's trigger, so the hat's
    // sound cannot be mistaken for the cowbell's.
    const std::vector<float> before = renderVoice (*e, 12, 4410);
    set (*e, "ch_tune", 64);
    engineTrigger (*e, 13, 100, 1.0f);
    const std::vector<float> after = renderVoice (*e, 12, 4410);
    // The cowbell must still be ringing, or the second recording would end in silence.
    ASSERT_TRUE (voiceIsActive (*e, 12));

    // For this parameter the mapped value is a frequency factor, not a number of semitones.
    const double tune = mapped (*e, "ch_tune");
    // Skips the first 1000 samples after each trigger. The 2205 samples measured give a bin width
    // of 20 Hz, fine enough to tell the old pitches from the new.
    const auto at = [] (const std::vector<float>& x, double f) { return dftMagnitude (x, 1000, 2205, f, sr); };
    // The first check shows that the hat's pitch was absent before. The next two find both
    // oscillators at the new pitch, and the last finds the old pitch gone.
    EXPECT_GT (at (before, 1606.2), 10.0 * at (before, 803.1 * tune));
    EXPECT_GT (at (after, 803.1 * tune), 10.0 * at (before, 803.1 * tune));
    EXPECT_GT (at (after, 541.7 * tune), 0.3 * at (after, 803.1 * tune));
    EXPECT_LT (at (after, 1606.2), 0.1 * at (before, 1606.2));
}

TEST (OpenHat, RisesHoldsThenFallsLinearly)
{
    for (int raw : { 74, 40 })
    {
        EngineHolder e;
        set (*e, "oh_decay", raw);
        const double d = mapped (*e, "oh_decay");
        engineTrigger (*e, 14, 100, 1.0f);
        const VoiceRun run = runVoice (*e, 14, 44100 * 3);

        // Rise to 99 % with a 6 ms time constant, hold for 0.3 d, fall to 0 in 0.7 d.
        const double attack = 0.006 * std::log (100.0);
        // The attack takes about 27.6 ms. With d = 1 s the hold would end at 0.3276 s and the fall
        // at 1.0276 s.
        const double holdEnd = attack + 0.3 * d;
        const std::string where = "decay raw " + std::to_string (raw);
        EXPECT_NEAR (holdEnd + 0.7 * d, run.idleAfter / sr, 0.7 * d * 0.01 + 0.001) << where;

        // Level over the 15 ms from t. The rms helper does not check its range, so the window must
        // end before the voice goes idle.
        const auto level = [&run] (double t) { return rms (run.output, (size_t) (t * sr), (size_t) ((t + 0.015) * sr)); };
        const double held = level (attack);
        EXPECT_GT (level (holdEnd - 0.015), 0.8 * held) << where;
        // Halfway through the fall the linear level is at half its peak, and the output must be
        // below half the held level. The amplifier shuts after 1 - 0.5899 / 4, about 85 %, of the
        // fall.
        EXPECT_LT (level (holdEnd + 0.35 * d), 0.5 * held) << where;
        // The amplifier shuts at 0.5899 of the peak 4, well before the level reaches 0.
        EXPECT_LT (level (holdEnd + 0.7 * d * (1.0 - 0.5899 / 4.0)), 1e-3 * held) << where;
    }
}

TEST (Cymbal, StaysActiveUntilItsMainLevelHasFallen)
{
    EngineHolder e;
    const double d = mapped (*e, "cy_decay");
    engineTrigger (*e, 15, 100, 1.0f);
    const VoiceRun run = runVoice (*e, 15, 44100 * 12);
    ASSERT_GT (run.idleAfter, 0);

    // The main level climbs (70 ms time constant) to 4, then falls linearly in d seconds; the
    // output is silent below 0.5899, but the voice lives on until 0.29495.
    const double attack = 0.07 * std::log (100.0);
    // With d = 2 s this is 0.322 + 2 * 0.926, about 2.17 s.
    EXPECT_NEAR (attack + d * (1.0 - 0.29495 / 4.0), run.idleAfter / sr, 0.01 * d);
    // Between the two thresholds lies (0.5899 - 0.29495) / 4, about 7 % of d, in which the voice
    // runs unheard; at least 5 % is asked for.
    EXPECT_GT (run.idleAfter - lastLoudSample (run.raw), (long) (0.05 * d * sr));
}

TEST (Toms, InStepEachLaneGivesExactlyWhatItsTomGivesAlone)
{
    // Staggered hits, so that pairs run with one lane or both and lanes end at different
    // times; a drive into runaway on one lane must not touch its neighbour.
    EngineHolder e;
    set (*e, "lt_decay", 127);
    set (*e, "mc_tune", 0);
    set (*e, "hc_tune", 127);
    // Each entry is a copy of a tom taken right after its trigger and rendered on its own from
    // then on.
    TomVoice alone[tomVoiceCount];
    TomLanes lanes;
    // Each tom is hit again 9000 samples after its start, so the hits run from sample 0 to 29000
    // and leave 11000 samples for the last ring.
    const int starts[tomVoiceCount] = { 0, 300, 301, 5000, 70, 20000 };
    bool ranAway = false;
    for (int n = 0; n < 40000; ++n)
    {
        for (int i = 0; i < tomVoiceCount; ++i)
        {
            if (n == starts[i] || n == starts[i] + 9000)
            {
                engineTrigger (*e, 2 + i, n == starts[i] ? 40 + 15 * i : 127, 1.0f);
                // Copied at the second hit too, so both sides go on from the same retriggered
                // state.
                alone[i] = e->toms[i];
            }
        }
        // Both sides get the same huge state, so they must run away alike. The conga in lane 3 is
        // hit again at 14000, which also tests the restart after a runaway.
        if (n == 12000)
            alone[3].resonator.s1 = e->toms[3].resonator.s1 = 1e9;
        // Loading comes after the triggers and the forced state, and storing follows each sample,
        // so changes made on e->toms reach the lanes in time.
        tomLanesLoad (lanes, e->toms);
        int32_t sounding = 0;
        // Before its first hit a lane has no copy to compare with, so the start time is tested as
        // well as the active flag.
        for (int i = 0; i < tomVoiceCount; ++i)
            sounding |= n >= starts[i] && e->toms[i].active ? 1 << i : 0;
        float inStep[tomVoiceCount];
        tomLanesRender (lanes, sounding, inStep);
        tomLanesStore (lanes, e->toms);
        // Notes that the forced state really shut the model down on that very sample; otherwise
        // the runaway case would go untested.
        ranAway = ranAway || (n == 12000 && ! e->toms[3].active);
        for (int i = 0; i < tomVoiceCount; ++i)
        {
            // Lanes left out of the mask are not compared, and their copies must not step either.
            if (((sounding >> i) & 1) == 0)
                continue;
            const float expected = tomRender (alone[i]);
            ASSERT_EQ (expected, inStep[i]) << ids[2 + i] << " at sample " << n;
        }
    }
    // The samples alone could hide a difference in the inner state, so the whole structs are
    // compared byte by byte at the end.
    for (int i = 0; i < tomVoiceCount; ++i)
        EXPECT_EQ (0, std::memcmp (&alone[i], &e->toms[i], sizeof (TomVoice))) << ids[2 + i];
    EXPECT_TRUE (ranAway);
}
