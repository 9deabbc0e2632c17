#include "library/LoopRender.h"
#include "processor/KitValues.h"
#include "processor/VornProcessor.h"
#include "tests/library/ScriptedClone.h"

#include <juce_audio_formats/juce_audio_formats.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstdlib>
#include <functional>
#include <memory>
#include <vector>

namespace
{
// The processor side of a render: only stopping the clone's sequencer reaches it.
class StoppingProcessor : public kestrune::Kq8
{
public:
    // The cast to a reference throws if the renderer passes anything but the scripted clone. The
    // count lets tests check that the stop comes once, and only after the main part.
    void stopCloneSequencer (juce::AudioProcessor& clone) override
    {
        auto& scripted = dynamic_cast<ScriptedClone&> (clone);
        scripted.stopped = true;
        ++scripted.log->stops;
    }

    // The render never needs the live processor itself.
    juce::AudioProcessor& getProcessor() override { std::abort(); }
    // The remaining overrides return neutral values. cloneForRender() can return nothing because
    // these tests make the clone themselves and pass it in.
    std::unique_ptr<juce::XmlElement> createPresetXml() override { return {}; }
    bool applyPresetXml (const juce::XmlElement&) override { return false; }
    int getNumVoices() const override { return 16; }
    juce::String getVoiceId (int) const override { return {}; }
    juce::String getVoiceName (int) const override { return {}; }
    juce::StringArray getVoiceParameterIds (int) const override { return {}; }
    ExportPattern snapshotPatternForExport() override { return {}; }
    bool isHostTempoKnown() const override { return false; }
    bool isGmNoteMap() const override { return false; }
    int voiceToNote (int, bool) const override { return -1; }
    int noteToVoice (int, bool) const override { return -1; }
    std::unique_ptr<juce::AudioProcessor> cloneForRender (double) override { return {}; }
};

// Must equal the block size renderLoop() uses, because the expected block counts below are derived
// from it. The first test compares it with the size the clone was prepared with.
constexpr int block = 512;

// Rounds up, since a last partial block still takes one call: 88,200 frames are 172.3 blocks and
// give (88200 + 511) / 512 = 173.
int64_t blocksFor (int64_t frames)
{
    return (frames + block - 1) / block;
}

void setParam (juce::AudioProcessor& p, const char* id, float value)
{
    // The value is in the parameter's own units and is converted to the 0 to 1 range the host
    // interface takes. The id must exist, as the result is not checked for null.
    auto* param = findRangedParameter (p, id);
    param->setValueNotifyingHost (param->convertTo0to1 (value));
}
} // namespace

TEST (LoopRender, LengthIsWholeBarsAndTheSequencerStopsAtTheLoopsEnd)
{
    struct Case
    {
        int bars;
        double bpm, rate;
        int64_t frames; // 0: refused
    };
    const Case cases[] = {
        { 1, 120.0, 44100.0, 88200 },
        { 4, 90.0, 48000.0, 512000 },
        { 1, 240.0, 44100.0, 44100 },
        { 1, 128.0, 44100.0, 82688 }, // 82,687.5 rounds away from zero
        { 3, 97.5, 96000.0, 708923 },
        { 7, 133.0, 48000.0, 606316 },
        { 16, 30.0, 96000.0, 12288000 },
        { 16, 6.4, 44100.0, 26460000 }, // exactly ten minutes
        { 16, 6.39, 44100.0, 0 },
        { 16, 6.0, 44100.0, 0 },
        { 0, 120.0, 44100.0, 0 },
        { 1, 0.0, 44100.0, 0 },
        { 1, 120.0, 0.0, 0 },
        { 1, std::nan (""), 44100.0, 0 },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (testing::Message() << c.bars << " bars at " << c.bpm << " BPM, " << c.rate << " Hz");
        StoppingProcessor processor;
        ScriptedClone clone;
        std::atomic<bool> abort { false };
        const auto loop = renderLoop (processor, clone, c.rate, c.bpm, c.bars, &abort);

        if (c.frames == 0)
        {
            EXPECT_EQ (0, loop.getNumSamples());
            EXPECT_EQ (0, loop.getNumChannels());
            EXPECT_EQ (0, clone.log->prepares.load());
            EXPECT_EQ (0, clone.log->blocks.load());
            continue;
        }

        ASSERT_EQ (2, loop.getNumChannels());
        ASSERT_EQ (c.frames, loop.getNumSamples());
        EXPECT_EQ (1, clone.log->prepares.load());
        EXPECT_EQ (c.rate, clone.log->preparedRate.load());
        EXPECT_EQ (block, clone.log->preparedBlock.load());
        EXPECT_EQ (c.rate, clone.getSampleRate());
        EXPECT_EQ (0, clone.getTotalNumInputChannels());
        EXPECT_EQ (2, clone.getTotalNumOutputChannels());
        EXPECT_EQ (block, clone.log->largestBlock.load());
        EXPECT_EQ (0, clone.log->midiLeftOver.load());
        EXPECT_EQ (1, clone.log->stops.load());
        EXPECT_EQ (1, clone.log->releases.load());

        // The sequencer plays exactly the loop, however long the latency that is rendered
        // after it: the loop holds its frames 1 to n in order, and nothing of a next round.
        EXPECT_EQ (c.frames, clone.log->mainFrames.load());
        int64_t wrong = 0;
        for (int i = 0; i < loop.getNumSamples(); ++i)
            if (loop.getSample (0, i) != (float) (i + 1) || loop.getSample (1, i) != -(float) (i + 1))
                ++wrong;
        EXPECT_EQ (0, wrong) << "latency " << clone.getLatencySamples() << ", first frame " << loop.getSample (0, 0);
    }
}

