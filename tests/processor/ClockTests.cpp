/*
 * Drives a StepSequencer without a plug-in or audio and checks the exact sample, velocity and gain
 * of each hit it sends. ClockRig stands in for the audio path: it syncs the clock to a HostInfo,
 * then cuts the block into segments at the next due step, while Recorder turns block offsets into
 * absolute samples. The tests set up a Pattern, run the rig to a chosen moment, change something,
 * run on, and compare the recorded hits with literal tables or with expectedSample. The rig's
 * position is the shared timeline: it grows with each block and is never reset, even when the
 * sequencer's own counters are.
 */
#include "processor/Pattern.h"
#include "processor/StepSequencer.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <limits>
#include <optional>
#include <random>
#include <vector>

namespace
{
// Passed as ppq when the host gives no song position; the clock then counts on by itself instead
// of being placed from the host.
constexpr double notANumber = std::numeric_limits<double>::quiet_NaN();
constexpr double rate44k = 44100.0;
// The half sample is useful: odd steps fall between samples, so rounding errors that a
// whole-number step length would hide show up in the expected positions.
constexpr double sixteenthAt120 = 5512.5; // samples per sixteenth at 120 BPM and 44.1 kHz

struct Hit
{
    int voice;
    int velocity;
    float gain;
    int64_t sample; // absolute, counted from the rig's first block

    // Gain is compared exactly. That holds because the gains the tests expect, 1, 1.25 and 1.5,
    // have exact float values.
    bool operator== (const Hit& o) const
    {
        return voice == o.voice && velocity == o.velocity && gain == o.gain && sample == o.sample;
    }
};

// Lets a failed comparison print the hit's fields rather than raw bytes. It has to stay in the
// same namespace as Hit for the test library to find it.
std::ostream& operator<< (std::ostream& os, const Hit& h)
{
    return os << "{voice " << h.voice << ", velocity " << h.velocity << ", gain " << h.gain << ", sample " << h.sample
              << "}";
}

struct Recorder : StepTrigger
{
    // The offset counts from the start of the current block, so the absolute sample is right only
    // if blockStart was set before the clock was advanced.
    void triggerVoice (int voice, int velocity, float gain, int offset) override
    {
        hits.push_back ({ voice, velocity, gain, blockStart + offset });
    }

    int64_t blockStart = 0;
    std::vector<Hit> hits;
};

// What the host reports for one block; the default is no play head (free-running).
struct HostInfo
{
    // At 0 the host gives no tempo and the pattern's own applies. A tempo above 0 is used even
    // when hasPosition is false, as the tempo tests rely on.
    double bpm = 0.0;
    bool hasPosition = false;
    bool playing = false;
    double ppq = notANumber;
};

// Runs the clock the way the audio path does: sync once per block, then segments that end
// where the next lane is due, firing at each segment's start.
struct ClockRig
{
    // Plays one block and moves position on by its length, whether or not the clock runs. Tests
    // can therefore mix running and stopped stretches and still compare absolute samples.
    void block (int length, const HostInfo& host = {})
    {
        seq.syncToTransport (sampleRate, host.bpm, host.hasPosition, host.playing, host.ppq);
        // Taken after the sync, which handles fill requests, and before any step fires, so the
        // counter still names the sixteenth that is to come.
        fillStates.push_back ({ seq.stepCounter[fillLaneIndex], seq.fillState.load() });
        recorder.blockStart = position;
        if (! seq.running)
        {
            // A stopped clock is still advanced once, so that a step it fired by mistake would be
            // recorded and fail the tests that expect silence.
            seq.advanceSteps ({ &recorder, 0 });
            position += length;
            return;
        }
        int done = 0;
        while (done < length)
        {
            // Fires what is due at this point; the second value is the distance from the block's
            // start. It must come before the search below, which needs the time to each lane's
            // following step.
            seq.advanceSteps ({ &recorder, done });
            const double next = *std::min_element (seq.samplesToNext.begin(), seq.samplesToNext.end());
            // Rounds up to the first whole sample at or after the next step. The 1e-8 keeps a tiny
            // rounding error from costing a full sample, the lower bound of 1 guarantees progress,
            // and the upper bound ends the segment with the block.
            const int segment = (int) std::min (std::max (std::ceil (next - 1e-8), 1.0), double (length - done));
            // Every lane loses the same whole number of samples, and the fraction stays as a value
            // of zero or just below. With 5512.5 left, a segment of 5513 leaves -0.5, so the
            // following step comes 5512 samples later, at 11025, and no drift builds up.
            for (auto& s : seq.samplesToNext)
                s -= segment;
            done += segment;
        }
        position += length;
    }

    // Free-running blocks of one size up to an absolute sample position.
    void runTo (int64_t end, int blockSize = 512)
    {
        // The last block is cut short so that position lands exactly on end; tests count on this
        // when they change something at a known sample.
        while (position < end)
            block ((int) std::min<int64_t> (blockSize, end - position));
    }

    // Host blocks whose position follows the sample count from ppq 0 at sample 0.
    void runHostTo (int64_t end, int blockSize = 512, double bpm = 120.0)
    {
        while (position < end)
        {
            // Quarter notes since sample 0: at 120 BPM and 44.1 kHz, position 44100 gives 2.0. It
            // is computed afresh from the sample count for each block, so no error accumulates.
            const double ppq = double (position) / sampleRate * bpm / 60.0;
            block ((int) std::min<int64_t> (blockSize, end - position), { bpm, true, true, ppq });
        }
    }

