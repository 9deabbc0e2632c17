/*
 * Checks both directions of the pattern and MIDI conversion with JUCE and GoogleTest. One group
 * builds a file from an ExportPattern and reads it back through JUCE to compare ticks, notes,
 * velocities, tempo and loop end; another sends built files through the importer and compares the
 * grids. The rest feeds the importer files from JUCE or raw bytes, ending with truncated and
 * randomly damaged ones. Helpers turn both sides into sorted lists of plain values, so a failed
 * comparison prints readable cells. Ticks in the writer's files count 96 to a quarter note, so a
 * sixteenth is 24 ticks and a bar 384.
 */
#include "library/PatternMidi.h"
#include "processor/VoiceTables.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <optional>
#include <random>
#include <vector>

namespace
{
using Bytes = std::vector<uint8_t>;

// The importer's three refusals. Tests compare the whole text, so rewording a message in the
// importer means changing it here too.
constexpr const char* notMidi = "Not a MIDI file";
constexpr const char* notBeats = "MIDI timing not in beats";
constexpr const char* noNotes = "No Vorn notes in the file";

// 16 empty sixteenth lanes, as the processor's snapshot gives them.
ExportPattern emptyPattern()
{
    // Tempo and swing keep the defaults of ExportPattern. The first write test depends on that: it
    // expects 0.5 seconds per quarter note, which is 120 BPM, without setting a tempo.
    ExportPattern p;
    for (int l = 0; l < 16; ++l)
    {
        ExportLane lane;
        // The grids hold 64 steps although the lane plays 16, so a test can lengthen a lane, or
        // switch on a step past its length, without resizing anything.
        lane.steps.assign (64, 0);
        // 110 is the loudest velocity that an accent can still raise by its full 17, giving 127.
        // It is also the value that activeCells expects in cells that are off.
        lane.velocities.assign (64, 110);
        lane.length = 16;
        lane.stepBeats = 0.25;
        lane.swung = true;
        p.lanes.push_back (lane);
    }
    return p;
}

LaneToNote mapOf (bool gm)
{
    // The flag is captured by value, so the returned mapping stays valid after this call ends.
    return [gm] (int lane) { return voiceToNote (lane, gm); };
}

int processorNoteToLane (int note, bool gm)
{
    return noteToVoice (note, gm);
}

MidiImportResult import (const juce::MemoryBlock& bytes, bool currentGm = false, int maxSteps = 64)
{
    // Imports for 16 lanes. The flag names the map in use now, which settles the choice when both
    // maps fit the notes equally well; maxSteps sets how many steps each lane's grid gets and caps
    // the loop length.
    return importMidiPattern (bytes, 16, maxSteps, currentGm, processorNoteToLane);
}

juce::MemoryBlock blockOf (const Bytes& b)
{
    return juce::MemoryBlock (b.data(), b.size());
}

Bytes bytesOf (const juce::MemoryBlock& b)
{
    const auto* d = static_cast<const uint8_t*> (b.getData());
    return Bytes (d, d + b.getSize());
}

juce::MidiFile readBack (const juce::MemoryBlock& bytes)
{
    juce::MidiFile file;
    // The stream reads straight from the block without a copy, so the block has to outlive it,
    // which it does within this call.
    juce::MemoryInputStream in (bytes, false);
    // The false keeps JUCE from pairing notes and adding note-offs of its own, so tests see what
    // the file really holds. EXPECT is needed because the ASSERT macros only work in functions
    // that return void.
    EXPECT_TRUE (file.readFrom (in, false));
    return file;
}

// A note start reduced to whole ticks, so that lists of notes compare exactly and not through
// floating-point times.
struct NoteOn
{
    int tick;
    int note;
    int velocity;

    bool operator== (const NoteOn& o) const { return tick == o.tick && note == o.note && velocity == o.velocity; }
};

// GoogleTest finds this operator by the argument's type and uses it to print the lists when a
// comparison fails.
std::ostream& operator<< (std::ostream& os, const NoteOn& n)
{
    return os << "{tick " << n.tick << ", note " << n.note << ", velocity " << n.velocity << "}";
}

std::vector<NoteOn> noteOnsOf (const juce::MidiMessageSequence& track)
{
    std::vector<NoteOn> out;
    // Keeps the track's order. JUCE's isNoteOn is false for a note-on of velocity 0, so such
    // events do not appear in the list.
    for (const auto* e : track)
        if (e->message.isNoteOn())
            out.push_back ({ (int) e->message.getTimeStamp(), e->message.getNoteNumber(), e->message.getVelocity() });
    return out;
}

int endOfTrackTick (const juce::MidiMessageSequence& track)
{
    for (const auto* e : track)
        if (e->message.isEndOfTrackMetaEvent())
            return (int) e->message.getTimeStamp();
    // No real tick is negative, so a track without an end marker fails the comparison with a loop
    // end.
    return -1;
}

// Raw Standard MIDI File pieces, for files that no writer would make.
void append (Bytes& b, std::initializer_list<uint8_t> more)
{
    b.insert (b.end(), more);
}

void appendBe (Bytes& b, uint32_t v, int bytes)
{
    // Most significant byte first, as MIDI files store numbers: 96 in two bytes becomes 0x00,
    // 0x60.
    for (int i = bytes - 1; i >= 0; --i)
        b.push_back (uint8_t (v >> (8 * i)));
}

Bytes chunk (const char* id, const Bytes& body, std::optional<uint32_t> declaredLength = std::nullopt)
{
    // Takes exactly four characters as the chunk's type and ignores the rest, so id must have at
    // least four.
    Bytes b (id, id + 4);
    // The length field normally matches the body. A declared length replaces just the field and
    // leaves the body as it is, which is how a test makes a chunk claim more bytes than follow it.
    appendBe (b, declaredLength.value_or ((uint32_t) body.size()), 4);
    b.insert (b.end(), body.begin(), body.end());
    return b;
}

Bytes header (uint16_t type, uint16_t tracks, uint16_t division)
{
    // Three fields of two bytes make a body of 6 and, with type and length, a header of 14 bytes.
    // Tests that cut or patch files by offset rely on that size.
    Bytes body;
    appendBe (body, type, 2);
    appendBe (body, tracks, 2);
    appendBe (body, division, 2);
    return chunk ("MThd", body);
}

Bytes smf (uint16_t type, uint16_t division, const std::vector<Bytes>& trackBodies)
{
    // The track count comes from the list, so header and chunks agree. A file whose count and MTrk
    // chunks differ has to be put together by hand, as the test with a chunk of another kind does.
    Bytes b = header (type, (uint16_t) trackBodies.size(), division);
    for (const auto& t : trackBodies)
    {
        const auto c = chunk ("MTrk", t);
        b.insert (b.end(), c.begin(), c.end());
    }
    return b;
}

// One bass drum note (36 in both maps) and the end of the track.
const Bytes oneNoteTrack = { 0x00, 0x99, 36, 100, 0x06, 0x89, 36, 0, 0x00, 0xFF, 0x2F, 0x00 };

// Input for fileOf. The tick counts in the file's own resolution, and channels run from 1 to 16
// with 10, the usual drum channel, as the default.
struct TimedNote
{
    double tick;
    int note;
    int velocity;
    int channel = 10;
};

// A file written by JUCE: one track of notes, an optional end of track and tempo events.
juce::MemoryBlock fileOf (int ticksPerQuarter, const std::vector<TimedNote>& notes, double endTick = -1.0,
                          const std::vector<std::pair<double, int>>& tempos = {})
{
    juce::MidiMessageSequence track;
    // Each pair is the tick and the microseconds per quarter note, so { 0, 600000 } states 100 BPM
    // from the start.
    for (const auto& [tick, microseconds] : tempos)
        track.addEvent (juce::MidiMessage::tempoMetaEvent (microseconds).withTimeStamp (tick));
    for (const auto& n : notes)
    {
        // A note lasts one tick, so it stretches the track hardly past its own start. Cases about
        // the loop length can then set the end separately through endTick.
        track.addEvent (juce::MidiMessage::noteOn (n.channel, n.note, (juce::uint8) n.velocity).withTimeStamp (n.tick));
        track.addEvent (juce::MidiMessage::noteOff (n.channel, n.note, (juce::uint8) 0).withTimeStamp (n.tick + 1));
    }
    // Any negative value means that no end marker is added here. Tick 0 is a valid place for one.
    if (endTick >= 0)
        track.addEvent (juce::MidiMessage::endOfTrack().withTimeStamp (endTick));
    juce::MidiFile file;
    file.setTicksPerQuarterNote (ticksPerQuarter);
    file.addTrack (track);
    juce::MemoryOutputStream out;
    // The 1 selects file type 1, which may hold several tracks.
    file.writeTo (out, 1);
    return out.getMemoryBlock();
}

// The import's grids as a list of the cells that are not off, for readable comparisons.
struct Cell
{
    int lane;
    int step;
    int state;
    int velocity;

