/*
 * Plays MIDI notes, sequencer steps and auditions through a VornProcessor and checks the audio,
 * the MIDI and the counters that come back. A test sets parameters and routing on an AudioRig,
 * calls run with messages at absolute sample positions, then compares the collected output with a
 * ReferenceEngine, a second rig or a list of expected events. Positions count from the rig's first
 * sample and carry on from one run to the next, so later checks offset by what was already played.
 * Voice v is bit v in the masks, note 36 + v in the plain note map and output bus v + 1, with the
 * main mix on bus 0.
 */
#include "processor/StepSequencer.h"
#include "processor/VoiceTables.h"
#include "tests/TestDeliverable.h"
#include "tests/processor/AudioRig.h"

#include <gtest/gtest.h>

#include <cfloat>
#include <cmath>

namespace
{
// At this host rate the converter has nothing to do, so output can be compared with the engine bit
// for bit.
constexpr double engineRate = 44100.0;
// Voice indices, not note numbers: in the plain note map ch is note 36 + 13 = 49 and cy is 36 + 15
// = 51.
constexpr int bd = 0, sd = 1, ch = 13, cy = 15;

int bit (int voice)
{
    return 1 << voice;
}

// A host's transport as the play head reports it; no position at all unless `present`.
struct TestPlayHead : juce::AudioPlayHead
{
    juce::Optional<PositionInfo> getPosition() const override
    {
        // An empty Optional stands for a host that gives no position, which is a different case
        // from a position with an unusable tempo.
        if (! present)
            return {};
        PositionInfo info;
        info.setBpm (bpm);
        info.setIsPlaying (playing);
        info.setPpqPosition (0.0);
        return info;
    }

    bool present = true;
    double bpm = 120.0;
    bool playing = false;
};

// Bit n of steps switches on step n, so 0b11 plays the first two. The one velocity is written to
// every step of the lane, including those that are off.
void playLane (VornProcessor& p, int lane, uint64_t steps, int rate = defaultLaneRate, int velocity = defaultStepVelocity)
{
    LaneEdit edit;
    edit.lane = lane;
    edit.steps = steps;
    edit.rate = rate;
    edit.hasVelocities = true;
    edit.velocities.fill ((uint8_t) velocity);
    p.sequencer.setLane (edit);
}

// The deliverable the processor believes it runs in, for the scope of a test case.
struct StandaloneScope
{
    // The flag is global and the destructor sets it to false instead of restoring the earlier
    // value, so scopes must not be nested. Tests declare the scope before the rig: the processor
    // is then built, run and destroyed while the flag holds.
    explicit StandaloneScope (bool standalone) { testRunsAsStandalone = standalone; }
    ~StandaloneScope() { testRunsAsStandalone = false; }
};

// Index of the first sample that differs, or -1.
template <typename Same>
int64_t firstMismatch (const std::vector<float>& a, const std::vector<float>& b, Same same)
{
    // Vectors of different length count as a mismatch at the end of the shorter one, without
    // looking at the samples: sizes 3 and 5 give 3. A truncated render therefore cannot pass as
    // equal.
    if (a.size() != b.size())
        return (int64_t) std::min (a.size(), b.size());
    for (size_t i = 0; i < a.size(); ++i)
        if (! same (a[i], b[i]))
            return (int64_t) i;
    return -1;
}

// The comparison is exact, with no tolerance. A NaN differs even from itself and so is reported,
// while 0.0 and -0.0 count as equal.
int64_t firstDifference (const std::vector<float>& a, const std::vector<float>& b)
{
    return firstMismatch (a, b, [] (float x, float y) { return x == y; });
}

// Only the end is limited to the vector's size; from must not lie beyond the vector or after the
// end.
std::vector<float> slice (const std::vector<float>& v, size_t from, size_t to = SIZE_MAX)
{
    return { v.begin() + (std::ptrdiff_t) from, v.begin() + (std::ptrdiff_t) std::min (to, v.size()) };
}

bool allZero (const std::vector<float>& v, size_t from = 0, size_t to = SIZE_MAX)
{
    return peakOf (v, from, to) == 0.0f;
}
} // namespace

//==============================================================================
// Engine-rate rendering and conversion

TEST (AudioPath, AtTheEngineRateTheOutputIsTheEnginesOwnSampleForSample)
{
    AudioRig rig (engineRate);
    rig.run (64); // the first block sends the tempo and the mute mask
    // Built after the warm-up block, so that the reference starts with the tempo and mute mask
    // already in the engine. Built earlier, it would miss them.
    ReferenceEngine reference (*rig.processor.engine);

    // The rig takes absolute positions while the reference counts from here, so s + 777 in one
    // list matches 777 in the other.
    const int64_t s = rig.position;
    const std::vector<TimedMessage> notes = { noteAt (s, 36, 127), noteAt (s + 100, 37, 90), noteAt (s + 777, 42, 64),
                                              noteAt (s + 2000, 49, 127), noteAt (s + 2000, 51, 30),
                                              noteAt (s + 5000, 36, 1) };
    // Blocks of 333 put the notes at uneven offsets: the one at 777 falls at sample 111 of the
    // third block, since 777 = 2 * 333 + 111. The reference gets the same notes by voice index,
    // for example note 42 as voice 6.
    rig.run (8192, 333, notes);
    reference.render (8192, { { 0, bd, 127 }, { 100, sd, 90 }, { 777, 6, 64 }, { 2000, ch, 127 }, { 2000, cy, 30 },
                              { 5000, bd, 1 } });

    // Guards the two comparisons below, which two silent renders would also pass.
    EXPECT_GT (peakOf (reference.left), 0.05f);
    EXPECT_EQ (-1, firstDifference (slice (rig.left(), 64), reference.left));
    EXPECT_EQ (-1, firstDifference (slice (rig.right(), 64), reference.right));
}