    // Small free-running blocks until the fill lane's next sixteenth is `sixteenth`.
    void runToSixteenth (int64_t sixteenth)
    {
        // Needs a running clock, or the counter never moves and the loop does not end. Blocks of
        // 256 are far shorter than a sixteenth of 5512.5 samples, so the loop stops soon after the
        // sixteenth before the target has fired and does not skip one.
        while (seq.stepCounter[fillLaneIndex] < sixteenth)
            block (256);
    }

    std::vector<Hit> hitsOf (int voice) const
    {
        std::vector<Hit> out;
        for (const auto& h : recorder.hits)
            if (h.voice == voice)
                out.push_back (h);
        return out;
    }

    struct FillStateAt
    {
        // The fill lane's counter, which names the sixteenth not yet fired; the last one fired is
        // this value minus 1.
        int64_t nextSixteenth;
        // 0 for no fill, 1 for one that is scheduled, 2 for one that is playing.
        int32_t state;
    };

    StepSequencer seq;
    Recorder recorder;
    // Read at each block's sync, so a test can change it between blocks to act as a device that
    // switches its rate or has none.
    double sampleRate = rate44k;
    int64_t position = 0;
    std::vector<FillStateAt> fillStates; // per block, after the sync
};

// Lane 0 (and any others given) play every step; step p has velocity 1 + p so that a hit
// says which step fired.
Pattern everyStepPattern (std::initializer_list<int> lanes = { 0 })
{
    Pattern p;
    for (int lane : lanes)
    {
        const auto l = (std::size_t) lane;
        // All 64 bits are set, so lanes of any length up to 64 have a hit on every step.
        p.steps[l] = ~uint64_t (0);
        for (std::size_t s = 0; s < patternStepCount; ++s)
            p.velocity[l][s] = uint8_t (1 + s);
    }
    return p;
}

void startFreeRunning (StepSequencer& seq, const Pattern& p)
{
    // The pattern goes in before the start, so the first block after this call fires step 0 at its
    // first sample.
    seq.setPattern (p);
    seq.start();
}

// The first sample at or after step k's exact (swung) time, for a clock started at sample 0.
int64_t expectedSample (int64_t k, int rate, double swing, double bpm = 120.0, double sampleRate = rate44k)
{
    // Sample count of one straight step. Rate 3 is a quarter of a beat, which gives 5512.5 at 120
    // BPM and 44.1 kHz.
    const double sps = sampleRate * 60.0 / bpm * stepRateBeats[rate];
    // Swing delays odd steps by a share of one step: 0.5 gives none and 0.75 gives half a step.
    // For sixteenths, step 1 then lies at 1.5 * 5512.5 = 8268.75, so sample 8269. Oddness goes by
    // the running count k, not by the place in the lane.
    const double s = rateSwings (rate) && k % 2 == 1 ? 2.0 * swing - 1.0 : 0.0;
    // The small subtraction keeps a time that should be a whole sample, but comes out a hair above
    // it, from being rounded up to the next one.
    return (int64_t) std::ceil ((double (k) + s) * sps - 1e-7);
}

// The sixteenth at which a hit of a straight 120 BPM sixteenth lane lies.
int64_t sixteenthOf (const Hit& h)
{
    // Rounding to the nearest is enough because a hit lies less than one sample after its exact
    // time: 5513 / 5512.5 is 1.00009, so sixteenth 1. A clock started slightly after sample 0 also
    // works, as long as the delay is well below half a sixteenth.
    return (int64_t) std::llround (double (h.sample) / sixteenthAt120);
}
} // namespace

TEST (Clock, FreeRunningStepsFireAtTheFirstSampleAtOrAfterTheirTime)
{
    struct Case
    {
        int rate;
        double swing;
        std::vector<int64_t> samples;
    };
    const Case cases[] = {
        { 3, 0.5, { 0, 5513, 11025, 16538, 22050 } },
        { 3, 0.75, { 0, 8269, 11025, 19294, 22050 } },
        { 1, 0.75, { 0, 16538, 22050, 38588, 44100 } },
        { 5, 0.75, { 0, 4135, 5513, 9647, 11025 } },
        { 5, 0.6, { 0, 3308, 5513, 8820, 11025 } },
        // Quarters and triplets never swing.
        { 0, 0.75, { 0, 22050, 44100, 66150 } },
        { 2, 0.75, { 0, 7350, 14700, 22050 } },
        { 4, 0.75, { 0, 3675, 7350, 11025 } },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (testing::Message() << "rate " << c.rate << ", swing " << c.swing);
        ClockRig rig;
        Pattern p = everyStepPattern();
        p.rate[0] = c.rate;
        p.swing = c.swing;
        startFreeRunning (rig.seq, p);
        // One sample past the last expected hit, so that the run includes it and ends before the
        // step after it. The size check below then catches both missing and extra steps.
        rig.runTo (c.samples.back() + 1);

        const auto hits = rig.hitsOf (0);
        ASSERT_EQ (c.samples.size(), hits.size());
        for (std::size_t k = 0; k < hits.size(); ++k)
        {
            EXPECT_EQ (c.samples[k], hits[k].sample) << "step " << k;
            // The velocity carries the step number, so this catches a step that fires at the right
            // time but from the wrong place in the pattern.
            EXPECT_EQ (int (k) + 1, hits[k].velocity);
            EXPECT_EQ (1.0f, hits[k].gain);
        }
    }
}