    bool operator== (const Cell& o) const
    {
        return lane == o.lane && step == o.step && state == o.state && velocity == o.velocity;
    }
};

std::ostream& operator<< (std::ostream& os, const Cell& c)
{
    return os << "{lane " << c.lane << ", step " << c.step << ", state " << c.state << ", velocity " << c.velocity << "}";
}

// Walks lane by lane and step by step, so expected lists must be in that order too. Besides
// collecting, it checks that each off cell holds velocity 110, which makes every test that calls
// it check the resting velocities as well.
std::vector<Cell> activeCells (const MidiImportResult& r)
{
    std::vector<Cell> out;
    for (std::size_t l = 0; l < r.steps.size(); ++l)
        for (std::size_t s = 0; s < r.steps[l].size(); ++s)
        {
            if (r.steps[l][s] != 0)
                out.push_back ({ (int) l, (int) s, r.steps[l][s], r.velocities[l][s] });
            else
                EXPECT_EQ (110, r.velocities[l][s]) << "lane " << l << " step " << s << " is off";
        }
    return out;
}

// A refusal must leave the result as if nothing was read: empty grids, length 16 and tempo 0.
// Returning an AssertionResult lets the caller's EXPECT or ASSERT print which part failed.
testing::AssertionResult refusedWith (const MidiImportResult& r, const char* message)
{
    if (r.error != message)
        return testing::AssertionFailure() << "error \"" << r.error << "\", expected \"" << message << "\"";
    if (! r.steps.empty() || ! r.velocities.empty() || r.length != 16 || r.bpm != 0.0)
        return testing::AssertionFailure() << "a refused file still gave a pattern";
    return testing::AssertionSuccess();
}
} // namespace

TEST (PatternMidiWrite, FileHoldsATempoTrackAndADrumTrack)
{
    ExportPattern p = emptyPattern();
    // State 1 is a plain step and 2 an accent, which is 17 louder: 110 + 17 gives the 127 expected
    // for lane 1. Step 4 falls on tick 4 * 24 = 96.
    p.lanes[0].steps[0] = 1;
    p.lanes[1].steps[0] = 2;
    p.lanes[1].steps[4] = 1;
    const auto bytes = buildPatternMidi (p, mapOf (false));

    const Bytes b = bytesOf (bytes);
    // Stops the test before the next check would read past the end of a shorter result.
    ASSERT_GE (b.size(), 14u);
    // The whole header: a body of 6 bytes, type 1, two tracks, 96 ticks per quarter note. The
    // extra parentheses keep the preprocessor from splitting the braced list at its commas.
    EXPECT_EQ ((Bytes { 'M', 'T', 'h', 'd', 0, 0, 0, 6, 0, 1, 0, 2, 0, 96 }), Bytes (b.begin(), b.begin() + 14));

    const auto file = readBack (bytes);
    ASSERT_EQ (2, file.getNumTracks());

    const auto& tempo = *file.getTrack (0);
    // Track name, tempo, time signature and end marker, in that order; the checks below address
    // them by index.
    ASSERT_EQ (4, tempo.getNumEvents());
    EXPECT_EQ ("Vorn", tempo.getEventPointer (0)->message.getTextFromTextMetaEvent().toStdString());
    // Meta event type 3 is the track name, as opposed to other kinds of text that
    // getTextFromTextMetaEvent would return just as well.
    EXPECT_EQ (3, tempo.getEventPointer (0)->message.getMetaEventType());
    EXPECT_EQ (0.5, tempo.getEventPointer (1)->message.getTempoSecondsPerQuarterNote());
    int numerator = 0, denominator = 0;
    tempo.getEventPointer (2)->message.getTimeSignatureInfo (numerator, denominator);
    EXPECT_EQ (4, numerator);
    EXPECT_EQ (4, denominator);
    for (int i = 0; i < 3; ++i)
        EXPECT_EQ (0.0, tempo.getEventPointer (i)->message.getTimeStamp());
    // Both tracks end at 384, one bar, because the loop is never shorter than that and the lanes
    // here need no more.
    EXPECT_EQ (384, endOfTrackTick (tempo));

    const auto& drums = *file.getTrack (1);
    EXPECT_EQ ("Vorn drums", drums.getEventPointer (0)->message.getTextFromTextMetaEvent().toStdString());
    EXPECT_EQ (3, drums.getEventPointer (0)->message.getMetaEventType());
    EXPECT_TRUE (drums.getEventPointer (drums.getNumEvents() - 1)->message.isEndOfTrackMetaEvent());
    EXPECT_EQ (384, endOfTrackTick (drums));

    // Lanes in index order at equal times, each note-on followed 6 ticks later by a real
    // note-off (status 0x89, velocity 0) on channel 10.
    EXPECT_EQ ((std::vector<NoteOn> { { 0, 36, 110 }, { 0, 37, 127 }, { 96, 37, 110 } }), noteOnsOf (drums));
    std::vector<std::pair<int, int>> offs;
    double lastTime = 0.0;
    for (const auto* e : drums)
    {
        EXPECT_GE (e->message.getTimeStamp(), lastTime);
        lastTime = e->message.getTimeStamp();
        // The raw bytes are read because JUCE's isNoteOff also accepts a note-on of velocity 0,
        // which would hide the difference checked here. The upper half of the status byte is the
        // kind of event, the lower half the channel counted from 0, so 9 is channel 10.
        const auto* raw = e->message.getRawData();
        if ((raw[0] & 0xF0) == 0x90)
        {
            EXPECT_EQ (0x99, raw[0]);
        }
        if ((raw[0] & 0xF0) == 0x80)
        {
            EXPECT_EQ (0x89, raw[0]);
            EXPECT_EQ (0, raw[2]);
            offs.push_back ({ (int) e->message.getTimeStamp(), raw[1] });
        }
    }
    EXPECT_EQ ((std::vector<std::pair<int, int>> { { 6, 36 }, { 6, 37 }, { 102, 37 } }), offs);
}