TEST (AudioPath, AtOtherRatesTheOutputInterpolatesTheEngineOneEngineSampleLate)
{
    for (const double rate : { 22050.0, 48000.0, 88200.0, 96000.0 })
    {
        SCOPED_TRACE (rate);
        AudioRig rig (rate, bit (sd)); // the snare drum on its own output
        rig.processor.separateOutputs.store (true);
        rig.run (300);
        ASSERT_TRUE (allZero (rig.left())); // so the converter holds only silence here
        ReferenceEngine reference (*rig.processor.engine);
        // The converter's fractional position between engine samples after the 300 warm-up
        // samples. The expected values below are all computed from this starting point.
        const double phase0 = rig.processor.converter.convPhase;
        // Engine samples per host sample: 2 at 22050, 0.5 at 88200, 0.91875 at 48000 and 0.459375
        // at 96000. The first two are exact in binary and pass the exactStep test below; 0.91875 *
        // 1024 = 940.8 does not.
        const double t = engineRate / rate;

        // A note at host sample p (counted from here) starts at engine sample floor (phase0 + p t).
        // Where t is inexact the converter's running phase drifts from that product by a few
        // ulps, so positions are kept clear of whole engine samples.
        const bool exactStep = t * 1024.0 == std::floor (t * 1024.0);
        std::vector<TimedMessage> notes;
        std::vector<ReferenceEngine::Trigger> triggers;
        const int voices[] = { bd, sd, ch, cy };
        int64_t p = 0;
        for (int i = 0; i < 4; ++i, p += 1777)
        {
            // Shifts the note by single host samples until its engine position is more than 1e-6
            // away from a whole number. Closer than that, floor could pick one engine sample here
            // and its neighbour in the converter. The shift stays in p, so the following notes
            // move along with it.
            while (! exactStep && std::abs (phase0 + (double) p * t - std::round (phase0 + (double) p * t)) < 1e-6)
                ++p;
            notes.push_back (noteAt (rig.position + p, 36 + voices[i], 120));
            // The same note in engine time: with phase0 at 0 and t at 2, host sample 1777 triggers
            // at engine sample 3554.
            triggers.push_back ({ (int64_t) std::floor (phase0 + (double) p * t), voices[i], 120 });
        }

        const int64_t hostSamples = 12000;
        const int64_t base = rig.position;
        rig.run (hostSamples, 512, notes);
        // The last host sample reads engine samples up to floor (phase0 + hostSamples * t) - 1, so
        // this length covers every index used below with one to spare. The mask makes the
        // reference keep the snare drum apart, as the rig does.
        reference.render ((int64_t) std::floor (phase0 + (double) hostSamples * t) + 1, triggers, bit (sd));

        // Indices before the first reference sample stand for the silence the converter held when
        // the reference was taken.
        const auto engineSample = [&] (const std::vector<float>& e, int64_t k) { return k < 0 ? 0.0f : e[(size_t) k]; };
        for (int c = 0; c < 3; ++c)
        {
            // Channels 0 and 1 are the main mix; 2 is the snare drum's own bus, which goes through
            // the same conversion and must have the same delay.
            const auto& e = c == 0 ? reference.left : c == 1 ? reference.right : reference.voices[sd];
            const auto& out = c == 0 ? rig.left() : c == 1 ? rig.right() : rig.out (1 + sd, 0);
            int mismatches = 0;
            for (int64_t j = 0; j < hostSamples; ++j)
            {
                // After host sample j the converter has passed x engine samples, and the output
                // lies at fraction f between the last two whole ones. With phase0 0 and t 0.5,
                // host sample 2 gives x = 1.5, consumed = 1 and f = 0.5: halfway between silence
                // and engine sample 0.
                const double x = phase0 + (double) (j + 1) * t;
                const auto consumed = (int64_t) std::floor (x);
                const auto f = (float) (x - (double) consumed);
                const float prev = engineSample (e, consumed - 2), curr = engineSample (e, consumed - 1);
                const float expected = prev + (curr - prev) * f;
                // The tolerance absorbs the small difference between the converter's running phase
                // and the product used here. The counter rises only on a mismatch, and the first
                // three per channel are reported, so that a wrong phase does not print thousands
                // of lines.
                if (std::abs (out[(size_t) (base + j)] - expected) > 1e-6f && ++mismatches <= 3)
                    ADD_FAILURE() << (c < 2 ? "main channel " : "the snare drum's output ") << c << ", host sample " << j
                                  << ": " << out[(size_t) (base + j)] << " instead of " << expected;
            }
        }
        EXPECT_GT (peakOf (rig.left()), 0.05f);
        EXPECT_GT (peakOf (rig.out (1 + sd, 0)), 0.05f);
    }
}

TEST (AudioPath, At48kHzA512SampleStretchIsTwoChunksOf256And214EngineSamples)
{
    // Each call returns a separate engine with the same two voices triggered, so the converted and
    // the reference engine start out equal.
    auto fresh = [] {
        auto e = ReferenceEngine::initialised();
        engineTrigger (e.engine(), cy, 127, 1.0f);
        engineTrigger (e.engine(), sd, 127, 1.0f);
        return e;
    };
    auto converted = fresh();
    auto reference = fresh();
    // 512 host samples cover 512 * 0.91875 = 470.4 engine samples, of which 470 whole ones are
    // consumed. The 471st is rendered for the last check, which asks the converted engine for its
    // next sample.
    reference.render (471, {});

    RateConverter converter;
    converter.reset (48000.0);
    float left[512], right[512];
    // The phase right after reset, to be compared once the empty stretch has run.
    const double phase = converter.convPhase;
    converter.render (converted.engine(), 0, left, right, nullptr, 0);
    EXPECT_EQ (phase, converter.convPhase) << "an empty stretch changes nothing";
    converter.render (converted.engine(), 512, left, right, nullptr, 0);

    EXPECT_EQ (0.0f, left[0]) << "the first host sample after a reset";
    // The last chunk (engine samples 256 to 469) overwrote only the front of the chunk buffer.
    for (int i = 0; i < 256; ++i)
        ASSERT_EQ (reference.left[(size_t) (i < 214 ? 256 + i : i)], converter.engineBufL[i]) << i;
    // The last two consumed samples, indices 469 and 468, have to survive the call: the next
    // stretch interpolates from this pair.
    EXPECT_EQ (reference.left[469], converter.convCurrL);
    EXPECT_EQ (reference.left[468], converter.convPrevL);
    float next[1], nextRight[1];
    // Bypasses the converter and takes one sample straight from its engine. One engine sample too
    // many or too few in the stretch above would show up here as a different value.
    engineRender (converted.engine(), next, nextRight, 1);
    EXPECT_EQ (reference.left[470], next[0]) << "exactly 470 engine samples were consumed";
}