TEST (Clock, StepSamplesDoNotDependOnTheBlockSizeOrTheClockMode)
{
    // Lanes of every rate and of lengths that realign at different points, accents, swing and
    // automatic fills: every block split and both clock modes must give the same hits.
    Pattern p;
    const int lengths[] = { 1, 3, 7, 16, 64, 5 };
    for (std::size_t l = 0; l < 6; ++l)
    {
        // A different shift for each lane keeps the step masks apart, so a mix-up between lanes
        // changes the hits.
        p.steps[l] = 0xB6DB'6DB6'DB6D'B6DBull ^ (uint64_t (l) << 3);
        p.accents[l] = p.steps[l] & 0x00FF'00FF'00FF'00FFull;
        p.length[l] = lengths[l];
        p.rate[l] = int32_t (l);
        for (std::size_t s = 0; s < patternStepCount; ++s)
            p.velocity[l][s] = uint8_t (20 + s);
        // Fill rows use lanes 8 to 13, which have no normal steps. The voice of a hit therefore
        // tells whether it came from a fill.
        p.fill[l + 8] = uint16_t (0x5A5A >> l);
    }
    p.swing = 0.62;
    p.accentAmount = 0.3;

    // Six seconds at 120 BPM are 12 beats, or three bars. With a fill every second bar, the middle
    // one is a fill, so the run crosses both the way into a fill and the way out.
    const int64_t end = 6 * 44100;
    // Plays the same pattern with a given source of block sizes and returns all hits. The source
    // is asked once per block, so it may return a new size each time.
    const auto run = [&] (bool host, auto nextBlockSize) {
        ClockRig rig;
        rig.seq.autoFillBars = 2;
        if (host)
            rig.seq.setPattern (p); // the host's transport plays it
        else
            startFreeRunning (rig.seq, p);
        while (rig.position < end)
        {
            const int n = (int) std::min<int64_t> (nextBlockSize(), end - rig.position);
            HostInfo info;
            // Two quarter notes per second at 120 BPM, counted from sample 0, so the host's song
            // position and the free-running count describe the same timeline.
            if (host)
                info = { 120.0, true, true, double (rig.position) / rate44k * 2.0 };
            rig.block (n, info);
        }
        return rig.recorder.hits;
    };

    const auto reference = run (false, [] { return 4096; });
    // Guards against an empty success: if the clock fired nothing, all the comparisons below would
    // hold too.
    ASSERT_GT (reference.size(), 150u);
    for (const int size : { 1, 7, 64, 512, 4096 })
    {
        SCOPED_TRACE (testing::Message() << "blocks of " << size);
        EXPECT_EQ (reference, run (false, [size] { return size; }));
        EXPECT_EQ (reference, run (true, [size] { return size; }));
    }
    // A fixed seed makes a failure repeatable. Both random runs draw from the same generator, so
    // the second goes on with new sizes rather than repeating those of the first.
    std::mt19937 random (8);
    std::uniform_int_distribution<int> sizes (1, 3000);
    EXPECT_EQ (reference, run (false, [&] { return sizes (random); }));
    EXPECT_EQ (reference, run (true, [&] { return sizes (random); }));

    // And the free-running times are the exact step times, rounded up to a sample.
    for (int l = 0; l < 6; ++l)
    {
        SCOPED_TRACE (testing::Message() << "lane " << l);
        ClockRig rig;
        Pattern q = everyStepPattern ({ l });
        q.rate[(std::size_t) l] = l;
        q.length[(std::size_t) l] = lengths[l];
        q.swing = 0.62;
        startFreeRunning (rig.seq, q);
        rig.runTo (end);
        const auto hits = rig.hitsOf (l);
        ASSERT_FALSE (hits.empty());
        for (std::size_t k = 0; k < hits.size(); ++k)
        {
            ASSERT_EQ (expectedSample ((int64_t) k, l, 0.62), hits[k].sample) << "step " << k;
            // Shows that the lane wraps at its own length while time runs on. In the lane of
            // length 3, k = 3 is step 0 again, yet it is still an odd step for the swing.
            ASSERT_EQ (int (k % (std::size_t) lengths[l]) + 1, hits[k].velocity) << "step " << k;
        }
    }
}