TEST (PatternMidiWrite, LoopIsTheLongestLaneInWholeBars)
{
    struct Case
    {
        const char* name;
        // A plain function pointer, so the lambdas in the table cannot capture anything; each
        // changes just the pattern it is given.
        void (*setUp) (ExportPattern&);
        int loopEnd;
    };
    // The end is length times ticks per step, rounded up to bars of 384. 17 sixteenths need 17 *
    // 24 = 408 ticks, so two bars, 768. Five eighth triplets need 5 * 32 = 160 and still fill one
    // bar. 24 eighths need 24 * 48 = 1152, exactly three bars.
    const Case cases[] = {
        { "no active step", [] (ExportPattern&) {}, 384 },
        { "sixteenths, length 12", [] (ExportPattern& p) { p.lanes[0].steps[0] = 1; p.lanes[0].length = 12; }, 384 },
        { "64 sixteenths", [] (ExportPattern& p) { p.lanes[3].steps[63] = 1; p.lanes[3].length = 64; }, 1536 },
        { "17 sixteenths", [] (ExportPattern& p) { p.lanes[3].steps[0] = 1; p.lanes[3].length = 17; }, 768 },
        { "64 quarter notes", [] (ExportPattern& p) {
              p.lanes[15].steps[0] = 1;
              p.lanes[15].length = 64;
              p.lanes[15].stepBeats = 1.0; }, 6144 },
        { "5 eighth triplets", [] (ExportPattern& p) {
              p.lanes[0].steps[0] = 1;
              p.lanes[0].length = 5;
              p.lanes[0].stepBeats = 1.0 / 3.0; }, 384 },
        { "the longest of several lanes", [] (ExportPattern& p) {
              p.lanes[0].steps[0] = 1;
              p.lanes[0].length = 16;
              p.lanes[1].steps[0] = 1;
              p.lanes[1].length = 24;
              p.lanes[1].stepBeats = 0.5; }, 1152 },
        { "active steps only past the length do not count", [] (ExportPattern& p) {
              // Step 40 lies past the length of 32. If it counted, the lane would need 32 * 96 =
              // 3072 ticks; the expected single bar shows that it is ignored.
              p.lanes[2].steps[40] = 1;
              p.lanes[2].length = 32;
              p.lanes[2].stepBeats = 1.0; }, 384 },
        { "a lane of length 0 does not count", [] (ExportPattern& p) {
              p.lanes[2].steps[0] = 1;
              p.lanes[2].length = 0;
              p.lanes[2].stepBeats = 1.0; }, 384 },
        { "a step length of no ticks cannot be written", [] (ExportPattern& p) {
              p.lanes[2].steps[0] = 1;
              // No multiple of 0 ever reaches the loop end, so such a lane must be skipped before
              // its steps are repeated.
              p.lanes[2].stepBeats = 0.0; }, 384 },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        ExportPattern p = emptyPattern();
        c.setUp (p);
        const auto file = readBack (buildPatternMidi (p, mapOf (false)));
        ASSERT_EQ (2, file.getNumTracks());
        EXPECT_EQ (c.loopEnd, endOfTrackTick (*file.getTrack (0)));
        EXPECT_EQ (c.loopEnd, endOfTrackTick (*file.getTrack (1)));
    }
}