TEST (AudioPath, BeforePrepareToPlayBlocksAreSilentAndSendNoMidi)
{
    // prepareToPlay is deliberately not called. The block still gets a pending audition and an
    // incoming note, so there are two reasons to make sound that must both be ignored.
    VornProcessor p;
    p.midiOutEnabled.store (true);
    p.auditionRequests.store (bit (bd));
    juce::AudioBuffer<float> buffer (2, 512);
    buffer.clear();
    // A stray sample in the host's buffer: the processor has to overwrite the buffer, since
    // leaving it untouched would pass this on as output.
    buffer.setSample (0, 3, 1.0f);
    juce::MidiBuffer midi;
    // The incoming note must also be taken out of the MIDI buffer, otherwise the host would
    // receive it as output.
    midi.addEvent (juce::MidiMessage::noteOn (1, 36, (juce::uint8) 127), 0);
    p.processBlock (buffer, midi);
    EXPECT_EQ (0.0f, buffer.getMagnitude (0, 512));
    EXPECT_TRUE (midi.isEmpty());
    EXPECT_EQ (0, p.triggeredVoices.load());
}

TEST (AudioPath, ReportsOneEngineSampleOfDelayInWholeHostSamples)
{
    struct Case
    {
        double rate;
        int latency;
    };
    // The delay is rate / 44100 rounded up: 48000 gives 1.09 and so 2, 192000 gives 4.35 and so 5.
    // At 44100 there is no conversion and no delay, and a rate of 0 reports 0 as well.
    const Case cases[] = { { 22050.0, 1 }, { 44100.0, 0 }, { 48000.0, 2 }, { 88200.0, 2 },
                           { 96000.0, 3 }, { 192000.0, 5 }, { 0.0, 0 } };
    // One processor goes through all the rates, so each prepareToPlay has to replace the former
    // latency; the last case must come back from 5 to 0.
    VornProcessor p;
    for (const auto& c : cases)
    {
        p.prepareToPlay (c.rate, 512);
        EXPECT_EQ (c.latency, p.getLatencySamples()) << c.rate;
    }
}

TEST (AudioPath, APerVoiceOutputConnectedMidStreamStartsFromSilence)
{
    // The bass drum leaves its own output while loud; it is connected again once the voice is
    // silent, so anything but zeros there would be a stale value from the first connection.
    struct Case
    {
        const char* name;
        // Disconnects the bass drum's bus with false and connects it again with true, through the
        // bus layout in one case and the switch in the other.
        std::function<void (AudioRig&, bool)> connect;
    };
    const Case cases[] = {
        { "bus enabled", [] (AudioRig& r, bool on) { r.setLayout (on ? 1 : 0); } },
        { "separate outputs switched", [] (AudioRig& r, bool on) { r.processor.separateOutputs.store (on); } },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        AudioRig rig (48000.0, bit (bd));
        // The shortest decay lets the drum die out during the second it spends disconnected, so
        // its engine output is silent at the reconnection.
        rig.set ("bd_decay", 0.0f);
        rig.processor.separateOutputs.store (true);
        rig.run (1500, 512, { noteAt (0, 36, 127) });
        // The drum is still loud over the last 500 samples before the cut, so the converter holds
        // non-zero values for this output when it is disconnected.
        ASSERT_GT (peakOf (rig.out (1, 0), 1000), 0.05f);

        c.connect (rig, false);
        rig.run (48000);
        c.connect (rig, true);
        const auto reconnected = (size_t) rig.position;
        // The new note comes 1024 samples after the reconnection. The first half must be pure
        // silence, and the second half proves that the silence did not come from an output that
        // was still disconnected.
        rig.run (2048, 512, { noteAt (rig.position + 1024, 36, 127) });
        EXPECT_TRUE (allZero (rig.out (1, 0), reconnected, reconnected + 1024));
        EXPECT_GT (peakOf (rig.out (1, 0), reconnected + 1024), 0.05f) << "the output is connected";
    }
}

//==============================================================================
// MIDI input, mutes and solos, auditions

TEST (AudioPath, MidiNotesPlayTheirVoicesInEitherNoteMap)
{
    using M = juce::MidiMessage;
    struct Case
    {
        bool gm;
        std::vector<M> messages; // all at one sample
        // Mask of the voices expected to trigger; 0 means that the message must be ignored.
        int voices;
    };
    const auto on = [] (int note, int velocity = 100, int channel = 1) { return M::noteOn (channel, note, (juce::uint8) velocity); };
    // The complete message is written out, but createSysExMessage adds the first and last byte
    // itself, so the case below passes only the four bytes between them.
    const uint8_t sysex[] = { 0xF0, 0x7E, 0x7F, 0x06, 0x01, 0xF7 };
    const Case cases[] = {
        { false, { on (36) }, bit (bd) },
        { false, { on (51, 1) }, bit (cy) },
        { false, { on (37, 127) }, bit (sd) },
        { false, { on (40, 100, 10) }, bit (4) },
        { false, { on (35) }, 0 },
        { false, { on (52) }, 0 },
        { false, { on (36, 0) }, 0 },
        { false, { M::noteOff (1, 36) }, 0 },
        { false, { M::controllerEvent (1, 7, 100) }, 0 },
        { false, { M::createSysExMessage (sysex + 1, 4) }, 0 },
        { false, { on (36), on (38) }, bit (bd) | bit (2) },
        { true, { on (35) }, bit (bd) },
        { true, { on (36, 1) }, bit (bd) },
        { true, { on (37) }, bit (8) },
        { true, { on (40) }, bit (9) },
        { true, { on (75, 127) }, bit (9) },
        { true, { on (44) }, bit (ch) },
        { true, { on (57) }, bit (cy) },
        { true, { on (64, 50, 16) }, bit (5) },
        { true, { on (70) }, bit (10) },
        { true, { on (52) }, 0 },
        { true, { on (60) }, 0 },
        { true, { on (38, 0) }, 0 },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE ((c.gm ? "GM note " : "note ") + juce::String (c.messages[0].getNoteNumber()).toStdString());
        AudioRig rig;
        rig.set ("note_map", c.gm ? 1.0f : 0.0f);
        std::vector<TimedMessage> messages;
        for (const auto& m : c.messages)
            messages.push_back ({ 10, m });
        // The messages sit at sample 10, so the ten samples before them must stay silent; sound
        // there would mean that events are applied at the start of the block.
        rig.run (1024, 512, messages);
        // exchange also clears the mask, so a later read in a test sees only the voices triggered
        // since.
        EXPECT_EQ (c.voices, rig.processor.triggeredVoices.exchange (0));
        EXPECT_TRUE (allZero (rig.left(), 0, 10));
        EXPECT_EQ (c.voices != 0, peakOf (rig.left()) > 0.0f);
    }
}