TEST (LoopRender, TailRunsUntilHalfASecondOfSilenceOrThirtySeconds)
{
    const auto silent = [] (int) { return 0.0f; };
    const auto ringing = [] (int) { return 0.5f; };
    struct Case
    {
        const char* name;
        double rate;
        std::function<float (int)> level;
        bool rightOnly;
        int tailBlocks;
    };
    const Case cases[] = {
        { "silent", 44100.0, silent, false, 44 }, // 22,528 frames: the first whole block count past half a second
        { "silent", 48000.0, silent, false, 47 },
        { "silent", 96000.0, silent, false, 94 },
        { "feedback that never settles", 44100.0, ringing, false, 2584 },
        { "one block at the threshold", 44100.0, [] (int b) { return b == 9 ? 0.000001f : 0.0f; }, false, 10 + 44 },
        { "one block just below it", 44100.0, [] (int b) { return b == 9 ? 0.00000099f : 0.0f; }, false, 44 },
        { "one loud block on the right", 44100.0, [] (int b) { return b == 20 ? 0.25f : 0.0f; }, true, 21 + 44 },
        { "ringing for 100 blocks", 44100.0, [] (int b) { return b < 100 ? 0.5f : 0.0f; }, false, 100 + 44 },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (testing::Message() << c.name << " at " << c.rate << " Hz");
        StoppingProcessor processor;
        ScriptedClone clone;
        clone.tailLevel = c.level;
        clone.tailOnRightOnly = c.rightOnly;
        const auto loop = renderLoop (processor, clone, c.rate, 120.0, 1, nullptr);
        ASSERT_EQ (std::llround (2.0 * c.rate), loop.getNumSamples());
        // The loop, then the latency in a block of its own, then the tail.
        const int latency = clone.getLatencySamples();
        EXPECT_EQ (blocksFor (loop.getNumSamples()) + blocksFor (latency) + c.tailBlocks, clone.log->blocks.load());
        EXPECT_EQ (1, clone.log->releases.load());
    }
}

TEST (LoopRender, TailLandsOnTheLoopStartAndWrapsAgainWhenLongerThanTheLoop)
{
    // 30 seconds of ringing at 0.5 on a 2-second loop: tail frame t lands on t mod n, so every
    // frame of the loop gets the tail 15 times, and the first T mod n frames once more.
    for (const double rate : { 44100.0, 48000.0 })
    {
        SCOPED_TRACE (rate);
        StoppingProcessor processor;
        ScriptedClone clone;
        clone.tailLevel = [] (int) { return 0.5f; };
        const auto loop = renderLoop (processor, clone, rate, 120.0, 1, nullptr);
        const int64_t n = loop.getNumSamples();
        ASSERT_EQ (std::llround (2.0 * rate), n);
        // What the clone made after the loop's end and was heard before the render ended.
        const int64_t tail = clone.log->frames - n - clone.getLatencySamples();

        int64_t wrong = 0;
        for (int64_t i = 0; i < n; ++i)
        {
            const auto passes = tail / n + (i < tail % n ? 1 : 0);
            const float main = (float) (i + 1);
            if (loop.getSample (0, (int) i) != main + 0.5f * (float) passes
                || loop.getSample (1, (int) i) != -main + 0.5f * (float) passes)
                ++wrong;
        }
        EXPECT_EQ (0, wrong);
    }
}