TEST (PatternMidiWrite, StepsRepeatOverTheLoopWithSwingAndVelocities)
{
    // Lane 0 (note 36) as set up; every loop here is one bar.
    struct Case
    {
        const char* name;
        // 0.5 is straight. Odd steps are late by (2 * swing - 1) steps: at 0.75 that is half a
        // step, 12 ticks of a sixteenth.
        double swing;
        void (*setUp) (ExportLane&);
        std::vector<std::pair<int, int>> notes; // tick, velocity
    };
    const Case cases[] = {
        { "length 12 repeats steps 0 to 3", 0.5, [] (ExportLane& l) {
              l.length = 12;
              for (int s = 0; s < 12; ++s)
              {
                  l.steps[(std::size_t) s] = 1;
                  // A velocity per step shows which step sounded: at tick 288 the value 10
                  // returns, so step 0 follows step 11.
                  l.velocities[(std::size_t) s] = uint8_t (10 + s);
              } },
          { { 0, 10 }, { 24, 11 }, { 48, 12 }, { 72, 13 }, { 96, 14 }, { 120, 15 }, { 144, 16 }, { 168, 17 },
            { 192, 18 }, { 216, 19 }, { 240, 20 }, { 264, 21 }, { 288, 10 }, { 312, 11 }, { 336, 12 }, { 360, 13 } } },
        { "swing 0.75 delays odd sixteenths by 12 ticks", 0.75, [] (ExportLane& l) {
              // Step 1 moves from 24 to 36 and step 15 from 360 to 372, while the even steps 0 and
              // 2 stay in place.
              l.steps[0] = l.steps[1] = l.steps[2] = l.steps[15] = 1; },
          { { 0, 110 }, { 36, 110 }, { 48, 110 }, { 372, 110 } } },
        { "swing follows the count from the loop start", 0.75, [] (ExportLane& l) {
              // With three steps, step 0 sounds at counts 0, 3, 6, 9, 12 and 15 of the loop. The
              // odd counts are late, so the same step comes at 72 + 12 = 84 but at 144 without
              // delay.
              l.length = 3;
              l.steps[0] = 1; },
          { { 0, 110 }, { 84, 110 }, { 144, 110 }, { 228, 110 }, { 288, 110 }, { 372, 110 } } },
        { "a lane that does not swing stays straight", 0.75, [] (ExportLane& l) {
              l.swung = false;
              l.steps[0] = l.steps[1] = 1; },
          { { 0, 110 }, { 24, 110 } } },
        { "swing 0.6 rounds to the nearest tick", 0.6, [] (ExportLane& l) {
              // Step 1 sounds at 12 + 2.4 = 14.4, rounded to 14, and again 16 steps later at 204 +
              // 2.4 = 206.4, rounded to 206.
              l.stepBeats = 0.125;
              l.steps[1] = 1; },
          // Thirty-seconds of 12 ticks, odd steps 2.4 ticks late; 16 steps are half a bar.
          { { 14, 110 }, { 206, 110 } } },
        { "eighth triplets repeat from tick 160", 0.75, [] (ExportLane& l) {
              l.stepBeats = 1.0 / 3.0;
              l.swung = false;
              // A step is 32 ticks, so five steps repeat every 160. Step 4 sounds at 128 and 288;
              // its third turn at 448 would be past the bar and is left out.
              l.length = 5;
              l.steps[0] = 1;
              l.steps[4] = 2; },
          { { 0, 110 }, { 128, 127 }, { 160, 110 }, { 288, 127 }, { 320, 110 } } },
        { "accents are 17 louder, at most 127", 0.5, [] (ExportLane& l) {
              l.steps[0] = 2;
              l.velocities[0] = 110;
              l.steps[1] = 2;
              l.velocities[1] = 50;
              l.steps[2] = 1;
              l.velocities[2] = 127;
              l.steps[3] = 1;
              // A note-on of velocity 0 would mean a note-off, so the quietest plain step is
              // written as 1.
              l.velocities[3] = 0; },
          { { 0, 127 }, { 24, 67 }, { 48, 127 }, { 72, 1 } } },
        { "without velocities: 100 plain, 127 accented", 0.5, [] (ExportLane& l) {
              // An empty velocity list is allowed. The accent is then 127 and not 100 + 17 = 117,
              // so this is a case of its own and not the usual addition.
              l.velocities.clear();
              l.steps[0] = 1;
              l.steps[1] = 2; },
          { { 0, 100 }, { 24, 127 } } },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        ExportPattern p = emptyPattern();
        p.swing = c.swing;
        c.setUp (p.lanes[0]);
        const auto file = readBack (buildPatternMidi (p, mapOf (false)));
        std::vector<std::pair<int, int>> notes;
        for (const auto& n : noteOnsOf (*file.getTrack (1)))
        {
            EXPECT_EQ (36, n.note);
            notes.push_back ({ n.tick, n.velocity });
        }
        EXPECT_EQ (c.notes, notes);
    }
}

TEST (PatternMidiWrite, NoteOffsEndAtTheLoopEndAndUnmappedLanesAreLeftOut)
{
    ExportPattern p = emptyPattern();
    // 95.04 ticks a step and four steps a loop: the fifth note, at tick 380, is cut at 384.
    p.lanes[0].stepBeats = 0.99;
    p.lanes[0].length = 4;
    p.lanes[0].steps[0] = 1;
    // Every other lane gets an active step too, so that the note mapping alone decides which of
    // them reach the file.
    for (int lane = 1; lane < 16; ++lane)
        p.lanes[(std::size_t) lane].steps[0] = 1;
    // Valid notes are 0 to 127. Lane 3 tests the upper end, lane 2 the first value past it, and -1
    // stands for a lane without a note.
    const LaneToNote someLanes = [] (int lane) { return lane == 0 ? 40 : lane == 1 ? -1 : lane == 2 ? 128 : lane == 3 ? 127 : -1; };

    const auto file = readBack (buildPatternMidi (p, someLanes));
    EXPECT_EQ ((std::vector<NoteOn> { { 0, 40, 110 }, { 0, 127, 110 }, { 380, 40, 110 } }), noteOnsOf (*file.getTrack (1)));
    std::vector<int> offTicks;
    for (const auto* e : *file.getTrack (1))
        if (e->message.isNoteOff())
            offTicks.push_back ((int) e->message.getTimeStamp());
    // The last note starts at 380 and would end at 386, past the loop; its note-off comes at 384
    // instead, so no note hangs over the end.
    EXPECT_EQ ((std::vector<int> { 6, 6, 384 }), offTicks);
}

TEST (PatternMidiWrite, TempoFieldHoldsTheNearestTempoThatFits)
{
    struct Case
    {
        double bpm;
        int microseconds;
    };
    // The field holds 60000000 / BPM, rounded: 7 BPM gives 8571428.57, so 8571429. Tempos above
    // 1000 BPM stay at 60000. 3.5 BPM would need 17142857, more than the 16777215 that three bytes
    // can hold. A tempo that is not a number becomes 120 BPM.
    const Case cases[] = {
        { 120.0, 500000 },
        { 7.0, 8571429 },
        { 1000.0, 60000 },
        { 2000.0, 60000 },
        { 3.6, 16666667 },
        // Slower than 24 bits can hold: the slowest tempo that fits, never a truncated value.
        { 3.5, 16777215 },
        { 1.0, 16777215 },
        { 0.25, 16777215 },
        { -5.0, 16777215 },
        { std::numeric_limits<double>::quiet_NaN(), 500000 },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (testing::Message() << c.bpm << " BPM");
        ExportPattern p = emptyPattern();
        p.bpm = c.bpm;
        p.lanes[0].steps[0] = 1;
        const auto bytes = buildPatternMidi (p, mapOf (false));
        const auto file = readBack (bytes);
        const auto& tempo = file.getTrack (0)->getEventPointer (1)->message;
        ASSERT_TRUE (tempo.isTempoMetaEvent());
        ASSERT_EQ (3, tempo.getMetaEventLength());
        const auto* d = tempo.getMetaEventData();
        // Puts the 24-bit value together from its three bytes, highest first.
        EXPECT_EQ (c.microseconds, d[0] << 16 | d[1] << 8 | d[2]);
        // The import returns the tempo that the file holds, not the one asked for: 3.5 BPM comes
        // back as about 3.576.
        EXPECT_DOUBLE_EQ (60000000.0 / c.microseconds, import (bytes).bpm);
    }
}

