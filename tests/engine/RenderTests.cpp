/*
 * Plays the whole engine block by block and checks its main and separate outputs, often to the
 * last bit. Sound enters in one of two ways: voices are triggered, or samples are written straight
 * into the delay lines, which brings a known signal to the master chain without a voice. For the
 * second way preparePlayer has to run before load, so that the first loaded sample comes out with
 * the first rendered one. Exact comparisons use engines that are set up alike and differ in one
 * respect, so any unequal sample points to that difference.
 */
#include "tests/engine/EngineFixture.h"

#include "engine/Voices.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>
#include <string>
#include <vector>

namespace
{
const char* const ids[16] = { "bd", "sd", "lt", "mt", "ht", "lc", "mc", "hc",
                              "rs", "cl", "ma", "cp", "cb", "ch", "oh", "cy" };

constexpr float sentinel = 12345.0f; // beyond the output guard, so never a rendered sample

struct Stereo
{
    std::vector<float> left, right;
};

Stereo render (EngineState& s, int count, int block = 512)
{
    Stereo out { std::vector<float> (count), std::vector<float> (count) };
    // The last block is cut to what is left, so count need not be a multiple of block.
    for (int at = 0; at < count; at += block)
        engineRender (s, out.left.data() + at, out.right.data() + at, std::min (block, count - at));
    return out;
}

void set (EngineState& s, const std::string& name, const char* text)
{
    // A failed ASSERT returns from this helper only; the test that called it runs on with the
    // failure recorded.
    ASSERT_EQ (1, engineSetParameter (s, name.c_str(), text)) << name;
}

// The effect and master settings of a busy kit: every voice sent to both effects, ping-pong,
// compressor and master drive on. The master curve gives silence for silence.
void setKitEffects (EngineState& s, const char* pingPong = "1")
{
    for (const char* id : ids)
    {
        set (s, std::string (id) + "_rev", "40");
        set (s, std::string (id) + "_dly", "30");
    }
    set (s, "dly_pp", pingPong);
    set (s, "comp", "64");
    set (s, "master_dist", "3");
    set (s, "master_drive", "25");
}

void triggerKit (EngineState& s)
{
    for (int v = 0; v < 16; ++v)
        engineTrigger (s, v, 100, 1.0f);
}

// A stereo source that needs no voices: with ping-pong on, no feedback and a delay of exactly
// one second, whatever is placed in the two lines ahead of the read position plays once, at
// the delay's level, into the master chain.
constexpr int playerDelay = 44100;

// The reset has to follow the settings, since it makes the smoothed delay jump to its target.
// Without it the delay would glide there and the loaded samples would play at shifting positions.
// Half a bar at 120 BPM is two beats, one second or 44,100 samples.
void preparePlayer (EngineState& s)
{
    set (s, "dly_pp", "1");
    set (s, "dly_fdbk", "0");
    set (s, "dly_time", "11"); // 1/2 at 120 BPM
    engineReset (s);
    ASSERT_EQ ((float) playerDelay, s.delayL.smoothedDelay);
}

// Expects right to be at least as long as left, and left to hold at most playerDelay samples,
// because at k = playerDelay the position reaches the write index.
void load (EngineState& s, const std::vector<float>& left, const std::vector<float>& right)
{
    for (size_t k = 0; k < left.size(); ++k)
    {
        // Sample k goes to the place that is read k samples from now, playerDelay behind the write
        // index. Adding the ring length first keeps the sum from dropping below zero: with a write
        // index of 0 and a ring of 88,200, sample 0 goes to 44,100.
        const size_t at = (s.delayL.writeIndex + k + delayRingLength - playerDelay) % delayRingLength;
        s.delayL.ring[at] = left[k];
        s.delayR.ring[at] = right[k];
    }
}

std::vector<float> sine (int count, float amplitude)
{
    std::vector<float> x (count);
    for (int n = 0; n < count; ++n)
        x[n] = amplitude * (float) std::sin (2.0 * M_PI * 440.0 * n / 44100.0);
    return x;
}

bool anyNonZero (const std::vector<float>& x)
{
    return std::any_of (x.begin(), x.end(), [] (float v) { return v != 0.0f; });
}

float peak (const std::vector<float>& x)
{
    float p = 0.0f;
    for (float v : x)
        p = std::max (p, std::fabs (v));
    return p;
}

// A busy engine: the kit with its effects, a hit of every voice and a phrase already in the
// delay lines, so that the effects and the master chain work even without the voices.
void makeBusy (EngineState& s)
{
    setKitEffects (s);
    set (s, "bd_drive", "30");
    set (s, "bd_dist_type", "6"); // Crush keeps a state from sample to sample
    load (s, sine (3000, 0.6f), sine (3000, -0.4f));
    triggerKit (s);
}
} // namespace