TEST (AudioPath, MuteSwitchesAndSolosDecideWhichVoicesPlay)
{
    struct Case
    {
        int mutes, solos, playing;
    };
    // With no solos every unmuted voice plays; otherwise only soloed voices that are not muted do.
    // Muting sd while bd and sd are soloed leaves bd. Muting cy then changes nothing, as the solos
    // already exclude it.
    const Case cases[] = {
        { 0, 0, 0xFFFF },
        { bit (bd), 0, 0xFFFF & ~bit (bd) },
        { 0, bit (sd), bit (sd) },
        { bit (sd), bit (sd), 0 }, // a soloed voice with its mute on stays muted
        { bit (sd), bit (bd) | bit (sd), bit (bd) },
        { bit (cy), bit (bd) | bit (sd), bit (bd) | bit (sd) },
        { 0xFFFF, 0, 0 },
    };
    // Each source of notes: MIDI in, the page's auditions, the sequencer's steps.
    const std::function<void (AudioRig&)> sources[] = {
        [] (AudioRig& r) {
            std::vector<TimedMessage> all;
            for (int v = 0; v < numVoices; ++v)
                all.push_back (noteAt (r.position, 36 + v));
            r.run (2048, 512, all);
        },
        [] (AudioRig& r) {
            r.processor.auditionRequests.store (0xFFFF);
            r.run (2048);
        },
        [] (AudioRig& r) {
            for (int v = 0; v < numVoices; ++v)
                playLane (r.processor, v, 1);
            r.processor.sequencer.start();
            r.run (2048);
        },
    };
    for (const auto& c : cases)
    {
        for (int s = 0; s < 3; ++s)
        {
            SCOPED_TRACE (testing::Message() << "mutes " << c.mutes << " solos " << c.solos << " source " << s);
            AudioRig rig;
            // Mutes are parameters, one per voice, while solos go to the sequencer as a single
            // mask. Both are set before any source plays, so the first note already meets them.
            for (int v = 0; v < numVoices; ++v)
                rig.set (juce::String ("mute_") + voiceIds[v], ((c.mutes >> v) & 1) != 0 ? 1.0f : 0.0f);
            rig.processor.sequencer.setSolos ((uint16_t) c.solos);
            sources[s] (rig);
            EXPECT_EQ (c.playing, rig.processor.triggeredVoices.exchange (0));
            EXPECT_EQ (c.playing != 0, peakOf (rig.left()) > 0.0f);
        }
    }
}

TEST (AudioPath, MutingASoundingVoiceSilencesIt)
{
    AudioRig rig;
    // The longest decay keeps the drum sounding throughout the test, so the silence at the end can
    // only come from the mute.
    rig.set ("bd_decay", 127.0f);
    // Without sends there is no reverb or delay tail, which could go on in the main mix after the
    // voice itself is muted.
    rig.set ("bd_rev", 0.0f);
    rig.set ("bd_dly", 0.0f);
    rig.run (4096, 512, { noteAt (0, 36, 127) });
    rig.set ("mute_bd", 1.0f);
    rig.run (4096);
    // The last block before the mute must still be loud; the block after it is left out of the
    // silence check to make room for the fade.
    EXPECT_GT (peakOf (rig.left(), 3584, 4096), 0.05f);
    EXPECT_TRUE (allZero (rig.left(), 4096 + 512)) << "faded out within a few milliseconds";
}

TEST (AudioPath, AuditionsPlayAtVelocity110AndDropMutedVoices)
{
    AudioRig auditioned;
    auditioned.set ("mute_cy", 1.0f);
    auditioned.processor.auditionRequests.store (bit (sd) | bit (cy));
    auditioned.run (4096);
    // The muted cymbal's request is consumed together with the snare drum's instead of waiting for
    // the mute to be lifted.
    EXPECT_EQ (0, auditioned.processor.auditionRequests.load());
    EXPECT_EQ (bit (sd), auditioned.processor.triggeredVoices.exchange (0));

    // Unmuted later, the dropped request stays dropped.
    auditioned.set ("mute_cy", 0.0f);
    // Brings this rig to 4096 + 512 samples, the length played below, so that whole vectors can be
    // compared.
    auditioned.run (512);
    EXPECT_EQ (0, auditioned.processor.triggeredVoices.exchange (0));

    // Velocity 110 must give the identical signal and 100 a different one. The second case shows
    // that the comparison does react to velocity.
    for (const int velocity : { 110, 100 })
    {
        AudioRig played;
        played.run (4096 + 512, 512, { noteAt (0, 37, velocity) });
        EXPECT_EQ (velocity == 110, played.left() == auditioned.left()) << velocity;
    }

    // A reset drops requests that no block has taken yet.
    auditioned.processor.auditionRequests.store (bit (bd));
    auditioned.processor.reset();
    auditioned.run (512);
    EXPECT_EQ (0, auditioned.processor.triggeredVoices.exchange (0));
}

//==============================================================================
// Outputs

TEST (AudioPath, AMonoMainOutputCarriesTheAverageOfLeftAndRight)
{
    for (const double rate : { 44100.0, 48000.0 })
    {
        SCOPED_TRACE (rate);
        const std::vector<TimedMessage> notes = { noteAt (0, 36), noteAt (300, 37), noteAt (301, 43), noteAt (2000, 51) };
        AudioRig stereo (rate), mono (rate, 0, true);
        // The two voices are panned to opposite ends in both rigs, so that left and right differ.
        // With equal channels, passing on just one of them would also look like the average.
        for (auto* r : { &stereo, &mono })
        {
            r->set ("sd_pan", 0.0f);
            r->set ("hc_pan", 127.0f);
            r->run (6000, 700, notes);
        }
        ASSERT_NE (stereo.left(), stereo.right());
        std::vector<float> average (stereo.left().size());
        for (size_t i = 0; i < average.size(); ++i)
            average[i] = (stereo.left()[i] + stereo.right()[i]) * 0.5f;
        EXPECT_EQ (-1, firstDifference (mono.left(), average));
    }
}

