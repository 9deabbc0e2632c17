#pragma once

#include "editor/PageHost.h"

#include <juce_core/juce_core.h>

#include <vector>

class VornProcessor;

// The whole state of the system as the page takes it once, from "getState".
juce::var buildStateJson (PageHost& host);

// What the previous ticks sent, so that the next one carries only what changed and idle
// ticks can be thinned out. Every new editor starts from these initial values, so its first
// tick carries everything.
struct TickMemory
{
    explicit TickMemory (size_t parameterCount) : sentParameterValues (parameterCount, -1.0f) {}

    std::vector<float> sentParameterValues; // by parameter index; -1: not sent yet
    juce::Array<juce::var> lastPositions;
    double lastBpm = 0.0;
    bool lastPlaying = false;
    int lastFillState = 0;
    juce::uint32 lastChangeMs = 0;
    int idleTicks = 0;
    juce::var lastKit;
    juce::String lastKitText; // lastKit as one line, so each tick prints only the current kit
    int lastUpdateCounter = -1;
};

struct Tick
{
    juce::var payload;
    bool send = false;
};

// One "tick": the fast-moving values every time, parameters, kit and update only when they
// changed. Sent while something changes and for a second after, then every 15th.
Tick buildTick (VornProcessor& processor, TickMemory& memory, juce::uint32 nowMs);