TEST (Clock, HostPositionPlacesEveryLaneFromTheSongStart)
{
    // At 120 BPM and 44.1 kHz a sixteenth is 5512.5 samples, so one sample is 1 / 22050 of a
    // quarter note.
    constexpr double oneSample = 1.0 / 22050.0;
    struct Case
    {
        const char* name;
        double ppq;
        int length;
        int rate;
        double swing;
        int publishedBefore; // the lane's step before the first one fires
        int firstStep;
        int64_t firstOffset;
    };
    // The step comes from the song position modulo the lane's length. Ppq 2.5 is sixteenth 10,
    // which is step 3 in length 7; ppq -0.5 is sixteenth -2, which is step 14 in length 16 and
    // step 1 in length 3. A step less than one sample behind the block still fires at offset 0,
    // but one 1.5 samples behind has passed, and the next comes 5512.5 - 1.5 = 5511 samples in.
    const Case cases[] = {
        { "on a step", 1.0, 16, 3, 0.5, 3, 4, 0 },
        { "length 3", 1.0, 3, 3, 0.5, 0, 1, 0 },
        { "length 1", 1.0, 1, 3, 0.5, 0, 0, 0 },
        { "length 7 mid-bar", 2.5, 7, 3, 0.5, 2, 3, 0 },
        { "length 64 in bar 2", 20.0, 64, 3, 0.5, 15, 16, 0 },
        { "step half a sample before the block", 1.0 + 0.5 * oneSample, 16, 3, 0.5, 3, 4, 0 },
        { "step one and a half samples before", 1.0 + 1.5 * oneSample, 16, 3, 0.5, 4, 5, 5511 },
        { "between steps", 1.1, 16, 3, 0.5, 4, 5, 3308 },
        { "triplets", 1.0, 16, 2, 0.5, 2, 3, 0 },
        { "swung step still ahead", 0.3, 16, 3, 0.75, 0, 1, 1654 },
        { "swung step just behind", 0.375 + 0.5 * oneSample, 16, 3, 0.75, 0, 1, 0 },
        { "before the song start", -0.5, 16, 3, 0.5, 13, 14, 0 },
        { "before the song start, length 3", -0.5, 3, 3, 0.5, 0, 1, 0 },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        ClockRig rig;
        Pattern p = everyStepPattern();
        p.length[0] = c.length;
        p.rate[0] = c.rate;
        p.swing = c.swing;
        p.bpm = 90.0; // the host's tempo wins
        rig.seq.setPattern (p);

        const HostInfo host { 120.0, true, true, c.ppq };
        // Synced by hand first, because the published step can be seen here before any step fires.
        // The block below syncs again with the same position, which must place the lanes in the
        // same way.
        rig.seq.syncToTransport (rate44k, host.bpm, host.hasPosition, host.playing, host.ppq);
        EXPECT_EQ (c.publishedBefore, rig.seq.currentStep[0].load());
        EXPECT_EQ (120.0, rig.seq.effectiveBpm);
        EXPECT_TRUE (rig.seq.hostSynced.load());
        EXPECT_TRUE (rig.seq.runningPublished.load());

        // Longer than the longest step in the table, a triplet of 7350 samples, so at least one
        // step falls into the block wherever it starts.
        rig.block (8192, host);
        const auto hits = rig.hitsOf (0);
        ASSERT_FALSE (hits.empty());
        EXPECT_EQ (c.firstStep + 1, hits[0].velocity);
        EXPECT_EQ (c.firstOffset, hits[0].sample);
    }
}

TEST (Clock, HostLoopsAndTempoChangesArePlacedAgainAtEveryBlock)
{
    ClockRig rig;
    Pattern p = everyStepPattern ({ 0, 1 });
    p.length[1] = 3;
    rig.seq.setPattern (p);

    // Two beats at 120 BPM, then the host loops back to the song start.
    rig.runHostTo (44100, 1000);
    // Sixteenths 0 to 7. The next one lies exactly at sample 44100, the first of the following
    // block, where the jump takes effect.
    ASSERT_EQ (8u, rig.hitsOf (0).size());
    rig.block (1000, { 120.0, true, true, 0.0 });
    auto hits = rig.hitsOf (0);
    EXPECT_EQ (44100, hits.back().sample);
    // Without the jump this would be step 8 with velocity 9. Lane 1 would play step 2 with
    // velocity 3, so both lanes show that they were placed again.
    EXPECT_EQ (1, hits.back().velocity);
    EXPECT_EQ (1, rig.hitsOf (1).back().velocity);

    // From beat 4 on the host plays at 60 BPM: a sixteenth is 11025 samples from there.
    ClockRig slow;
    slow.seq.setPattern (p);
    slow.runHostTo (44100, 1000);
    while (slow.position < 44100 + 3 * 11025 + 1)
    {
        // At 60 BPM one quarter note lasts a second, so the position goes on from 2.0, where the
        // faster part ended, by the seconds played since.
        const double ppq = 2.0 + double (slow.position - 44100) / rate44k;
        slow.block (1000, { 60.0, true, true, ppq });
    }
    hits = slow.hitsOf (0);
    ASSERT_EQ (12u, hits.size());
    for (int k = 8; k < 12; ++k)
    {
        EXPECT_EQ (44100 + (k - 8) * 11025, hits[(std::size_t) k].sample);
        EXPECT_EQ (k + 1, hits[(std::size_t) k].velocity);
    }
}