TEST (Render, ACountOfZeroOrLessWritesNothing)
{
    // Both engines are set up alike, but only the first receives the empty calls, so equal output
    // afterwards shows that those calls left its sound state alone.
    EngineHolder touched, untouched;
    makeBusy (*touched);
    makeBusy (*untouched);

    std::vector<float> left (64, sentinel), right (64, sentinel);
    std::vector<std::vector<float>> voices (16, std::vector<float> (64, sentinel));
    float* buffers[16];
    for (int v = 0; v < 16; ++v)
        buffers[v] = voices[v].data();

    // A negative count must not turn into a huge unsigned one. The mask selects all sixteen
    // voices, so a stray write would show in one of their buffers.
    for (int32_t count : { 0, -1, -4096 })
    {
        engineRender (*touched, left.data(), right.data(), count);
        engineRenderSeparate (*touched, left.data(), right.data(), 0xFFFF, count, buffers);
    }
    EXPECT_EQ (std::vector<float> (64, sentinel), left);
    EXPECT_EQ (std::vector<float> (64, sentinel), right);
    for (int v = 0; v < 16; ++v)
        EXPECT_EQ (std::vector<float> (64, sentinel), voices[v]) << ids[v];

    // Nor do such calls change what comes next.
    const auto a = render (*touched, 4096);
    const auto b = render (*untouched, 4096);
    EXPECT_EQ (b.left, a.left);
    EXPECT_EQ (b.right, a.right);
}

// Even with the full make-up gain, zero times a gain has to stay zero.
TEST (Render, SilenceStaysExactlyZeroWhateverTheVolumeAndCompressor)
{
    EngineHolder e;
    set (*e, "volume", "127");
    set (*e, "comp", "127");
    const auto out = render (*e, 8192);
    EXPECT_FALSE (anyNonZero (out.left));
    EXPECT_FALSE (anyNonZero (out.right));
}

TEST (Render, OutputGuardSilencesOutOfRangeSamplesOnTheirChannelOnly)
{
    const float nan = std::numeric_limits<float>::quiet_NaN();
    const float inf = std::numeric_limits<float>::infinity();
    const float inside = std::nextafter (8.0f, 0.0f);
    struct Case
    {
        float left, right;
        bool leftPasses, rightPasses;
    };
    // The limit is exclusive: 8 itself is silenced and the nearest float below it passes. Pairs
    // with one good side show that the other channel is not silenced along with it.
    const Case cases[] = {
        { 7.99f, 0.5f, true, true },       { 8.0f, 0.5f, false, true },   { -8.0f, -7.99f, false, true },
        { 0.25f, 8.0f, true, false },      { 9.0f, -9.0f, false, false }, { inside, -inside, true, true },
        { nan, 1.0f, false, true },        { -1.0f, inf, true, false },   { -inf, nan, false, false },
    };

    EngineHolder e;
    preparePlayer (*e);
    set (*e, "volume", "127"); // exactly 1
    ASSERT_EQ (1.0f, e->value[e->volumeIndex]);
    const float level = e->delayL.level;

    // The seed whose product with the delay level is the wanted mix sample, exactly if possible.
    const auto seedFor = [level] (float target) {
        // Infinities and nan are handed over as they are, since the search below could not reach
        // them.
        if (! std::isfinite (target))
            return target;
        // The division rounds, so multiplying back by the level can miss the target slightly. The
        // loop then moves the seed one float at a time towards it, up when the product is too
        // small and down when it is too large, and gives up after 16 steps.
        float s = target / level;
        for (int i = 0; i < 16 && s * level != target; ++i)
            s = std::nextafter (s, s * level < target ? 1e30f : -1e30f);
        return s;
    };

    // Each case is followed by a spacer, since a non-finite neighbour spoils the interpolation.
    const int n = (int) (sizeof cases / sizeof cases[0]);
    // Case i sits at index 2 * i and the zero after it is the spacer.
    std::vector<float> left (2 * n, 0.0f), right (2 * n, 0.0f);
    for (int i = 0; i < n; ++i)
    {
        left[2 * i] = seedFor (cases[i].left);
        right[2 * i] = seedFor (cases[i].right);
    }
    // The two cases at exactly 8 need an exact seed, because a product just below 8 would rightly
    // pass the guard. Index 2 is the left side of case 1, and index 6 is the right side of case 3.
    ASSERT_EQ (8.0f, left[2] * level);
    ASSERT_EQ (8.0f, right[6] * level);
    load (*e, left, right);

    const auto out = render (*e, 2 * n);
    // Only the even positions are compared, as a spacer may itself be spoiled by its neighbour.
    // The expected value is recomputed from the seed, which allows for a target that no seed hits
    // exactly.
    for (int i = 0; i < n; ++i)
    {
        EXPECT_EQ (cases[i].leftPasses ? left[2 * i] * level : 0.0f, out.left[2 * i]) << "case " << i;
        EXPECT_EQ (cases[i].rightPasses ? right[2 * i] * level : 0.0f, out.right[2 * i]) << "case " << i;
    }
}