TEST (AudioPath, AVoiceLeavesTheMainMixOnlyForItsOwnEnabledBusWithSeparateOutputsOn)
{
    // The bass drum without sends, with the closed hat in the main mix beside it.
    const auto play = [] (AudioRig& r, bool withBassDrum) {
        // Without sends a routed bass drum leaves nothing behind in the main mix, which can then
        // be compared exactly with a render of the hat alone.
        r.set ("bd_rev", 0.0f);
        r.set ("bd_dly", 0.0f);
        std::vector<TimedMessage> notes = { noteAt (0, 36 + ch) };
        if (withBassDrum)
            notes.push_back (noteAt (100, 36, 127));
        r.run (8192, 512, notes);
    };
    AudioRig both, hatOnly;
    play (both, true);
    play (hatOnly, false);

    struct Case
    {
        bool separate;
        int buses;
        bool routed;
    };
    // The voice is routed only when the switch is on and its own bus is enabled. Another voice's
    // bus, as in the last case, does not take the drum out of the main mix.
    const Case cases[] = { { true, bit (bd), true },
                           { true, bit (bd) | bit (2), true },
                           { true, 0, false },
                           { false, bit (bd), false },
                           { true, bit (2), false } };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (testing::Message() << "separate " << c.separate << " buses " << c.buses);
        AudioRig rig (engineRate, c.buses);
        rig.processor.separateOutputs.store (c.separate);
        play (rig, true);
        const auto& mainExpected = c.routed ? hatOnly : both;
        EXPECT_EQ (-1, firstDifference (rig.left(), mainExpected.left()));
        EXPECT_EQ (-1, firstDifference (rig.right(), mainExpected.right()));
        EXPECT_EQ (c.routed, peakOf (rig.out (1, 0)) > 0.05f);
        // The hat starts at 0 and the drum at 100, so any sound in these first samples would be
        // the hat leaking into the drum's bus.
        EXPECT_TRUE (allZero (rig.out (1, 0), 0, 100)) << "the voice alone";
        EXPECT_EQ (rig.out (1, 0), rig.out (1, 1)) << "both channels of the bus carry the voice";
        EXPECT_TRUE (allZero (rig.out (3, 0))) << "a bus whose voice is silent";
    }
}

TEST (AudioPath, ARoutedVoiceKeepsItsReverbAndDelaySendsInTheMainMix)
{
    // Send 0 shows that the dry voice has left the main mix; send 100 then shows that what is
    // heard there comes from the effects.
    for (const float send : { 0.0f, 100.0f })
    {
        AudioRig rig (48000.0, bit (bd));
        rig.processor.separateOutputs.store (true);
        rig.set ("bd_rev", send);
        rig.set ("bd_dly", send);
        rig.run (24000, 512, { noteAt (0, 36, 127) });
        EXPECT_GT (peakOf (rig.out (1, 0)), 0.05f);
        EXPECT_EQ (send > 0.0f, peakOf (rig.left()) > 0.001f) << send;
    }
}

TEST (AudioPath, EverySixteenVoicesHaveTheirOwnOutputAtAnyRate)
{
    for (const double rate : { 44100.0, 96000.0 })
    {
        SCOPED_TRACE (rate);
        AudioRig rig (rate, 0xFFFF);
        rig.processor.separateOutputs.store (true);
        std::vector<TimedMessage> notes;
        for (int v = 0; v < numVoices; ++v)
        {
            // With both sends at 0 for all sixteen voices, nothing may be left in the main mix.
            rig.set (juce::String (voiceIds[v]) + "_rev", 0.0f);
            rig.set (juce::String (voiceIds[v]) + "_dly", 0.0f);
            notes.push_back (noteAt (v * 1000, 36 + v, 127));
        }
        rig.run (20000, 512, notes);
        EXPECT_TRUE (allZero (rig.left()));
        EXPECT_TRUE (allZero (rig.right()));
        for (int v = 0; v < numVoices; ++v)
        {
            const auto& out = rig.out (v + 1, 0);
            size_t first = 0;
            // Voices start 1000 samples apart, so the first non-zero sample tells which voice a
            // bus carries. A silent bus ends the loop at 20000, beyond the highest limit of 15 *
            // 1000 + 200, and fails as well.
            while (first < out.size() && out[first] == 0.0f)
                ++first;
            // Some voices open from silence over a few dozen samples.
            EXPECT_GE (first, (size_t) (v * 1000)) << voiceIds[v];
            EXPECT_LE (first, (size_t) (v * 1000 + 200)) << voiceIds[v];
            EXPECT_EQ (out, rig.out (v + 1, 1)) << voiceIds[v];
        }
    }
}

TEST (AudioPath, ReportsTheOutputPeakAndTheHostTempo)
{
    struct Case
    {
        bool standalone;
        bool position;
        double bpm, reported;
    };
    // A tempo of 0 stands for no usable host tempo: the play head gives NaN or no position, or the
    // processor runs as the standalone application, where even a valid 97 is ignored.
    const Case cases[] = { { false, true, 97.0, 97.0 },
                           { false, true, std::numeric_limits<double>::quiet_NaN(), 0.0 },
                           { false, false, 97.0, 0.0 },
                           { true, true, 97.0, 0.0 } };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (testing::Message() << "standalone " << c.standalone << " position " << c.position);
        const StandaloneScope deliverable (c.standalone);
        AudioRig rig (engineRate, bit (sd));
        rig.processor.separateOutputs.store (true);
        TestPlayHead head;
        head.present = c.position;
        head.bpm = c.bpm;
        rig.processor.setPlayHead (&head);

        // The loud snare drum is on its own bus and the quiet bass drum in the main mix, so a peak
        // taken from the main mix alone would be too small.
        rig.run (2048, 512, { noteAt (0, 37, 127), noteAt (0, 36, 20) });
        EXPECT_EQ (c.reported, rig.processor.hostBpm.load());
        const float peak = std::max ({ peakOf (rig.left()), peakOf (rig.right()), peakOf (rig.out (2, 0)) });
        EXPECT_GT (peakOf (rig.out (2, 0)), peakOf (rig.left())) << "the loud snare drum is on its own output";
        // The peak must equal the largest sample of all four blocks, so it is held from block to
        // block until exchange clears it.
        EXPECT_EQ (peak, rig.processor.outputPeak.exchange (0.0f));
        // The play head is declared after the rig and is destroyed first, so the processor must
        // let go of it here.
        rig.processor.setPlayHead (nullptr);
    }
}