TEST (Clock, TheTransportOfTheHostOrOfThePageDecidesWhetherItRuns)
{
    struct Case
    {
        const char* name;
        bool hostPosition;
        bool hostPlaying;
        bool pagePlaying;
        bool enabled;
        bool runs;
    };
    // A play head with a position takes over the decision completely. Without one, the host's
    // playing flag is ignored and the page's start counts. A disabled pattern stays silent in both
    // modes.
    const Case cases[] = {
        { "no play head, page playing", false, false, true, true, true },
        { "no play head, page stopped", false, true, false, true, false },
        { "host playing, page stopped", true, true, false, true, true },
        { "host stopped, page playing", true, false, true, true, false },
        { "host playing, pattern disabled", true, true, true, false, false },
        { "page playing, pattern disabled", false, false, true, false, false },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        ClockRig rig;
        Pattern p = everyStepPattern();
        p.fill[3] = 0xFFFF;
        p.enabled = c.enabled;
        rig.seq.autoFillBars = 2; // a fill bar from the song's second bar
        rig.seq.setPattern (p);
        if (c.pagePlaying)
            rig.seq.start();

        // Start inside an automatic fill bar, so that a clock that runs when it should not
        // also shows a fill state and a fill step.
        const HostInfo host { 120.0, c.hostPosition, c.hostPlaying, c.hostPosition ? 4.5 : notANumber };
        // 30720 samples, more than five sixteenths, give a free-running clock time for several
        // steps. The host's position stays at 4.5 throughout, which is exactly sixteenth 18, so a
        // clock that follows it has a step due at the block's start.
        for (int b = 0; b < 60; ++b)
            rig.block (512, host);

        EXPECT_EQ (c.runs, ! rig.recorder.hits.empty());
        EXPECT_EQ (c.runs, rig.seq.runningPublished.load());
        EXPECT_EQ (c.hostPosition, rig.seq.hostSynced.load());
        if (! c.runs)
        {
            EXPECT_EQ (-1, rig.seq.currentStep[0].load());
            EXPECT_EQ (-1, rig.seq.currentStep[15].load());
            EXPECT_EQ (-1, rig.seq.fillStep.load());
            EXPECT_EQ (0, rig.seq.fillState.load());
        }
    }

    // A host that stops after playing clears every published step.
    ClockRig rig;
    rig.seq.setPattern (everyStepPattern());
    rig.runHostTo (30000);
    ASSERT_GE (rig.seq.currentStep[0].load(), 0);
    const auto hitsBefore = rig.recorder.hits.size();
    // The position continues where the run ended, so the playing flag is the one thing that tells
    // the clock to stop.
    rig.block (512, { 120.0, true, false, 30000.0 / 22050.0 });
    EXPECT_EQ (hitsBefore, rig.recorder.hits.size());
    EXPECT_EQ (-1, rig.seq.currentStep[0].load());
    EXPECT_FALSE (rig.seq.runningPublished.load());
}

TEST (Clock, TransportChangesRestartEveryLaneAtStepZero)
{
    struct Case
    {
        const char* name;
        void (*change) (StepSequencer&);
        HostInfo host;
    };
    const Case cases[] = {
        { "stop and start between two blocks", [] (StepSequencer& s) { s.stop(); s.start(); }, {} },
        { "a new pattern, started", [] (StepSequencer& s) { s.setPattern (everyStepPattern ({ 0, 1 })); s.start(); }, {} },
        { "a play head without a position appears", [] (StepSequencer&) {}, { 120.0, true, true, notANumber } },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        ClockRig rig;
        Pattern p = everyStepPattern ({ 0, 1 });
        p.length[1] = 5;
        rig.seq.setPattern (p);

        // Stopped at first: the first running block fires step 0 at its first sample.
        rig.runTo (3000);
        EXPECT_TRUE (rig.recorder.hits.empty());
        rig.seq.start();
        // From the start at 3000, steps 0 to 6 fire before 40000 and step 7 is due at 41588. An
        // undisturbed clock would thus be silent in the block from 40000 to 41000, and any hit
        // there comes from a restart.
        rig.runTo (40000, 1000);
        ASSERT_EQ (Hit ({ 0, 1, 1.0f, 3000 }), rig.recorder.hits.at (0));

        c.change (rig.seq);
        const auto before = rig.recorder.hits.size();
        rig.block (1000, c.host);
        // One hit for each lane, with lane 0 first. Lane 1 has length 5 and stood at another step
        // than lane 0, so both being at step 0 means that each was reset.
        ASSERT_EQ (before + 2, rig.recorder.hits.size());
        EXPECT_EQ (Hit ({ 0, 1, 1.0f, 40000 }), rig.recorder.hits[before]);
        EXPECT_EQ (Hit ({ 1, 1, 1.0f, 40000 }), rig.recorder.hits[before + 1]);
    }
}

TEST (Clock, TempoRateAndSampleRateChangesStretchTheTimeLeftToTheNextStep)
{
    // The clock is stopped at sample 3000, 2512.5 samples before step 1 at 120 BPM.
    struct Case
    {
        const char* name;
        void (*change) (ClockRig&);
        HostInfo host;
        double factor;
    };
    const Case cases[] = {
        { "tempo 120 to 60", [] (ClockRig& r) { r.seq.setBpm (60.0); }, {}, 2.0 },
        { "tempo 120 to 240 from a host without a position", [] (ClockRig&) {}, { 240.0, false, false, notANumber }, 0.5 },
        { "sixteenths to eighths", [] (ClockRig& r) {
              LaneEdit e;
              e.lane = 0;
              e.steps = ~uint64_t (0);
              e.rate = 1;
              r.seq.setLane (e); },
          {}, 2.0 },
        { "sample rate 44.1 to 88.2 kHz", [] (ClockRig& r) { r.sampleRate = 88200.0; }, {}, 2.0 },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        ClockRig rig;
        startFreeRunning (rig.seq, everyStepPattern());
        rig.runTo (3000, 1000);
        ASSERT_EQ (1u, rig.hitsOf (0).size());

        c.change (rig);
        rig.block (20000, c.host);
        const auto hits = rig.hitsOf (0);
        ASSERT_GE (hits.size(), 2u);
        // What is left of the step is scaled, and the samples already played stay as they are.
        // Factor 2 gives 3000 + 5025 = 8025 and factor 0.5 gives 4256.25, so 4257. Starting a
        // whole new step at 60 BPM would give 14025 instead.
        EXPECT_EQ ((int64_t) std::ceil (3000.0 + 2512.5 * c.factor), hits[1].sample);
        EXPECT_EQ (2, hits[1].velocity);
    }
}

