#pragma once

#include "processor/ExportPattern.h"

#include <juce_audio_basics/juce_audio_basics.h>

#include <cstdint>
#include <functional>
#include <vector>

// A MIDI file read into a pattern, handed back for the caller to apply (or not).
struct MidiImportResult
{
    std::vector<std::vector<uint8_t>> steps;      // per lane, maximum-steps cells: 0 off, 1 on, 2 accented
    std::vector<std::vector<uint8_t>> velocities; // same shape, 1..127
    int length = 16;                              // pattern length in steps
    double bpm = 0.0;                             // the file's tempo, 0 when it states none
    juce::String error;                           // empty on success; then the grids are empty
};

// Lane index to MIDI note; a value outside 0..127 leaves the lane out.
using LaneToNote = std::function<int (int lane)>;
// MIDI note and note map (true: General MIDI, false: chromatic) to lane, negative for none.
using NoteToLane = std::function<int (int note, bool gm)>;

// The pattern as a type 1 Standard MIDI File at 96 ticks per quarter note: one to sixteen 4/4
// bars, one short note per active step on channel 10, accents louder, odd steps swung.
juce::MemoryBlock buildPatternMidi (const ExportPattern& pattern, const LaneToNote& laneToNote);

// Reads any beat-timed Standard MIDI File and quantises its notes to sixteenths on the lanes,
// under whichever note map explains more of its notes (the current one on a tie). The bytes are
// outside input: anything malformed, oversized or frame-timed is refused with a message.
MidiImportResult importMidiPattern (const juce::MemoryBlock& fileBytes, int numLanes, int maxSteps, bool currentGm,
                                    const NoteToLane& noteToLane);