TEST (AudioPath, FillSwitchAndFillEveryReachTheSequencer)
{
    AudioRig rig;
    // Presses are checked as the increase from this count, whatever the counter starts at.
    const int64_t pressesBefore = rig.processor.sequencer.hostFillPresses;
    const struct
    {
        float fill, every;
        int64_t presses;
        // The setting is an exponent: 1 to 4 give 2, 4, 8 and 16 bars, and 0 turns automatic fills
        // off. Presses count only changes of the switch from 0 to 1, so holding it over the first
        // three blocks makes one press.
        int bars;
    } blocks[] = { { 1, 3, 1, 8 }, { 1, 3, 1, 8 }, { 1, 1, 1, 2 }, { 0, 4, 1, 16 }, { 1, 0, 2, 0 }, { 0, 2, 2, 4 } };
    for (const auto& b : blocks)
    {
        rig.set ("fill", b.fill);
        rig.set ("fill_every", b.every);
        rig.run (256);
        EXPECT_EQ (b.presses, rig.processor.sequencer.hostFillPresses - pressesBefore);
        EXPECT_EQ (b.bars, rig.processor.sequencer.autoFillBars);
    }
}

//==============================================================================
// MIDI output

TEST (AudioPath, MidiOutSendsSequencerAndAuditionNotesWithTimedNoteOffs)
{
    constexpr int on = 0x90, off = 0x80;
    struct Case
    {
        const char* name;
        std::function<void (AudioRig&)> play; // the rig runs at 48 kHz, 120 BPM, MIDI out on
        // Positions count from the rig's first sample. At 48 kHz and 120 BPM a quarter note is
        // 24000 samples and a sixteenth 6000, the note length in most cases below.
        std::vector<SentMidi> expected;
        bool standalone = false;
    };
    const Case cases[] = {
        { "a step lasts a sixteenth, its note-off in a later block",
          [] (AudioRig& r) {
              playLane (r.processor, bd, 1);
              r.processor.sequencer.start();
              r.run (8192, 512);
          },
          { { 0, on, 36, 110 }, { 6000, off, 36, 0 } } },
        { "a note-off within the same block",
          [] (AudioRig& r) {
              playLane (r.processor, bd, 1);
              r.processor.sequencer.start();
              r.run (8192, 8192);
          },
          { { 0, on, 36, 110 }, { 6000, off, 36, 0 } } },
        { "notes on consecutive sixteenths",
          [] (AudioRig& r) {
              // The first note ends at 6000, exactly where the second begins. The note-off has to
              // come first, or the receiver would cut the new note.
              playLane (r.processor, sd, 0b11, defaultLaneRate, 64);
              r.processor.sequencer.start();
              r.run (14000, 1000);
          },
          { { 0, on, 37, 64 }, { 6000, off, 37, 0 }, { 6000, on, 37, 64 }, { 12000, off, 37, 0 } } },
        { "a retriggered note sends its note-off first",
          [] (AudioRig& r) {
              // Lane rate 5 puts the steps 3000 samples apart, half the note length. The retrigger
              // at 3000 moves the first note-off forward from 6000, and only the second note runs
              // its full length, to 9000.
              playLane (r.processor, bd, 0b11, 5);
              r.processor.sequencer.start();
              r.run (10000, 512);
          },
          { { 0, on, 36, 110 }, { 3000, off, 36, 0 }, { 3000, on, 36, 110 }, { 9000, off, 36, 0 } } },
        { "the General MIDI map sends the claves as 40",
          [] (AudioRig& r) {
              r.set ("note_map", 1.0f);
              playLane (r.processor, 9, 1, defaultLaneRate, 90);
              r.processor.sequencer.start();
              r.run (8192, 512);
          },
          { { 0, on, 40, 90 }, { 6000, off, 40, 0 } } },
        { "an audition, velocity 110",
          [] (AudioRig& r) {
              // The empty block first moves the position to 512, so the audition starts there and
              // ends at 512 + 6000 = 6512.
              r.run (512);
              r.processor.auditionRequests.store (bit (sd));
              r.run (8192, 512);
          },
          { { 512, on, 37, 110 }, { 6512, off, 37, 0 } } },
        { "the host's tempo sets the note length",
          [] (AudioRig& r) {
              TestPlayHead head;
              // At 90 BPM a quarter note lasts 32000 samples and a sixteenth 8000.
              head.bpm = 90.0;
              r.processor.setPlayHead (&head);
              r.processor.auditionRequests.store (bit (bd));
              r.run (9000, 512);
              r.processor.setPlayHead (nullptr);
          },
          { { 0, on, 36, 110 }, { 8000, off, 36, 0 } } },
        { "with 64 note-offs pending the earliest goes out early",
          [] (AudioRig& r) {
              // Fills the table by hand with note-offs far beyond this render. Entry 17, note 60 +
              // 17 = 77, gets the earliest time, so it is the one sent to make room; the new note
              // takes its place and the count stays at the maximum.
              auto& q = r.processor.midiOut;
              for (int i = 0; i < MidiOutQueue::maxPending; ++i)
                  q.pending[i] = { 100000 + i, 1, (uint8_t) (60 + i) };
              q.pending[17].due = 90000;
              q.pendingCount = MidiOutQueue::maxPending;
              r.processor.auditionRequests.store (bit (bd));
              r.run (512);
              EXPECT_EQ (MidiOutQueue::maxPending, q.pendingCount);
          },
          { { 0, off, 77, 0 }, { 0, on, 36, 110 } } },
        { "stopping the sequencer sends the pending note-offs at once",
          [] (AudioRig& r) {
              playLane (r.processor, bd, 1);
              r.processor.sequencer.start();
              // Stops at 1024, well before the note-off is due at 6000, so it has to be sent
              // early, at the start of the next block.
              r.run (1024, 512);
              r.processor.sequencer.stop();
              r.run (8192, 512);
          },
          { { 0, on, 36, 110 }, { 1024, off, 36, 0 } } },
        { "switching MIDI out off sends the pending note-offs once, then nothing",
          [] (AudioRig& r) {
              playLane (r.processor, bd, 0xFFFF);
              r.processor.sequencer.start();
              r.run (1024, 512);
              r.processor.midiOutEnabled.store (false);
              // The sequencer keeps running with every step on, so silence on the MIDI side is due
              // to the switch and not to a lack of notes.
              r.run (20000, 512);
          },
          { { 0, on, 36, 110 }, { 1024, off, 36, 0 } } },
        { "prepareToPlay sends the pending note-offs in the first block",
          [] (AudioRig& r) {
              r.processor.auditionRequests.store (bit (bd));
              r.run (512);
              // Called with a note-off still due at 6000. The rig's position carries on, so the
              // first block after preparing starts at 512.
              r.processor.prepareToPlay (48000.0, 512);
              r.run (8192, 512);
          },
          { { 0, on, 36, 110 }, { 512, off, 36, 0 } } },
        { "notes from the MIDI input are played, never echoed",
          [] (AudioRig& r) {
              r.run (8192, 512, { noteAt (10, 36), noteAt (10, 37), { 20, juce::MidiMessage::noteOff (1, 36) },
                                  { 30, juce::MidiMessage::controllerEvent (1, 7, 90) } });
              EXPECT_EQ (bit (bd) | bit (sd), r.processor.triggeredVoices.load());
          },
          {} },
        { "the standalone application sends nothing",
          [] (AudioRig& r) {
              playLane (r.processor, bd, 0xFFFF);
              r.processor.sequencer.start();
              r.processor.auditionRequests.store (bit (sd));
              r.run (20000, 512);
              // The voices do play, so the empty list of sent events means that output is
              // suppressed, not that nothing happened.
              EXPECT_NE (0, r.processor.triggeredVoices.load());
          },
          {},
          true },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        // Comes before the rig so that the processor is constructed with the flag already set.
        const StandaloneScope deliverable (c.standalone);
        AudioRig rig (48000.0);
        rig.processor.midiOutEnabled.store (true);
        c.play (rig);
        EXPECT_EQ (c.expected, rig.sent);
        EXPECT_EQ (0, rig.sentOutsideTheirBlock);
    }
}