TEST (Clock, ShorteningALanePastItsPositionRestartsItAtStepZero)
{
    struct Case
    {
        int newLength;
        int publishedAfter;
        int nextStep;
    };
    // The lane has fired steps 0 to 9 and would fire step 10 next.
    const Case cases[] = { { 8, -1, 0 }, { 10, 9, 0 }, { 11, 9, 10 }, { 64, 9, 10 } };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (testing::Message() << "length " << c.newLength);
        ClockRig rig;
        startFreeRunning (rig.seq, everyStepPattern());
        // Step 9 fires at 49613 and step 10 is due at 55125, so the edit falls between the two.
        rig.runTo (52000, 1000);
        ASSERT_EQ (10u, rig.hitsOf (0).size());

        LaneEdit e;
        e.lane = 0;
        e.steps = ~uint64_t (0);
        e.length = c.newLength;
        rig.seq.setLane (e);
        // Lets the edit reach the clock without firing anything, so the published step can be
        // checked before the next hit replaces it.
        rig.seq.syncToTransport (rate44k, 0.0, false, false, notANumber);
        EXPECT_EQ (c.publishedAfter, rig.seq.currentStep[0].load());

        rig.runTo (60000, 1000);
        const auto hits = rig.hitsOf (0);
        ASSERT_EQ (11u, hits.size());
        // The lane keeps its timing; only its position starts again.
        EXPECT_EQ (expectedSample (10, 3, 0.5), hits[10].sample);
        EXPECT_EQ (c.nextStep + 1, hits[10].velocity);
        EXPECT_EQ (c.nextStep, rig.seq.currentStep[0].load());
    }
}

TEST (Clock, AccentsRaiseTheVelocityAndTheGain)
{
    ClockRig rig;
    Pattern p;
    p.steps[4] = 0b1111;
    p.accents[4] = 0b0111;
    p.velocity[4][0] = 100;
    p.velocity[4][1] = 120;
    p.velocity[4][2] = 1;
    p.velocity[4][3] = 127;
    p.accentAmount = 0.25;
    startFreeRunning (rig.seq, p);
    rig.runTo (20000);

    // An amount of 0.25 adds 17 to the velocity here, whatever it was before, and multiplies the
    // gain by 1.25. So 1 becomes 18, while 120 stops at 127. The last step has no accent and keeps
    // both values.
    const std::vector<Hit> expected = {
        { 4, 117, 1.25f, 0 },
        { 4, 127, 1.25f, 5513 },
        { 4, 18, 1.25f, 11025 },
        { 4, 127, 1.0f, 16538 },
    };
    EXPECT_EQ (expected, rig.recorder.hits);
}