TEST (Render, MasterDriveOffLeavesTheMixBitIdentical)
{
    const auto play = [] (const char* dist, const char* drive) {
        EngineHolder e;
        preparePlayer (*e);
        set (*e, "master_dist", dist);
        set (*e, "master_drive", drive);
        load (*e, sine (4000, 0.9f), sine (4000, -0.7f));
        return render (*e, 4000);
    };
    const auto plain = play ("0", "0");
    ASSERT_TRUE (anyNonZero (plain.left));

    // Either half of the setting is enough to switch the stage off: no curve with full drive, or a
    // curve with no drive.
    for (const auto& [dist, drive] : { std::pair { "0", "127" }, std::pair { "2", "0" } })
    {
        const auto out = play (dist, drive);
        EXPECT_EQ (plain.left, out.left) << dist << " " << drive;
        EXPECT_EQ (plain.right, out.right) << dist << " " << drive;
    }

    // With a drive the curve applies: Clip at drive 10 flattens the peaks to its ceiling.
    const auto clipped = play ("2", "127");
    // This engine only supplies the default volume, which scales the ceiling. 11 is 1 plus the
    // drive of 10, and 11^0.6 is about 4.215, so the peaks stop at about 0.237 times the volume.
    EngineHolder e;
    const float ceiling = e->value[e->volumeIndex] / std::pow (11.0f, 0.6f);
    EXPECT_NEAR (ceiling, peak (clipped.left), 1e-6f);
    EXPECT_NEAR (ceiling, peak (clipped.right), 1e-6f);
}

TEST (Render, CompressorFollowsItsCurveAndMakeUp)
{
    struct Case
    {
        const char* comp;
        float amplitude; // of the mix entering the compressor
        double expectedDb;
    };
    // Above the knee, the reduction is the excess over the threshold times 1 - 1 / ratio. A mix of
    // 1 is 0 dB, 8 dB over the threshold, and 8 * 0.8 = 6.4. At the threshold itself a quadratic
    // knee 6 dB wide gives 0.8 * 6 / 8 = 0.6. A mix of 6 is about 15.56 dB, which is 5.70 dB over
    // and loses about 2.89 dB.
    const Case cases[] = {
        { "127", 1.0f, -6.4 + 8.8 },                 // threshold -8 dB, ratio 5, make-up 8.8 dB
        { "127", 0.3981072f, -0.6 + 8.8 },           // at the threshold: the middle of the knee
        { "127", 0.01f, 8.8 },                       // a quiet mix only gets the make-up
        { "1", 0.01f, 0.0177320 },                   // barely on already
        { "1", 6.0f, -2.8856749 + 0.0177320 },       // threshold about 9.86 dB, ratio about 2.02
        { "0", 1.0f, 0.0 },
    };
    // Has to stay below playerDelay, because load fills the line with this many samples.
    constexpr int length = 40000;

    const auto play = [] (const char* comp, float amplitude) {
        EngineHolder e;
        preparePlayer (*e);
        set (*e, "comp", comp);
        // Dividing by the delay's level cancels the gain of the playback, so the mix has exactly
        // the wanted amplitude up to rounding. A constant signal lets the gain settle.
        const std::vector<float> dc (length, amplitude / e->delayL.level);
        load (*e, dc, dc);
        return render (*e, length);
    };

    for (const auto& c : cases)
    {
        const auto out = play (c.comp, c.amplitude);
        const auto plain = play ("0", c.amplitude);
        double db = 0.0;
        // The mean is taken over the last 1000 samples, when the gain has settled. Dividing by the
        // run without compressor cancels the volume and leaves the compressor's gain alone.
        for (int n = length - 1000; n < length; ++n)
            db += 20.0 * std::log10 ((double) out.left[n] / plain.left[n]) / 1000.0;
        EXPECT_NEAR (c.expectedDb, db, 0.01) << c.comp << " at " << c.amplitude;
        // Equal inputs have to get equal gain on both sides.
        EXPECT_EQ (out.left, out.right);
    }
}