TEST (PatternMidiRoundTrip, SixteenthLanesOfOneLengthComeBackAsTheyWere)
{
    struct Case
    {
        int length;
        double swing;
        bool gm;
    };
    // Swing stops at 0.75 here, the limit for a clean return: odd steps are then exactly half a
    // step late, which the import still gives to the earlier step.
    const Case cases[] = { { 16, 0.5, false }, { 32, 0.75, false }, { 48, 0.62, true }, { 64, 0.75, true }, { 64, 0.5, false } };
    // A fixed seed, used with plain remainders and no library distribution, gives the same
    // patterns on every platform, so a failure can be repeated.
    std::mt19937 random (104);
    for (const auto& c : cases)
    {
        SCOPED_TRACE (testing::Message() << "length " << c.length << ", swing " << c.swing << (c.gm ? ", GM" : ", chromatic"));
        ExportPattern p = emptyPattern();
        p.bpm = 97.5;
        p.swing = c.swing;
        // Beyond one bar, the last bar stays empty, so that only the end marker keeps the
        // length; steps past the length are in the snapshot but not in the loop.
        const int lastActive = c.length == 16 ? 16 : c.length - 16;
        std::vector<Cell> expected;
        for (int l = 0; l < 16; ++l)
        {
            auto& lane = p.lanes[(std::size_t) l];
            lane.length = c.length;
            for (int s = 0; s < 64; ++s)
            {
                // Steps past the length are switched on at random as well. If the writer let one
                // of them through, an extra cell would show up in the result.
                const bool mayBeOn = s < lastActive || s >= c.length;
                const auto state = uint8_t (mayBeOn ? random() % 3 : 0);
                // The import tells accents by velocity alone: above 110 is an accent and loses 17.
                // Accents from 94 to 110 are written as 111 to 127 and so come back unchanged;
                // plain steps stay at 110 or below.
                const auto velocity = uint8_t (state == 2 ? 94 + random() % 17 : 1 + random() % 110);
                lane.steps[(std::size_t) s] = state;
                lane.velocities[(std::size_t) s] = velocity;
                // Lanes outside, steps inside: the same order in which activeCells lists the
                // result.
                if (state != 0 && s < c.length)
                    expected.push_back ({ l, s, state, velocity });
            }
        }

        const auto result = import (buildPatternMidi (p, mapOf (c.gm)), c.gm);
        ASSERT_EQ ("", result.error.toStdString());
        EXPECT_EQ (c.length, result.length);
        // The file stores whole microseconds per quarter note. 97.5 BPM gives 615384.6, stored as
        // 615385, which reads back about 0.00006 BPM lower.
        EXPECT_NEAR (97.5, result.bpm, 1e-3);
        ASSERT_EQ (16u, result.steps.size());
        // The grid has the maximum number of steps whatever the loop length is.
        ASSERT_EQ (64u, result.steps[0].size());
        EXPECT_EQ (expected, activeCells (result));
    }
}

TEST (PatternMidiRoundTrip, OtherRatesAndVelocitiesComeBackAsAPlainSixteenthLoop)
{
    ExportPattern p = emptyPattern();
    // Eighths: every other sixteenth.
    p.lanes[0].stepBeats = 0.5;
    p.lanes[0].length = 8;
    for (int s = 0; s < 8; ++s)
        p.lanes[0].steps[(std::size_t) s] = 1;
    // Length 12 in a 16-step loop: steps 0 to 3 again at the end.
    p.lanes[1].length = 12;
    // Over 16 steps a lane of 12 starts again at step 12, so steps 0 and 2 also appear as 12 and
    // 14, with the quieter velocity 40 on step 2 and on step 14.
    p.lanes[1].steps[0] = 1;
    p.lanes[1].steps[2] = 1;
    p.lanes[1].velocities[2] = 40;
    // An accent softer than 94 comes back plain and 17 louder; a plain step above 110 as an
    // accent 17 softer.
    p.lanes[2].steps[0] = 2;
    // Written as 50 + 17 = 67, which is not above 110, so the import sees a plain note of 67.
    p.lanes[2].velocities[0] = 50;
    p.lanes[2].steps[1] = 1;
    // Written as 120, above 110, so the import sees an accent and stores 120 - 17 = 103.
    p.lanes[2].velocities[1] = 120;

    const auto result = import (buildPatternMidi (p, mapOf (false)));
    ASSERT_EQ ("", result.error.toStdString());
    EXPECT_EQ (16, result.length);
    std::vector<Cell> expected;
    for (int s = 0; s < 16; s += 2)
        expected.push_back ({ 0, s, 1, 110 });
    for (const Cell& c : std::vector<Cell> { { 1, 0, 1, 110 }, { 1, 2, 1, 40 }, { 1, 12, 1, 110 }, { 1, 14, 1, 40 },
                                             { 2, 0, 1, 67 }, { 2, 1, 2, 103 } })
        expected.push_back (c);
    EXPECT_EQ (expected, activeCells (result));
}