TEST (AudioPath, TheMidiOutQueueDropsANoteThatWouldLeaveNoRoomAndLosesEventsBeyondTheList)
{
    MidiOutQueue q;
    q.pendingCount = 10;
    for (int i = 0; i < 10; ++i)
        q.pending[i] = { 1000, 1, (uint8_t) (60 + i) };
    // Room has to remain for every pending note-off plus the new note-on and its own note-off.
    // Here 12 slots are free and 10 + 2 are needed, which just fits.
    q.eventCount = MidiOutQueue::maxEvents - 12; // 10 pending + 180 events: room for exactly one note
    q.queueNote (0, 5, 36, 200, 100.0);
    ASSERT_EQ (MidiOutQueue::maxEvents - 11, q.eventCount);
    EXPECT_EQ (0x90, q.events[q.eventCount - 1].bytes[0]);
    EXPECT_EQ (127, q.events[q.eventCount - 1].bytes[2]) << "velocity limited to 127";
    EXPECT_EQ (11, q.pendingCount);

    // Now 11 slots are free but 11 pending + 2 are needed. The whole note is dropped, so that no
    // note-on is sent whose note-off might find no room.
    q.queueNote (0, 6, 38, 100, 100.0);
    EXPECT_EQ (MidiOutQueue::maxEvents - 11, q.eventCount) << "dropped";
    EXPECT_EQ (11, q.pendingCount);

    // A full list loses what comes after; the table still empties.
    q.eventCount = MidiOutQueue::maxEvents - 3;
    // Eleven note-offs meet three free slots: three are written and the rest lost, and the count
    // must stop at the maximum instead of running past the array.
    q.flushAll (7);
    EXPECT_EQ (MidiOutQueue::maxEvents, q.eventCount);
    EXPECT_EQ (0, q.pendingCount);
}

TEST (AudioPath, AllSoundOffSilencesAtOnceAndKeepsParametersAndPattern)
{
    for (const double rate : { 44100.0, 48000.0 })
    {
        SCOPED_TRACE (rate);
        AudioRig rig (rate);
        rig.set ("bd_tune", 20.0f);
        // A full reverb on the cymbal leaves a long tail at the cut, so silencing the voices alone
        // would not be enough.
        rig.set ("rev_level", 127.0f);
        rig.set ("cy_rev", 127.0f);
        playLane (rig.processor, 3, 0x1010);
        // 5300 = 10 * 512 + 180 lies inside a block, so the cut must take effect at its own sample
        // and not at a block boundary.
        const int64_t cut = 5300;
        rig.run (20000, 512, { noteAt (0, 36, 127), noteAt (0, 51, 127), allSoundOffAt (cut) });
        EXPECT_GT (peakOf (rig.left(), (size_t) cut - 100, (size_t) cut), 0.01f);
        EXPECT_TRUE (allZero (rig.left(), (size_t) cut)) << "first sound at " << (cut + 0);
        EXPECT_TRUE (allZero (rig.right(), (size_t) cut));
        EXPECT_EQ (20.0f, parameterValue (*findRangedParameter (rig.processor, "bd_tune")));
        EXPECT_EQ (0x1010u, rig.processor.sequencer.getEditPattern().steps[3]);
    }

    // The engine kept its parameters: a note right after all-sound-off sounds like a note in
    // a freshly prepared processor with the same settings.
    AudioRig cut, fresh;
    for (auto* r : { &cut, &fresh })
        r->set ("bd_tune", 20.0f);
    // The new note shares sample 3000 with the all-sound-off and follows it in the list; taken in
    // the opposite order, it would be silenced too.
    cut.run (8192, 512, { noteAt (0, 36, 127), noteAt (0, 51, 127), allSoundOffAt (3000), noteAt (3000, 36, 127) });
    // Rendering 8192 - 3000 samples gives the same length as the slice, which the comparison needs
    // in order to succeed.
    fresh.run (8192 - 3000, 512, { noteAt (0, 36, 127) });
    EXPECT_EQ (-1, firstDifference (slice (cut.left(), 3000), fresh.left()));
}