TEST (Clock, FillRequestsScheduleTheRestOfTheBarFromTheNextBeat)
{
    struct Case
    {
        const char* name;
        bool stoppedAtRequest;
        int64_t nextSixteenth; // of the fill lane when the requests arrive
        int pageRequests;
        int hostPresses;
        std::optional<std::pair<int64_t, int64_t>> fill; // sixteenths played as fill
    };
    // A fill begins at the first beat not yet played and lasts to the end of that beat's bar. From
    // sixteenth 13 the next beat is 16, so the whole next bar is filled. Requests from page and
    // host count together: while a fill is pending, each one switches it off or on again, so four
    // leave none and a fifth in the same block is not counted. A fill that starts with the very
    // next sixteenth is not pending, so a second request there schedules it again.
    const Case cases[] = {
        { "next sixteenth 5", false, 5, 1, 0, { { 8, 16 } } },
        { "on a beat", false, 4, 1, 0, { { 4, 16 } } },
        { "last beat of the bar", false, 13, 1, 0, { { 16, 32 } } },
        { "next sixteenth 16", false, 16, 1, 0, { { 16, 32 } } },
        { "the host's fill parameter", false, 5, 0, 1, { { 8, 16 } } },
        { "a second request takes back a pending fill", false, 5, 1, 1, std::nullopt },
        { "two requests on the beat schedule it again", false, 16, 2, 0, { { 16, 32 } } },
        { "three requests", false, 5, 3, 0, { { 8, 16 } } },
        { "at most four requests count per block", false, 5, 5, 0, std::nullopt },
        { "a request while stopped is used up", true, 0, 1, 1, std::nullopt },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        ClockRig rig;
        Pattern p = everyStepPattern();
        p.fill[1] = 0xFFFF;
        // Bits 8 and 12, so this row plays twice in each of the fills listed, even the shortest
        // one from 8 to 16. The accent lies on step 12 alone.
        p.fill[2] = 0x1100;
        p.fillAccent[2] = 0x1000;
        for (std::size_t k = 0; k < patternFillSteps; ++k)
            p.fillVelocity[1][k] = uint8_t (40 + k);
        p.fillVelocity[2][8] = 80;
        p.fillVelocity[2][12] = 115;
        rig.seq.setPattern (p);
        if (! c.stoppedAtRequest)
        {
            rig.seq.start();
            rig.runToSixteenth (c.nextSixteenth);
        }
        // Taken before the requests are made, so the state check at the end starts with the first
        // block that handles them.
        const auto requestBlock = rig.fillStates.size();
        for (int n = 0; n < c.pageRequests; ++n)
            rig.seq.requestFill();
        rig.seq.hostFillPresses += c.hostPresses;
        if (c.stoppedAtRequest)
        {
            // One block with the clock stopped, so that the requests are handled before the start.
            // The clock then begins at sample 512, less than a tenth of a sixteenth late, and
            // sixteenthOf still gives the right number.
            rig.block (512);
            rig.seq.start();
        }
        // 48 sixteenths last 264600 samples; 5513 for each adds 24 more, so that all 48 are played
        // in full. The lane 0 count below depends on this.
        rig.runTo (rig.position + 48 * 5513);

        const auto inFill = [&c] (int64_t x) { return c.fill && x >= c.fill->first && x < c.fill->second; };
        for (const auto& h : rig.recorder.hits)
        {
            const int64_t x = sixteenthOf (h);
            if (h.voice == 0)
            {
                EXPECT_FALSE (inFill (x)) << "a normal step plays in the fill at sixteenth " << x;
            }
            else if (h.voice == 1)
            {
                EXPECT_EQ (Hit ({ 1, int (40 + x % 16), 1.0f, h.sample }), h);
            }
            else
            {
                // The accent lifts 115 to the limit of 127 and the gain to 1.5. Step 8 of the same
                // row keeps its plain 80.
                EXPECT_EQ (x % 16 == 12 ? Hit ({ 2, 127, 1.5f, h.sample }) : Hit ({ 2, 80, 1.0f, h.sample }), h);
            }
        }
        const auto fillHits = rig.hitsOf (1);
        if (c.fill)
        {
            ASSERT_EQ (std::size_t (c.fill->second - c.fill->first), fillHits.size());
            EXPECT_EQ (c.fill->first, sixteenthOf (fillHits.front()));
            EXPECT_EQ (c.fill->second - 1, sixteenthOf (fillHits.back()));
            EXPECT_EQ (2u, rig.hitsOf (2).size());
            // Lane 0 played nextSixteenth steps before the request and has 48 more sixteenths
            // after it, less those the fill replaced. For a fill from 8 to 16 requested at 5 that
            // is 53 - 8 = 45.
            EXPECT_EQ (std::size_t (48 + c.nextSixteenth - (c.fill->second - c.fill->first)), rig.hitsOf (0).size());
        }
        else
        {
            EXPECT_TRUE (fillHits.empty());
            EXPECT_TRUE (rig.hitsOf (2).empty());
        }

        // Pending until the fill lane reaches the fill, playing while its last or next
        // sixteenth lies in it, then none.
        for (std::size_t b = requestBlock; b < rig.fillStates.size(); ++b)
        {
            const auto [t, state] = rig.fillStates[b];
            // For a fill from 8 to 16 the state is 1 while the next sixteenth is below 8, 2 from 8
            // to 16 and 0 from 17. It stays 2 at 16 because sixteenth 15 is still the last one
            // played.
            const int expected = ! c.fill ? 0 : (inFill (t - 1) || inFill (t)) ? 2 : t < c.fill->first ? 1 : 0;
            ASSERT_EQ (expected, state) << "next sixteenth " << t;
        }
    }
}

TEST (Clock, FillStepFollowsTheFillBeingPlayed)
{
    ClockRig rig;
    Pattern p = everyStepPattern();
    // Of this row's two steps, 0 and 15, only the last lies in the fill. Steps 12 to 14 thus show
    // that the published step moves on even where nothing is hit.
    p.fill[1] = 0x8001;
    startFreeRunning (rig.seq, p);
    rig.runToSixteenth (9);
    rig.seq.requestFill(); // plays sixteenths 12 to 15

    std::vector<int> fillSteps;
    for (int64_t t = 9; t < 20; ++t)
    {
        // Returns once sixteenth t has fired, so entry t - 9 of the list is the step published
        // after it.
        rig.runToSixteenth (t + 1);
        fillSteps.push_back (rig.seq.fillStep.load());
    }
    EXPECT_EQ ((std::vector<int> { -1, -1, -1, 12, 13, 14, 15, -1, -1, -1, -1 }), fillSteps);
}

TEST (Clock, AutomaticFillBarsComeEveryFewBarsWithoutARequest)
{
    for (const int every : { 0, 2, 4 })
    {
        SCOPED_TRACE (testing::Message() << "every " << every << " bars");
        ClockRig rig;
        rig.seq.autoFillBars = every;
        Pattern p = everyStepPattern ({ 0, 2, 3 });
        p.rate[2] = 1;  // eighths
        p.rate[3] = 2;  // eighth triplets
        p.fill[1] = 0xFFFF;
        p.swing = 0.75; // the fill lane swings like the sixteenth lanes
        startFreeRunning (rig.seq, p);
        const int64_t end = 8 * 16 * 5513;
        rig.runTo (end);

        // The last bar of each group is the fill. Every 4 bars gives bars 3 and 7 counted from 0,
        // so sixteenths 48 to 63 and 112 to 127. The test for 0 comes first to avoid a division by
        // zero.
        const auto fillBar = [every] (int64_t sixteenth) { return every > 0 && (sixteenth / 16) % every == every - 1; };
        // Every lane's steps sound except those whose sixteenth lies in a fill bar.
        for (const int lane : { 0, 2, 3 })
        {
            const int rate = lane == 0 ? 3 : lane == 2 ? 1 : 2;
            std::vector<int64_t> expected;
            for (int64_t k = 0; expectedSample (k, rate, 0.75) < end; ++k)
                if (! fillBar ((int64_t) std::floor (double (k) * stepRateBeats[rate] * 4.0 + 1e-9)))
                    expected.push_back (expectedSample (k, rate, 0.75));
            std::vector<int64_t> actual;
            for (const auto& h : rig.hitsOf (lane))
                actual.push_back (h.sample);
            EXPECT_EQ (expected, actual) << "lane " << lane;
        }
        std::vector<int64_t> expectedFill;
        for (int64_t k = 0; expectedSample (k, 3, 0.75) < end; ++k)
            if (fillBar (k))
                expectedFill.push_back (expectedSample (k, 3, 0.75));
        std::vector<int64_t> actualFill;
        for (const auto& h : rig.hitsOf (1))
            actualFill.push_back (h.sample);
        EXPECT_EQ (expectedFill, actualFill);

        for (const auto& [t, state] : rig.fillStates)
            ASSERT_EQ ((fillBar (t - 1) && t > 0) || fillBar (t) ? 2 : 0, state) << "next sixteenth " << t;
    }
}