TEST (Render, SplittingABlockChangesNothing)
{
    EngineHolder whole, split;
    makeBusy (*whole);
    makeBusy (*split);

    constexpr int length = 8192;
    const auto one = render (*whole, length, length);

    Stereo many { std::vector<float> (length), std::vector<float> (length) };
    // One round of these sizes covers 1080 samples. Seven rounds make 7560, six more blocks reach
    // 8121, and the last block is cut from 512 to 71.
    const int sizes[] = { 1, 2, 61, 64, 100, 333, 512, 7 };
    for (int at = 0, i = 0; at < length; ++i)
    {
        const int count = std::min (sizes[i % 8], length - at);
        engineRender (*split, many.left.data() + at, many.right.data() + at, count);
        at += count;
    }

    EXPECT_EQ (one.left, many.left);
    EXPECT_EQ (one.right, many.right);
    // State is compared as well, since a difference in it might reach the output only after the
    // rendered stretch.
    EXPECT_EQ (0, std::memcmp (&whole->metalBank, &split->metalBank, sizeof (MetalBank)));
    EXPECT_EQ (whole->compGainDb, split->compGainDb);
    EXPECT_EQ (whole->compEnvelope, split->compEnvelope);
}

TEST (Render, MetalBankStepsOncePerSampleOnEveryPath)
{
    EngineHolder e;
    // A copy that is stepped by hand, once per sample, and compared with the engine's own bank
    // after each phase. Both carry on from one phase to the next, so a step missed early is not
    // forgotten.
    MetalBank reference = e->metalBank;
    std::vector<float> left (4096), right (4096);
    float* buffers[16] = {};
    std::vector<float> cymbal (4096);
    buffers[15] = cymbal.data();

    struct Phase
    {
        const char* what;
        std::vector<int> hits;
        int samples, block;
        bool separate;
    };
    // The phases run in this order on one engine, so later ones include what still sounds from
    // earlier ones. The first and the last check that the bank keeps stepping when no voice needs
    // it.
    const Phase phases[] = {
        { "nothing sounds", {}, 300, 64, false },
        { "cowbell alone", { 12 }, 700, 100, false },
        { "closed hat and drums", { 13, 0, 3 }, 1500, 64, false },
        { "cymbal on its own output", { 15, 14 }, 3000, 512, true },
        { "after the tails", {}, 10 * 44100, 4096, false },
    };
    for (const auto& phase : phases)
    {
        for (int v : phase.hits)
            engineTrigger (*e, v, 127, 1.0f);
        // A metal trigger may retune the bank; only its stepping is under test here.
        reference.tune = e->metalBank.tune;
        // Only the tuning is taken over. Copying the rest of the bank would hide a missed or
        // doubled step.
        std::memcpy (reference.increment, e->metalBank.increment, sizeof reference.increment);
        for (int at = 0; at < phase.samples; at += phase.block)
        {
            // The first phase, for example, splits 300 samples into four blocks of 64 and one of
            // 44.
            const int count = std::min (phase.block, phase.samples - at);
            if (phase.separate)
                engineRenderSeparate (*e, left.data(), right.data(), 1 << 15, count, buffers);
            else
                engineRender (*e, left.data(), right.data(), count);
        }
        for (int n = 0; n < phase.samples; ++n)
            metalAdvance (reference);
        EXPECT_EQ (0, std::memcmp (&reference, &e->metalBank, sizeof (MetalBank))) << phase.what;
    }
}

TEST (RenderSeparate, MaskZeroGivesExactlyTheMainOutputOfRender)
{
    EngineHolder plain, separate;
    makeBusy (*plain);
    makeBusy (*separate);

    // With an empty mask no voice buffer may be touched, so null pointers have to be enough.
    float* none[16] = {};
    constexpr int length = 16384, block = 256;
    Stereo out { std::vector<float> (length), std::vector<float> (length) };
    for (int at = 0; at < length; at += block)
        engineRenderSeparate (*separate, out.left.data() + at, out.right.data() + at, 0, block, none);
    const auto expected = render (*plain, length, block);

    EXPECT_EQ (expected.left, out.left);
    EXPECT_EQ (expected.right, out.right);
}