TEST (LoopRender, AbortStopsAfterTheBlockInWhichItWasSet)
{
    // 1 bar at 120 BPM and 44100 Hz: 173 main blocks, then at least 44 tail blocks.
    for (const int abortAt : { 1, 3, 172, 173, 174, 180, 217 })
    {
        SCOPED_TRACE (abortAt);
        StoppingProcessor processor;
        ScriptedClone clone;
        std::atomic<bool> abort { false };
        clone.abort = &abort;
        clone.abortAtBlock = abortAt;
        const auto loop = renderLoop (processor, clone, 44100.0, 120.0, 1, &abort);
        EXPECT_EQ (0, loop.getNumSamples());
        EXPECT_EQ (0, loop.getNumChannels());
        EXPECT_EQ (abortAt, clone.log->blocks.load());
        // An abort in block 173 is noticed before the sequencer is stopped, so only later values
        // expect a stop. An aborted render also returns without releasing the clone.
        EXPECT_EQ (abortAt > 173 ? 1 : 0, clone.log->stops.load());
        EXPECT_EQ (0, clone.log->releases.load());
    }
}

TEST (LoopRender, FoldedLoopRepeatsAsIfThePatternKeptRunning)
{
    // A kick whose own decay, reverb and delay outlast a 0.8-second bar, at 48 kHz so that the
    // rate converter's latency is in play.
    VornProcessor live;
    setParam (live, "bd_decay", 127.0f);
    setParam (live, "bd_rev", 127.0f);
    setParam (live, "rev_decay", 110.0f);
    setParam (live, "bd_dly", 100.0f);
    setParam (live, "dly_fdbk", 90.0f);
    LaneEdit kick;
    kick.lane = 0;
    kick.steps = 1;
    live.sequencer.setLane (kick);

    constexpr double rate = 48000.0, bpm = 300.0;
    auto clone = live.cloneForRender (bpm);
    std::atomic<bool> abort { false };
    const auto loop = renderLoop (live, *clone, rate, bpm, 1, &abort);
    const int n = 38400;
    ASSERT_EQ (n, loop.getNumSamples());

    // The same bar played straight through by a second clone in blocks of another size, with
    // everything that sounds after it kept unfolded.
    auto reference = live.cloneForRender (bpm);
    reference->setPlayConfigDetails (0, 2, rate, 300);
    reference->prepareToPlay (rate, 300);
    const int latency = reference->getLatencySamples();
    ASSERT_EQ (2, latency);
    const int tailFrames = (int) rate * 30;
    std::vector<float> left, right;
    juce::AudioBuffer<float> work (2, 300);
    juce::MidiBuffer midi;
    const auto play = [&] (int frames) {
        for (int done = 0; done < frames;)
        {
            const int count = std::min (300, frames - done);
            work.setSize (2, count, false, false, true);
            reference->processBlock (work, midi);
            midi.clear();
            for (int i = 0; i < count; ++i)
            {
                left.push_back (work.getSample (0, i));
                right.push_back (work.getSample (1, i));
            }
            done += count;
        }
    };
    // Its sequencer stops after the bar: the latency still to come carries only the bar.
    play (n);
    live.stopCloneSequencer (*reference);
    play (latency + tailFrames);
    left.erase (left.begin(), left.begin() + latency);
    right.erase (right.begin(), right.begin() + latency);

    // The tail matters: the bar's end is far from silent.
    float afterBar = 0.0f;
    for (size_t i = (size_t) n; i < left.size(); ++i)
        afterBar = std::max (afterBar, std::abs (left[i]));
    ASSERT_GT (afterBar, 0.05f);

    // Each loop frame is the bar plus every later pass of the tail over it; in particular the
    // last frame runs on into the first as the straight render runs on past the bar's end.
    float worst = 0.0f;
    for (int i = 0; i < n; ++i)
    {
        double l = 0.0, r = 0.0;
        for (size_t k = (size_t) i; k < left.size(); k += (size_t) n)
        {
            l += left[k];
            r += right[k];
        }
        worst = std::max ({ worst, std::abs (loop.getSample (0, i) - (float) l), std::abs (loop.getSample (1, i) - (float) r) });
    }
    EXPECT_LT (worst, 1.0e-5f);
}