TEST (Clock, AResetCancelsAScheduledOrPlayingFill)
{
    // A fill requested at sixteenth 21 covers 24 to 31. A reset (all sound off) restarts the
    // counters, so a kept range would play at an unrelated later bar.
    for (const int64_t resetAt : { 22, 26 })
    {
        SCOPED_TRACE (testing::Message() << "reset at sixteenth " << resetAt);
        ClockRig rig;
        Pattern p = everyStepPattern();
        p.fill[1] = 0xFFFF;
        startFreeRunning (rig.seq, p);
        rig.runToSixteenth (21);
        rig.seq.requestFill();
        rig.runToSixteenth (resetAt);

        rig.seq.resetClocks();
        // Checked before another block runs, so the reset itself has to clear the range and not a
        // later sync.
        EXPECT_EQ (-1, rig.seq.fillStart);
        EXPECT_EQ (-1, rig.seq.fillEnd);
        const auto resetBlock = rig.fillStates.size();
        const int64_t resetSample = rig.position;
        // 5512 rather than 5513, so that the run ends 24 samples before sixteenth 48 and exactly
        // 48 steps fall in it. It goes well past sixteenths 24 to 31, where a range that was kept
        // would sound.
        rig.runTo (resetSample + 48 * 5512); // sixteenths 0 to 47 after the reset

        for (const auto& h : rig.recorder.hits)
        {
            if (h.sample >= resetSample)
            {
                ASSERT_EQ (0, h.voice) << "fill row played at sample " << h.sample;
            }
        }
        for (std::size_t b = resetBlock; b < rig.fillStates.size(); ++b)
            ASSERT_EQ (0, rig.fillStates[b].state);
        // Lane 0 restarts at step 0 at the reset and plays every sixteenth.
        const auto hits = rig.hitsOf (0);
        // The first hit at or after the reset. Hits from before it stay in the list, because the
        // recorder is not cleared.
        const auto restarted = std::find_if (hits.begin(), hits.end(), [&] (const Hit& h) { return h.sample >= resetSample; });
        ASSERT_NE (hits.end(), restarted);
        EXPECT_EQ (Hit ({ 0, 1, 1.0f, resetSample }), *restarted);
        EXPECT_EQ (48, hits.end() - restarted);
    }
}

TEST (Clock, AbsurdHostTempoOrNoSampleRateCannotBreakTheClock)
{
    ClockRig rig;
    startFreeRunning (rig.seq, everyStepPattern());
    rig.runTo (3000, 1000);
    ASSERT_EQ (1u, rig.hitsOf (0).size());

    // A tempo of almost nothing stretches the steps to hours, never to infinity or NaN.
    for (int b = 0; b < 20; ++b)
        rig.block (1000, { 1e-300, false, false, notANumber });
    // At 120 BPM these 20000 samples would have held four more steps.
    EXPECT_EQ (1u, rig.hitsOf (0).size());
    // The value has to stay a usable number: with infinity or NaN the time left could not be
    // scaled back when a normal tempo returns.
    for (const double s : rig.seq.samplesToNext)
        ASSERT_TRUE (std::isfinite (s) && s < double (std::numeric_limits<int>::max())) << s;

    // Back at 120 BPM the lane goes on within a step.
    rig.runTo (rig.position + 5513, 1000);
    // The lane had 2512.5 samples left before the slow stretch, which used up next to nothing of
    // that. Its next step therefore comes within the 5513 samples played here.
    EXPECT_EQ (2u, rig.hitsOf (0).size());

    // Without a sample rate nothing plays; with one again the pattern starts over.
    rig.sampleRate = 0.0;
    rig.runTo (rig.position + 20000, 1000);
    EXPECT_EQ (2u, rig.hitsOf (0).size());
    EXPECT_FALSE (rig.seq.runningPublished.load());
    rig.sampleRate = rate44k;
    const int64_t restart = rig.position;
    // No new start is needed, as the earlier one still holds. The lane begins with step 0 at the
    // block's first sample rather than going on from where it was.
    rig.block (1000);
    ASSERT_EQ (3u, rig.hitsOf (0).size());
    EXPECT_EQ (Hit ({ 0, 1, 1.0f, restart }), rig.hitsOf (0)[2]);
}