TEST (RenderSeparate, WritesOnlyTheBuffersOfMaskedVoices)
{
    EngineHolder e;
    makeBusy (*e);

    constexpr int length = 512;
    const int32_t mask = (1 << 0) | (1 << 5) | (1 << 15) | (1 << 16); // bit 16 names no voice
    std::vector<std::vector<float>> voices (16, std::vector<float> (length, sentinel));
    float* buffers[16];
    for (int v = 0; v < 16; ++v)
        buffers[v] = v >= 1 && v <= 4 ? nullptr : voices[v].data(); // unmasked buffers may be null

    std::vector<float> left (length), right (length);
    engineRenderSeparate (*e, left.data(), right.data(), mask, length, buffers);

    for (int v = 0; v < 16; ++v)
    {
        const bool masked = (mask >> v) & 1;
        // The two flags are not opposites: a buffer that was filled only in part is neither
        // untouched nor written, and so fails whether its voice is masked or not.
        const bool untouched = std::all_of (voices[v].begin(), voices[v].end(), [] (float x) { return x == sentinel; });
        const bool written = std::none_of (voices[v].begin(), voices[v].end(), [] (float x) { return x == sentinel; });
        EXPECT_TRUE (masked ? written : untouched) << ids[v];
    }
}

// From here on the tests need sounding voices.

TEST (Render, PanFollowsTheRawValue)
{
    struct Case
    {
        const char* raw;
        float left, right;
    };
    // Raw 64 is the centre, with full level on both sides, and moving away from it lowers only the
    // opposite side. There are 64 steps to the left and 63 to the right, so 32 gives 32 / 64 = 0.5
    // on the right, and 96 gives 1 - 32 / 63, about 0.49, on the left.
    const Case cases[] = {
        { "0", 1.0f, 0.0f }, { "127", 0.0f, 1.0f }, { "64", 1.0f, 1.0f },
        { "32", 1.0f, 0.5f }, { "96", 1.0f - 32.0f / 63.0f, 1.0f },
    };
    // A new engine for each hit means that the runs differ in the pan alone.
    const auto hit = [] (const char* pan) {
        EngineHolder e;
        set (*e, "sd_pan", pan);
        engineTrigger (*e, 1, 100, 1.0f);
        return render (*e, 4096);
    };
    const auto centre = hit ("64");
    ASSERT_TRUE (anyNonZero (centre.left)) << "the snare did not sound";

    for (const auto& c : cases)
    {
        const auto out = hit (c.raw);
        for (int n = 0; n < 4096; ++n)
        {
            // The tolerance scales with the sample, so where the centred hit is zero the panned
            // one has to be exactly zero.
            ASSERT_NEAR (c.left * centre.left[n], out.left[n], 1e-6f * std::fabs (centre.left[n])) << c.raw << " at " << n;
            ASSERT_NEAR (c.right * centre.right[n], out.right[n], 1e-6f * std::fabs (centre.right[n])) << c.raw << " at " << n;
        }
        // At the far ends the tolerance is not enough: the silent side has to hold exact zeros.
        if (c.left == 0.0f)
        {
            EXPECT_FALSE (anyNonZero (out.left)) << c.raw;
        }
        if (c.right == 0.0f)
        {
            EXPECT_FALSE (anyNonZero (out.right)) << c.raw;
        }
    }
}