TEST (PatternMidiImport, NotesAreQuantisedMappedAndMerged)
{
    // The file, the import settings and the expected loop length and cells of one import. Cells
    // are listed by lane and then by step, not by time.
    struct Case
    {
        const char* name;
        juce::MemoryBlock file;
        bool currentGm;
        int maxSteps;
        int length;
        std::vector<Cell> cells;
    };
    // Notes go to the nearest step: at 400 ticks per quarter a step is 100, so 150 goes to step 1
    // and 251 to step 3. Notes extend the loop to the end of their bar, so step 20 gives 32. An
    // end marker counts whole bars with half a step of tolerance: 756 + 12 is two bars, 755 + 12
    // is one. In a shared cell an accent wins even if its stored velocity is lower, as 103 over
    // 108.
    const Case cases[] = {
        { "half a step late goes to the earlier step, 0.51 to the later", fileOf (400, { { 50, 36, 100 }, { 150, 38, 100 }, { 251, 37, 100 } }),
          false, 64, 16, { { 0, 0, 1, 100 }, { 1, 3, 1, 100 }, { 2, 1, 1, 100 } } },
        { "a note-on of velocity 0 is no note", fileOf (96, { { 0, 36, 0 }, { 24, 37, 90 } }), false, 64, 16, { { 1, 1, 1, 90 } } },
        { "notes define the length", fileOf (96, { { 20 * 24, 36, 90 } }), false, 64, 32, { { 0, 20, 1, 90 } } },
        { "an end marker at the end of bar 2", fileOf (96, { { 0, 36, 90 } }, 2 * 384), false, 64, 32, { { 0, 0, 1, 90 } } },
        { "an end marker at bar 7", fileOf (96, { { 0, 36, 90 } }, 7 * 384), false, 64, 64, { { 0, 0, 1, 90 } } },
        { "an end marker half a step before bar 2 counts", fileOf (96, { { 0, 36, 90 } }, 2 * 384 - 12), false, 64, 32, { { 0, 0, 1, 90 } } },
        { "an end marker just before that does not", fileOf (96, { { 0, 36, 90 } }, 2 * 384 - 13), false, 64, 16, { { 0, 0, 1, 90 } } },
        { "the louder of two plain notes", fileOf (96, { { 0, 36, 90 }, { 0, 36, 100 }, { 24, 36, 105 }, { 24, 36, 95 } }), false, 64, 16,
          { { 0, 0, 1, 100 }, { 0, 1, 1, 105 } } },
        { "an accent wins over a plain note", fileOf (96, { { 0, 36, 120 }, { 0, 36, 108 }, { 24, 36, 108 }, { 24, 36, 112 } }), false, 64, 16,
          { { 0, 0, 2, 103 }, { 0, 1, 2, 95 } } },
        { "the louder of two accents", fileOf (96, { { 0, 36, 115 }, { 0, 36, 127 } }), false, 64, 16, { { 0, 0, 2, 110 } } },
        { "notes 36 and 38 under the current chromatic map", fileOf (96, { { 0, 36, 90 }, { 24, 38, 90 } }), false, 64, 16,
          { { 0, 0, 1, 90 }, { 2, 1, 1, 90 } } },
        { "notes 36 and 38 under the current General MIDI map", fileOf (96, { { 0, 36, 90 }, { 24, 38, 90 } }), true, 64, 16,
          { { 0, 0, 1, 90 }, { 1, 1, 1, 90 } } },
        { "note 35 only matches General MIDI", fileOf (96, { { 0, 35, 90 } }), false, 64, 16, { { 0, 0, 1, 90 } } },
        { "the map that explains more notes wins", fileOf (96, { { 0, 36, 90 }, { 24, 56, 90 } }), false, 64, 16,
          { { 0, 0, 1, 90 }, { 12, 1, 1, 90 } } },
        { "notes on any channel", fileOf (96, { { 0, 36, 90, 1 }, { 24, 37, 90, 16 } }), false, 64, 16, { { 0, 0, 1, 90 }, { 1, 1, 1, 90 } } },
        { "notes past the maximum steps are dropped", fileOf (96, { { 0, 36, 90 }, { 40 * 24, 36, 90 } }), false, 32, 32, { { 0, 0, 1, 90 } } },
        { "notes of no lane are dropped", fileOf (96, { { 0, 36, 90 }, { 24, 60, 90 } }), false, 64, 16, { { 0, 0, 1, 90 } } },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        const auto r = import (c.file, c.currentGm, c.maxSteps);
        ASSERT_EQ ("", r.error.toStdString());
        EXPECT_EQ (c.length, r.length);
        ASSERT_EQ (16u, r.steps.size());
        // The grid follows maxSteps and not the loop length; a limit of 32 gives 32 steps.
        ASSERT_EQ (std::size_t (c.maxSteps), r.steps[0].size());
        EXPECT_EQ (c.cells, activeCells (r));
    }

    // Lanes past the number of lanes are dropped.
    const auto fewLanes = importMidiPattern (fileOf (96, { { 0, 36, 90 }, { 24, 40, 90 } }), 4, 64, false, processorNoteToLane);
    ASSERT_EQ ("", fewLanes.error.toStdString());
    EXPECT_EQ ((std::vector<Cell> { { 0, 0, 1, 90 } }), activeCells (fewLanes));
}

TEST (PatternMidiImport, TempoIsTheFilesEarliest)
{
    // A tempo of 0 means that the file states none, so a caller must not use it as a real tempo.
    EXPECT_EQ (0.0, import (fileOf (96, { { 0, 36, 90 } })).bpm);
    EXPECT_DOUBLE_EQ (100.0, import (fileOf (96, { { 0, 36, 90 } }, -1, { { 0, 600000 }, { 96, 500000 } })).bpm);

    // Across tracks: the earliest by time, not the first track's.
    juce::MidiMessageSequence first, second;
    // The first track says 80 BPM, but a bar later than the second track's 150, so reading just
    // the first track or stopping at the first event found would give the wrong tempo.
    first.addEvent (juce::MidiMessage::tempoMetaEvent (750000).withTimeStamp (384));
    second.addEvent (juce::MidiMessage::tempoMetaEvent (400000).withTimeStamp (0));
    second.addEvent (juce::MidiMessage::noteOn (10, 36, (juce::uint8) 90));
    juce::MidiFile file;
    file.setTicksPerQuarterNote (96);
    file.addTrack (first);
    file.addTrack (second);
    juce::MemoryOutputStream out;
    file.writeTo (out, 1);
    EXPECT_DOUBLE_EQ (150.0, import (out.getMemoryBlock()).bpm);

    // A tempo event too short to hold a tempo states none.
    const Bytes shortTempo = { 0x00, 0xFF, 0x51, 0x02, 0x07, 0xA1, 0x00, 0x99, 36, 90, 0x00, 0xFF, 0x2F, 0x00 };
    EXPECT_EQ (0.0, import (blockOf (smf (1, 96, { shortTempo }))).bpm);
}