TEST (AudioPath, AllSoundOffKeepsItsNoteOffsInsideTheBlock)
{
    struct Case
    {
        int position, blockLength, sentAt;
    };
    // A controller at or past the block's end sends at the block's last sample.
    const Case cases[] = { { 100, 512, 100 }, { 511, 512, 511 }, { 512, 512, 511 }, { 900, 512, 511 }, { 0, 0, 0 } };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (testing::Message() << "controller at " << c.position << " of " << c.blockLength);
        AudioRig rig (48000.0);
        rig.processor.midiOutEnabled.store (true);
        // The two auditions leave two note-offs pending beyond this block, ready for the
        // controller to release.
        rig.processor.auditionRequests.store (bit (bd) | bit (sd));
        rig.run (512);
        rig.sent.clear();

        // Fills the rig's MIDI buffer and calls block directly, because the test needs a
        // controller position that may lie outside the block.
        rig.midi.clear();
        rig.midi.addEvent (juce::MidiMessage::allSoundOff (3), c.position);
        rig.block (c.blockLength);
        // Positions are absolute, after the 512 samples already played: a controller at 900 is
        // held to 511 and so expected at 512 + 511 = 1023.
        const std::vector<SentMidi> expected = { { 512 + c.sentAt, 0x80, 36, 0 }, { 512 + c.sentAt, 0x80, 37, 0 } };
        EXPECT_EQ (expected, rig.sent);
        EXPECT_EQ (c.blockLength > 0 ? 0 : 2, rig.sentOutsideTheirBlock) << "an empty block has no inside";
        EXPECT_EQ (0, rig.processor.midiOut.pendingCount);
        // Runs past 6000, when the two note-offs were originally due; they must not be sent a
        // second time.
        rig.run (8192);
        EXPECT_EQ (expected, rig.sent) << "nothing more follows";
    }
}

//==============================================================================
// Whole-path properties

TEST (AudioPath, OutputDoesNotDependOnTheBlockSize)
{
    for (const double rate : { 44100.0, 48000.0 })
    {
        SCOPED_TRACE (rate);
        // Events sit on both sides of a block edge: 4095 is the last sample of the first 4096
        // block and 4096 the first of the next. At 20000 a note shares its sample with the
        // all-sound-off, so their order must also hold for any block size.
        const std::vector<TimedMessage> notes = { noteAt (0, 36, 127),    noteAt (1, 38, 90),    noteAt (1, 39, 80),
                                                  noteAt (4095, 49, 100), noteAt (4096, 51, 70), noteAt (9001, 42, 60),
                                                  allSoundOffAt (20000),  noteAt (20000, 37, 127), noteAt (33333, 47, 127) };
        // Builds a new rig for each block size, so that renders differ in that alone and no voice,
        // phase or sequencer state carries over.
        const auto render = [&] (int blockSize) {
            auto rig = std::make_unique<AudioRig> (rate, bit (sd) | bit (cy));
            rig->processor.separateOutputs.store (true);
            rig->processor.midiOutEnabled.store (true);
            playLane (rig->processor, ch, 0xFFFF, 4);
            playLane (rig->processor, 7, 0x5555, 5, 90);
            rig->processor.sequencer.setBpm (123.0); // steps fall between whole samples
            rig->processor.sequencer.start();
            rig->run (40000, blockSize, notes);
            return rig;
        };
        const auto expected = render (4096);
        EXPECT_GT (peakOf (expected->left()), 0.05f);
        EXPECT_FALSE (expected->sent.empty());
        // With blocks of 1 every event falls at offset 0; with 7 the block edges keep shifting
        // against notes and steps.
        for (const int blockSize : { 1, 7, 64, 512 })
        {
            SCOPED_TRACE (blockSize);
            const auto rig = render (blockSize);
            // The main mix, the snare drum's bus (1 + 1) and the cymbal's bus (15 + 1).
            for (const int bus : { 0, 2, 16 })
                for (const int channel : { 0, 1 })
                    EXPECT_EQ (-1, firstDifference (rig->out (bus, channel), expected->out (bus, channel)))
                        << "bus " << bus << " channel " << channel;
            EXPECT_EQ (expected->sent, rig->sent);
        }
    }
}

TEST (AudioPath, OnlyFiniteNormalSamplesReachTheOutputs)
{
    struct Case
    {
        double rate;
        bool mono;
        int buses;
    };
    // Between them the cases cover lower, equal and higher rates, mono and stereo, and voices
    // split between the main mix and their own buses.
    const Case cases[] = { { 44100.0, false, 0xFFFF }, { 48000.0, true, 0 }, { 96000.0, false, 0x00FF }, { 22050.0, true, 0xFF00 } };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (testing::Message() << c.rate << (c.mono ? " mono" : " stereo"));
        AudioRig rig (c.rate, c.buses, c.mono);
        rig.processor.separateOutputs.store (true);
        // Everything at its most extreme, then the tails left to die away.
        for (const auto* id : { "master_drive", "comp", "volume", "rev_decay", "rev_level", "dly_fdbk", "dly_level" })
            rig.set (id, 127.0f);
        rig.set ("master_dist", 7.0f);
        for (int v = 0; v < numVoices; ++v)
        {
            const juce::String id (voiceIds[v]);
            for (const auto* field : { "_drive", "_level", "_decay", "_rev", "_dly" })
                rig.set (id + field, 127.0f);
            // Spreads the values 0 to 6 over the voices, so that each type is met by at least two
            // of them.
            rig.set (id + "_dist_type", (float) (v % 7));
        }
        std::vector<TimedMessage> notes;
        // Strikes for one second. The stride varies with the position: at 0 all sixteen voices
        // play, at 997 every second one and at 1994 every third.
        for (int64_t at = 0; at < (int64_t) c.rate; at += 997)
            for (int v = 0; v < numVoices; v += 1 + (int) (at % 3))
                notes.push_back (noteAt (at, 36 + v, 127));
        // Six seconds leave about five without notes, in which decaying filters and feedback could
        // drift into subnormal values.
        rig.run ((int64_t) c.rate * 6, 512, notes);

        int bad = 0;
        for (int b = 0; b < AudioRig::busCount; ++b)
            for (int ch = 0; ch < 2; ++ch)
                for (const float x : rig.out (b, ch))
                    if (! std::isfinite (x) || (x != 0.0f && std::abs (x) < FLT_MIN))
                        ++bad;
        EXPECT_EQ (0, bad);
        EXPECT_GT (peakOf (rig.left()), 0.1f);
        EXPECT_TRUE (std::isfinite (rig.processor.outputPeak.load()));
    }
}