TEST (RenderSeparate, ARoutedVoiceLeavesTheDryMixButKeepsItsSends)
{
    constexpr int length = 6000;
    float* buffers[16] = {};
    const auto hit = [&buffers] (const char* send, const char* comp, bool routed, std::vector<float>* own) {
        EngineHolder e;
        set (*e, "bd_rev", send);
        set (*e, "comp", comp);
        engineTrigger (*e, 0, 100, 1.0f);
        Stereo out { std::vector<float> (length), std::vector<float> (length) };
        if (! routed)
            return render (*e, length, 500);
        // The vector gets its full size before pointers into it are handed out, since growing it
        // later could move its storage.
        own->assign (length, 0.0f);
        for (int at = 0; at < length; at += 500)
        {
            // The engine fills a voice buffer from its start in each call, so the pointer has to
            // move on with the block.
            buffers[0] = own->data() + at;
            engineRenderSeparate (*e, out.left.data() + at, out.right.data() + at, 1, 500, buffers);
        }
        return out;
    };

    std::vector<float> own, ownCompressed;
    // The pan stays at its centre, which passes the left side at full level, so the left side of
    // this run can be compared directly with the voice's own output.
    const auto dry = hit ("0", "0", false, nullptr);
    const auto wet = hit ("127", "0", false, nullptr);
    const auto routed = hit ("127", "0", true, &own);
    const auto routedCompressed = hit ("127", "127", true, &ownCompressed);
    ASSERT_TRUE (anyNonZero (dry.left)) << "the bass drum did not sound";

    // Its own output is the dry voice after the volume, before pan and effects.
    EXPECT_EQ (dry.left, own);

    // The main outputs keep only the reverb return, which starts with the first combs.
    const auto firstNonZero = [] (const std::vector<float>& x) {
        return (int) (std::find_if (x.begin(), x.end(), [] (float v) { return v != 0.0f; }) - x.begin());
    };
    // These are the delays of the two reverb units alone, so any dry sound leaking into the main
    // outputs would appear earlier.
    EXPECT_EQ (1116, firstNonZero (routed.left));
    EXPECT_EQ (1139, firstNonZero (routed.right));
    // Subtracting the dry run from the wet one leaves the reverb return. Adding and subtracting
    // floats rounds, hence a tolerance here instead of an exact match.
    for (int n = 0; n < length; ++n)
        ASSERT_NEAR (wet.left[n] - dry.left[n], routed.left[n], 1e-5f) << n;

    // The compressor works on the main mix only.
    EXPECT_EQ (own, ownCompressed);
    // Without this difference, the equality above would also hold if the compressor had done
    // nothing.
    EXPECT_NE (routed.left, routedCompressed.left);
}

TEST (Render, TheKitsTailsEndInExactZeros)
{
    EngineHolder e;
    setKitEffects (*e, "0"); // the mono delay has a silent mode
    triggerKit (*e);

    constexpr int seconds = 20;
    const auto out = render (*e, seconds * 44100);
    ASSERT_TRUE (anyNonZero (out.left)) << "the kit did not sound";

    // After the voices, the reverb's ~2.1 s all-pass decay and the delay's echoes, the last
    // seconds are exact zeros and everything is idle.
    const auto lastNonZero = [] (const std::vector<float>& x) {
        for (int n = (int) x.size() - 1; n >= 0; --n)
            if (x[n] != 0.0f)
                return n;
        // A signal of zeros alone gives -1, which also passes the limits below.
        return -1;
    };
    // The last sound has to come before 17 seconds, sample 749,700.
    EXPECT_LT (lastNonZero (out.left), (seconds - 3) * 44100);
    EXPECT_LT (lastNonZero (out.right), (seconds - 3) * 44100);
    for (int v = 0; v < 16; ++v)
        EXPECT_FALSE (voiceIsActive (*e, v)) << ids[v];
    EXPECT_EQ (1, e->reverbL.silent);
    EXPECT_EQ (1, e->reverbR.silent);
    EXPECT_EQ (1, e->delayL.silent);
}

TEST (Render, ResetAfterPlayingRestoresTheRecordOfAFreshStart)
{
    EngineHolder e;
    setKitEffects (*e);
    set (*e, "dly_time", "3");
    set (*e, "dly_bpm", "93.5");
    engineSetMuteMask (*e, 1 << 4);
    // The snapshot has to follow a reset too. Changing the delay time leaves the smoothed delay at
    // its old value, and the mute starts a fade on voice 4; the reset settles both.
    engineReset (*e);
    const auto fresh = e.snapshot();

    makeBusy (*e);
    render (*e, 30000);
    set (*e, "dly_time", "3"); // a glide in progress
    // A reset keeps the tempo, so this detour has to end at the 93.5 that the snapshot holds.
    set (*e, "dly_bpm", "140");
    set (*e, "dly_bpm", "93.5");
    // Parameters survive a reset, so the two bass drum settings made by makeBusy have to be put
    // back by hand before the records can match.
    set (*e, "bd_drive", "0");
    set (*e, "bd_dist_type", "0");
    render (*e, 100);
    engineReset (*e);
    // The whole record is compared, so state that a reset forgot to clear shows here even if it
    // could not be heard.
    EXPECT_TRUE (e.equals (fresh));
}