TEST (PatternMidiImport, ReadsTheFileVariantsThatJuceReads)
{
    const std::vector<Cell> bassDrum = { { 0, 0, 1, 100 } };
    // Both size fields of the wrapper stay 0, so the import must find the MIDI data without
    // relying on them.
    Bytes riff = { 'R', 'I', 'F', 'F', 0, 0, 0, 0, 'R', 'M', 'I', 'D', 'd', 'a', 't', 'a', 0, 0, 0, 0 };
    const Bytes plain = smf (0, 96, { oneNoteTrack });
    riff.insert (riff.end(), plain.begin(), plain.end());

    // The header announces two chunks although one of them is no track, so chunks of other kinds
    // count towards the number while their content is skipped.
    Bytes alienChunk = header (1, 2, 96);
    for (const auto& c : { chunk ("XTRA", { 1, 2, 3 }), chunk ("MTrk", oneNoteTrack) })
        alienChunk.insert (alienChunk.end(), c.begin(), c.end());

    // After the exclusive message the note-on needs its own status byte. The next event leaves it
    // out and reuses 0x99; its velocity is 0, so note 38 adds no cell.
    Bytes withSysexAndRunningStatus = { 0x00, 0xF0, 0x03, 0x7E, 0x01, 0xF7, 0x00, 0x99, 36, 100, 0x00, 38, 0 };
    append (withSysexAndRunningStatus, { 0x00, 0xFF, 0x2F, 0x00 });

    struct Case
    {
        const char* name;
        Bytes file;
    };
    const Case cases[] = {
        { "type 0", plain },
        { "wrapped in RIFF", riff },
        { "with a chunk of another kind", alienChunk },
        { "with a system exclusive message and running status", smf (1, 96, { withSysexAndRunningStatus }) },
        { "without an end of track", smf (1, 96, { { 0x00, 0x99, 36, 100 } }) },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        const auto r = import (blockOf (c.file));
        ASSERT_EQ ("", r.error.toStdString());
        EXPECT_EQ (bassDrum, activeCells (r));
    }
}

TEST (PatternMidiImport, RefusesBadFilesAndGivesNoPattern)
{
    const Bytes good = smf (1, 96, { oneNoteTrack });
    // Shows that the base file is accepted, so the refusals of the files made from it come from
    // the change made to each.
    ASSERT_EQ ("", import (blockOf (good)).error.toStdString());

    const auto withTrack = [] (const Bytes& body) { return smf (1, 96, { body }); };
    Bytes trailing = good;
    append (trailing, { 0, 0 });
    Bytes chunkTooLong = header (1, 1, 96);
    const auto longChunk = chunk ("MTrk", oneNoteTrack, 0xFFFFFFFFu);
    chunkTooLong.insert (chunkTooLong.end(), longChunk.begin(), longChunk.end());
    Bytes headerTooLong = { 'M', 'T', 'h', 'd', 0x7F, 0xFF, 0xFF, 0xFF, 0, 1, 0, 1, 0, 96 };
    // The good file's first 14 bytes are replaced by a header that claims a far longer body; its
    // track chunk follows as before.
    headerTooLong.insert (headerTooLong.end(), good.begin() + 14, good.end());
    Bytes twoTracksInType0 = smf (0, 96, { oneNoteTrack, oneNoteTrack });
    Bytes type3 = good;
    // The type field is at offsets 8 and 9, high byte first, so this changes its low byte.
    type3[9] = 3;

    // Past the size bound, although well formed.
    Bytes hugeText = { 0x00, 0xFF, 0x01, 0x82, 0x80, 0x80, 0x00 }; // 4 MiB of text
    hugeText.resize (hugeText.size() + (4u << 20), 'x');
    hugeText.insert (hugeText.end(), oneNoteTrack.begin(), oneNoteTrack.end());
    Bytes bigText = { 0x00, 0xFF, 0x01, 0x81, 0x80, 0x80, 0x00 }; // 2 MiB, within the bound
    bigText.resize (bigText.size() + (2u << 20), 'x');
    bigText.insert (bigText.end(), oneNoteTrack.begin(), oneNoteTrack.end());
    // A text half as long is accepted, so the larger file is refused for its size and not for
    // holding a long text.
    ASSERT_EQ ("", import (blockOf (withTrack (bigText))).error.toStdString());

    Bytes manyEvents = { 0x00, 0x99, 36, 100 };
    // Running status keeps an event at three bytes, so 262144 of them take about 786 KB. That is
    // well below the size accepted above, so the number of events is what gets this file refused.
    for (int i = 0; i < (1 << 18); ++i)
        append (manyEvents, { 0x01, 36, uint8_t (i % 2 == 0 ? 0 : 100) });
    Bytes manyAtOnce = { 0x00, 0x99, 36, 100 };
    // Fewer events than in the file above, but with delta times of 0 they all fall on one tick, a
    // separate reason to refuse.
    for (int i = 0; i < 100000; ++i)
        append (manyAtOnce, { 0x00, uint8_t (36 + i % 16), uint8_t (i % 2 == 0 ? 0 : 100) });

    struct Case
    {
        const char* name;
        Bytes file;
        const char* message;
    };
    // The message shows how far a file got: damaged structure, timing that does not count in
    // beats, or a readable file without a usable note. The 13-byte file lacks one byte of the
    // header, and a delta time may take at most four bytes. The top bit of the division marks
    // frame-based timing, which 0xE728 has set.
    const std::vector<Case> cases = {
        { "empty", {}, notMidi },
        { "13 bytes", Bytes (good.begin(), good.begin() + 13), notMidi },
        { "text", Bytes ({ 'N', 'o', 't', ' ', 'M', 'I', 'D', 'I', ' ', 'a', 't', ' ', 'a', 'l', 'l', '!' }), notMidi },
        { "bytes after the last chunk", trailing, notMidi },
        { "a chunk longer than the file", chunkTooLong, notMidi },
        { "a header longer than the file", headerTooLong, notMidi },
        { "type 0 with two tracks", twoTracksInType0, notMidi },
        { "type 3", type3, notMidi },
        { "a meta event longer than its track", withTrack ({ 0x00, 0xFF, 0x01, 0x8F, 0xFF, 0xFF, 0x7F, 'a', 'b', 0x00, 0x99, 36, 100 }), notMidi },
        { "a meta event without a length", withTrack ({ 0x00, 0x99, 36, 100, 0x00, 0xFF, 0x2F }), notMidi },
        { "a delta time of five bytes", withTrack ({ 0x81, 0x81, 0x81, 0x81, 0x01, 0x99, 36, 100 }), notMidi },
        { "a delta time without an event", withTrack ({ 0x00, 0x99, 36, 100, 0x00 }), notMidi },
        { "running status without a status", withTrack ({ 0x00, 36, 100, 0x00, 0x99, 36, 100 }), notMidi },
        { "a data byte with its top bit set", withTrack ({ 0x00, 0x99, 36, 0x90, 0x00, 0x99, 36, 100 }), notMidi },
        { "a note cut off by the end of its track", withTrack ({ 0x00, 0x99, 36, 100, 0x00, 0x99, 36 }), notMidi },
        { "an escape event", withTrack ({ 0x00, 0xF7, 0x01, 0x99, 0x00, 0x99, 36, 100 }), notMidi },
        { "more than 4 MiB", withTrack (hugeText), notMidi },
        { "a quarter of a million events", withTrack (manyEvents), notMidi },
        { "a hundred thousand events at one instant", withTrack (manyAtOnce), notMidi },
        { "frame-based timing", smf (1, 0xE728, { oneNoteTrack }), notBeats },
        { "a division of 0", smf (1, 0, { oneNoteTrack }), notBeats },
        { "no tracks", smf (1, 96, {}), noNotes },
        { "no notes", withTrack ({ 0x00, 0xFF, 0x2F, 0x00 }), noNotes },
        { "only notes that no lane plays", withTrack ({ 0x00, 0x99, 100, 90, 0x00, 0x99, 20, 90 }), noNotes },
        { "only note-ons of velocity 0", withTrack ({ 0x00, 0x99, 36, 0, 0x00, 0x99, 38, 0 }), noNotes },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        EXPECT_TRUE (refusedWith (import (blockOf (c.file)), c.message));
    }

    // Every truncation of a good file, including inside the header.
    const Bytes built = bytesOf (buildPatternMidi ([] {
        ExportPattern p = emptyPattern();
        p.lanes[0].steps[0] = p.lanes[0].steps[5] = 1;
        return p;
    }(), mapOf (false)));
    // No cut may pass as a shorter file. Even one that falls exactly between the two tracks leaves
    // fewer chunks than the header announces.
    for (std::size_t n = 0; n < built.size(); ++n)
    {
        SCOPED_TRACE (testing::Message() << "cut to " << n << " of " << built.size() << " bytes");
        ASSERT_TRUE (refusedWith (import (blockOf (Bytes (built.begin(), built.begin() + (std::ptrdiff_t) n))), notMidi));
    }
}

