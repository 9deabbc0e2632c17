#pragma once

#include "editor/PageHost.h"

#include <juce_audio_processors/juce_audio_processors.h>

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
    std::vector<juce::RangedAudioParameter*> parameters; // the list, looked up on the first tick
    juce::Array<juce::var> lastPositions;
    double lastBpm = 0.0;
    bool lastPlaying = false;
    int lastFillState = 0;
    juce::uint32 lastChangeMs = 0;
    int idleTicks = 0;
    juce::String lastKit; // as one line, so each tick prints only the current kit; empty: none sent
    int lastUpdateCounter = -1;
    int lastFillPosition = -1;
    int ticksSinceSent = 0;
    double heldPeak = 0.0; // the loudest peak of the ticks held back since the last one sent
};

struct Tick
{
    juce::var payload;
    bool send = false;
};

// One "tick": the fast-moving values every time, parameters, kit and update only when they
// changed. Sent while something changes and for a second after, then every 15th. Of the ticks
// sent at full rate, those that bring the page nothing new but the level (a sequencer running
// on between two steps, a sound dying away) go at an eighth of the rate, carrying the loudest
// peak of those held back: each costs the web view as much as one that moves a step. An eighth
// is 7.5 a second, so sixteenths at 120 BPM or faster need none between their steps.
constexpr int levelTickInterval = 8;

// A call may stand for several ticks, when the editor's timer runs slower than the tick rate
// because nothing changes: the throttle then counts that many.
Tick buildTick (VornProcessor& processor, TickMemory& memory, juce::uint32 nowMs, int ticksPerCall = 1);

// The second after the last change has passed: the page is following nothing but idle ticks.
bool isIdle (const TickMemory& memory, juce::uint32 nowMs);
