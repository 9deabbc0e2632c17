#include "processor/VoiceTables.h"
#include "tests/processor/AudioRig.h"

#include <gtest/gtest.h>

#include <cmath>
#include <vector>

namespace
{
// A host transport that moves with the blocks, as a host's does: its position is that of the
// block's first sample.
struct MovingPlayHead : juce::AudioPlayHead
{
    juce::Optional<PositionInfo> getPosition() const override
    {
        PositionInfo info;
        info.setBpm (bpm);
        info.setIsPlaying (true);
        info.setPpqPosition (startPpq + (double) *samplesPlayed / sampleRate * bpm / 60.0);
        return info;
    }

    double bpm = 120.0;
    double sampleRate = 44100.0;
    double startPpq = 0.0;
    const int64_t* samplesPlayed = nullptr;
};

// The absolute samples at which the processor's MIDI output starts a note.
std::vector<int64_t> noteOnSamples (const AudioRig& rig, int note = -1)
{
    std::vector<int64_t> at;
    for (const auto& m : rig.sent)
        if ((m.status & 0xF0) == 0x90 && (note < 0 || m.note == note))
            at.push_back (m.at);
    return at;
}

void everyStep (VornProcessor& p, int lane, int length = 16, int rate = defaultLaneRate)
{
    LaneEdit edit;
    edit.lane = lane;
    edit.steps = ~0ull;
    edit.length = length;
    edit.rate = rate;
    p.sequencer.setLane (edit);
}

std::vector<int64_t> freeRunning (double swing, int blockSize)
{
    AudioRig rig (44100.0, 0, false, 512);
    rig.processor.midiOutEnabled.store (true);
    everyStep (rig.processor, 0);
    rig.processor.sequencer.setSwing (swing);
    rig.processor.sequencer.start();
    rig.run (22051, blockSize);
    return noteOnSamples (rig);
}
} // namespace

TEST (SequencerTiming, FreeRunningStepsLeaveTheMidiOutputOnTheirExactSamples)
{
    struct Case
    {
        double swing;
        std::vector<int64_t> expected;
    };
    const Case cases[] = { { 0.5, { 0, 5513, 11025, 16538, 22050 } }, { 0.75, { 0, 8269, 11025, 19294, 22050 } } };
    for (const auto& c : cases)
        for (int block : { 1, 7, 64, 512, 4096 })
            EXPECT_EQ (c.expected, freeRunning (c.swing, block)) << "swing " << c.swing << ", blocks of " << block;
}

TEST (SequencerTiming, HostPlacedLanesOfEveryLengthStayAlignedToTheSong)
{
    // Lanes 0..4 with lengths 1, 3, 7, 16 and 64 all play every step: whatever the length, a
    // sixteenth lane fires on every sixteenth of the song, so the host's grid is the reference.
    const int lengths[] = { 1, 3, 7, 16, 64 };
    for (int block : { 1, 64, 512, 4096, 333 })
    {
        AudioRig rig (48000.0, 0, false, 512);
        rig.processor.midiOutEnabled.store (true);
        for (int l = 0; l < 5; ++l)
            everyStep (rig.processor, l, lengths[l]);

        MovingPlayHead head;
        head.sampleRate = 48000.0;
        head.startPpq = 2.3; // mid-bar
        head.samplesPlayed = &rig.position;
        rig.processor.setPlayHead (&head);
        rig.run (48000, block);
        rig.processor.setPlayHead (nullptr);

        // Sixteenths at ppq 2.5, 2.75, ... : sample (ppq - 2.3) * 24000, rounded up.
        std::vector<int64_t> expected;
        for (int k = 10; ; ++k)
        {
            const double exact = (k * 0.25 - 2.3) * 24000.0;
            const auto at = (int64_t) std::ceil (exact - 1e-6);
            if (at >= 48000)
                break;
            expected.push_back (at);
        }
        for (int l = 0; l < 5; ++l)
            EXPECT_EQ (expected, noteOnSamples (rig, 36 + l)) << "length " << lengths[l] << ", blocks of " << block;
    }
}

TEST (SequencerTiming, AStepLessThanOneSampleBeforeTheBlockFiresAtItsFirstSample)
{
    AudioRig rig (44100.0, 0, false, 512);
    rig.processor.midiOutEnabled.store (true);
    everyStep (rig.processor, 0);

    MovingPlayHead head;
    head.startPpq = 1.0 + 0.3 / 22050.0; // the step at ppq 1.0 lies 0.3 samples before the block
    head.samplesPlayed = &rig.position;
    rig.processor.setPlayHead (&head);
    rig.run (512, 512);
    rig.processor.setPlayHead (nullptr);

    const auto at = noteOnSamples (rig);
    ASSERT_FALSE (at.empty());
    EXPECT_EQ (0, at.front());
}

TEST (SequencerTiming, TheHostFillButtonCountsOnlyItsRisingEdge)
{
    AudioRig rig (44100.0, 0, false, 512);
    rig.processor.midiOutEnabled.store (true);
    LaneEdit edit;
    edit.lane = 1;
    edit.hasFills = true;
    edit.fill = 0xFFFF;
    rig.processor.sequencer.setLane (edit);
    rig.processor.sequencer.start();

    // Held down from the first block over a whole bar: one request, which plays the fill row
    // from the next beat (here the bar's start) to the end of the bar.
    rig.set ("fill", 1.0f);
    rig.run (88200, 512);
    EXPECT_EQ (1, rig.processor.sequencer.hostFillPresses);
    EXPECT_EQ (16u, noteOnSamples (rig, 37).size());

    rig.set ("fill", 0.0f);
    rig.run (512, 512);
    rig.set ("fill", 1.0f);
    rig.run (512, 512);
    EXPECT_EQ (2, rig.processor.sequencer.hostFillPresses);
}