TEST (PatternMidiImport, DamagedFilesNeverCrashHangOrGiveAnInvalidPattern)
{
    std::vector<Bytes> seeds;
    for (const bool gm : { false, true })
    {
        ExportPattern p = emptyPattern();
        for (std::size_t l = 0; l < 16; ++l)
            for (std::size_t s = 0; s < 64; s += 1 + l % 5)
                p.lanes[l].steps[s] = uint8_t (1 + (s + l) % 2);
        p.lanes[3].length = 64;
        seeds.push_back (bytesOf (buildPatternMidi (p, mapOf (gm))));
    }
    // A type 1 file by hand with what the built ones lack: an exclusive message, running status
    // and a tempo event in the same track as notes.
    seeds.push_back (smf (1, 96, { oneNoteTrack, { 0x00, 0xF0, 0x03, 0x7E, 0x01, 0xF7, 0x00, 0xFF, 0x51, 0x03, 0x07, 0xA1, 0x20,
                                                   0x00, 0x99, 38, 120, 0x10, 42, 90, 0x00, 0xFF, 0x2F, 0x00 } }));

    std::mt19937 random (3104);
    // Gives 0 to n - 1. The test for 0 avoids a remainder by zero.
    const auto below = [&random] (std::size_t n) { return n == 0 ? 0 : (std::size_t) (random() % n); };
    int accepted = 0;
    for (int iteration = 0; iteration < 6000; ++iteration)
    {
        Bytes b = seeds[below (seeds.size())];
        const int damages = 1 + (int) below (4);
        // A cut can leave nothing, and the damages below index into the bytes, so the loop ends
        // once the file is empty.
        for (int d = 0; d < damages && ! b.empty(); ++d)
        {
            switch (below (6))
            {
                case 0: b[below (b.size())] ^= uint8_t (1u << below (8)); break;
                case 1: b[below (b.size())] = uint8_t (random()); break;
                // The + 1 allows every length from empty to unchanged.
                case 2: b.resize (below (b.size() + 1)); break;
                case 3:
                {
                    // A run of 0xFF or 0x7F: the largest lengths and counts a field can declare.
                    const auto at = below (b.size());
                    for (std::size_t i = at; i < std::min (b.size(), at + 4); ++i)
                        b[i] = d % 2 == 0 ? 0xFF : 0x7F;
                    break;
                }
                case 4:
                {
                    const auto at = below (b.size());
                    // At most 64 bytes and no more than remain after the start, so the slice stays
                    // inside the file; it may also be empty.
                    const auto n = below (std::min<std::size_t> (64, b.size() - at) + 1);
                    // The slice is copied first because inserting a vector's own range into itself
                    // is not allowed: the insertion moves the elements it reads from.
                    const Bytes slice (b.begin() + (std::ptrdiff_t) at, b.begin() + (std::ptrdiff_t) (at + n));
                    b.insert (b.begin() + (std::ptrdiff_t) below (b.size() + 1), slice.begin(), slice.end());
                    break;
                }
                default:
                    b.insert (b.begin() + (std::ptrdiff_t) below (b.size() + 1), uint8_t (random()));
                    break;
            }
        }
        // One file in 50, so 120 of the 6000, is pure noise of up to 199 bytes instead of a
        // damaged seed.
        if (iteration % 50 == 0)
        {
            b.resize (below (200));
            for (auto& x : b)
                x = uint8_t (random());
        }

        const auto r = import (blockOf (b), iteration % 2 == 0);
        if (! r.error.isEmpty())
        {
            ASSERT_TRUE (r.error == notMidi || r.error == notBeats || r.error == noNotes) << r.error;
            // The text was just checked, so comparing it with itself leaves the second half of
            // refusedWith to do the work: no grids, length 16 and tempo 0.
            ASSERT_TRUE (refusedWith (r, r.error.toRawUTF8()));
            continue;
        }
        ++accepted;
        ASSERT_EQ (16u, r.steps.size());
        ASSERT_EQ (16u, r.velocities.size());
        ASSERT_TRUE (r.length == 16 || r.length == 32 || r.length == 48 || r.length == 64) << r.length;
        // The division behind the tempo must not let an infinite value through, and a value that
        // is not a number fails both conditions.
        ASSERT_TRUE (r.bpm >= 0.0 && std::isfinite (r.bpm));
        for (std::size_t l = 0; l < 16; ++l)
        {
            ASSERT_EQ (64u, r.steps[l].size());
            ASSERT_EQ (64u, r.velocities[l].size());
            for (std::size_t s = 0; s < 64; ++s)
            {
                ASSERT_LE (r.steps[l][s], 2);
                // No active step may lie past the loop, where it would be in the grid without
                // being part of the loop.
                ASSERT_TRUE (r.steps[l][s] == 0 || (int) s < r.length);
                // Off cells are checked as well, so a step switched on later has a velocity that
                // can be heard.
                ASSERT_GE (r.velocities[l][s], 1);
                ASSERT_LE (r.velocities[l][s], 127);
            }
        }
    }
    // The damage must leave some files readable, or the loop tests only the refusals.
    EXPECT_GT (accepted, 100);
}
