#pragma once

#include <cstdint>
#include <vector>

// One lane of the pattern as MIDI export, import and loop rendering read it.
struct ExportLane
{
    std::vector<uint8_t> steps;      // 64 entries: 0 off, 1 on, 2 on and accented
    std::vector<uint8_t> velocities; // 64 entries, 1..127
    int32_t length = 16;
    double stepBeats = 0.25;         // quarter notes per step
    bool swung = false;
};

// A snapshot of the pattern that needs nothing else from the sequencer.
struct ExportPattern
{
    std::vector<ExportLane> lanes; // 16, lane order
    double bpm = 120.0;            // the host's when known
    double swing = 0.5;
    int32_t maxSteps = 64;
};