TEST (LoopRender, EveryDownbeatOfTheFileIsAsLoudAsTheOthers)
{
    // A kick on steps 1 and 9: with the latency at 48 and 96 kHz, a sequencer still running
    // past the loop's end would fold the next loop's first kick onto this one's.
    VornProcessor live;
    LaneEdit kick;
    kick.lane = 0;
    kick.steps = 0x0101;
    live.sequencer.setLane (kick);

    struct Case
    {
        double rate;
        int bars;
    };
    for (const auto& c : { Case { 44100.0, 1 }, Case { 48000.0, 1 }, Case { 96000.0, 1 },
                           Case { 44100.0, 2 }, Case { 48000.0, 2 }, Case { 96000.0, 2 } })
    {
        SCOPED_TRACE (testing::Message() << c.bars << " bars at " << c.rate << " Hz");
        auto clone = live.cloneForRender (120.0);
        const auto bytes = encodeWav (renderLoop (live, *clone, c.rate, 120.0, c.bars, nullptr), c.rate);

        juce::WavAudioFormat wav;
        std::unique_ptr<juce::AudioFormatReader> reader (wav.createReaderFor (new juce::MemoryInputStream (bytes, false), true));
        ASSERT_NE (nullptr, reader);
        const auto n = std::llround (c.bars * 2.0 * c.rate);
        ASSERT_EQ (n, reader->lengthInSamples);
        juce::AudioBuffer<float> file (2, (int) n);
        ASSERT_TRUE (reader->read (&file, 0, (int) n, 0, true, true));

        // The peak of the first 10 ms after each onset, one every half bar.
        const int window = (int) (c.rate / 100.0);
        std::vector<float> peaks;
        for (int onset = 0; onset < c.bars * 2; ++onset)
        {
            const int start = (int) (onset * n / (c.bars * 2));
            peaks.push_back (std::max (file.getMagnitude (0, start, window), file.getMagnitude (1, start, window)));
        }
        const auto [quietest, loudest] = std::minmax_element (peaks.begin(), peaks.end());
        ASSERT_GT (*quietest, 0.1f);
        EXPECT_LT (*loudest / *quietest, 1.03f) << "first " << peaks[0] << ", second " << peaks[1];
    }
}

TEST (LoopRender, WavIsStereoFloatAtTheRenderRate)
{
    for (const double rate : { 44100.0, 48000.0, 96000.0 })
    {
        SCOPED_TRACE (rate);
        juce::AudioBuffer<float> loop (2, 1000);
        for (int i = 0; i < 1000; ++i)
        {
            // Float samples keep values beyond full scale that an integer format would clip.
            loop.setSample (0, i, (float) std::sin (i * 0.05) * 1.5f);
            // The right channel differs from the left, so swapped or duplicated channels would be
            // noticed.
            loop.setSample (1, i, -0.001f * (float) i);
        }
        const auto bytes = encodeWav (loop, rate);
        // 1000 frames of two 4-byte samples are 8000 bytes, and the header must come on top of
        // that.
        ASSERT_GT (bytes.getSize(), 8000u);
        EXPECT_EQ (0, memcmp (bytes.getData(), "RIFF", 4));
        EXPECT_EQ (0, memcmp (static_cast<const char*> (bytes.getData()) + 8, "WAVE", 4));

        juce::WavAudioFormat wav;
        // The stream reads from bytes without copying them, so bytes has to outlive the reader.
        // The reader takes over the stream, and the last argument has it deleted if no reader can
        // be made.
        std::unique_ptr<juce::AudioFormatReader> reader (
            wav.createReaderFor (new juce::MemoryInputStream (bytes, false), true));
        ASSERT_NE (nullptr, reader);
        EXPECT_EQ (rate, reader->sampleRate);
        EXPECT_EQ (2u, reader->numChannels);
        EXPECT_EQ (32u, reader->bitsPerSample);
        EXPECT_TRUE (reader->usesFloatingPointData);
        ASSERT_EQ (1000, reader->lengthInSamples);

        juce::AudioBuffer<float> back (2, 1000);
        ASSERT_TRUE (reader->read (&back, 0, 1000, 0, true, true));
        int wrong = 0;
        // Samples must come back exactly, including those up to 1.5 on the left, so no tolerance
        // is used.
        for (int c = 0; c < 2; ++c)
            for (int i = 0; i < 1000; ++i)
                if (back.getSample (c, i) != loop.getSample (c, i))
                    ++wrong;
        EXPECT_EQ (0, wrong);
    }

    // A buffer without channels or without frames gives no bytes at all, not a file with only a
    // header.
    EXPECT_EQ (0u, encodeWav (juce::AudioBuffer<float>(), 44100.0).getSize());
    EXPECT_EQ (0u, encodeWav (juce::AudioBuffer<float> (2, 0), 44100.0).getSize());
}
