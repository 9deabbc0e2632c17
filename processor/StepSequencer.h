#pragma once

#include "processor/Pattern.h"

#include <array>
#include <atomic>
#include <cstdint>
#include <mutex>

// The clock's lanes: the sixteen pattern lanes and the fill lane, which counts sixteenths.
constexpr int clockLaneCount = patternLaneCount + 1;
constexpr int fillLaneIndex = patternLaneCount;
constexpr int32_t fillLaneRate = 3; // sixteenths, swung like any binary lane
constexpr int32_t fillLaneLength = patternFillSteps;

// What a fired step calls. The processor implements it; the seam keeps the sequencer free of
// JUCE, and lets tests record the steps instead.
struct StepTrigger
{
    virtual ~StepTrigger() = default;
    // offset: sample offset in the host block, or negative for no MIDI output.
    virtual void triggerVoice (int voice, int velocity, float gain, int offset) = 0;
};

// One segment of a block: who sounds the steps, and the segment's start in the block.
struct TriggerContext
{
    StepTrigger* processor = nullptr;
    int32_t offset = 0;
};

// One lane as the page sends it; the caller guarantees lane 0..15.
struct LaneEdit
{
    int32_t lane = 0;
    uint64_t steps = 0;
    uint64_t accents = 0;
    int32_t length = defaultLaneLength;
    int32_t rate = defaultLaneRate;
    bool hasVelocities = false;
    std::array<uint8_t, patternStepCount> velocities = detail::filled<uint8_t, patternStepCount> (defaultStepVelocity);
    bool hasFills = false;
    uint16_t fill = 0;
    uint16_t fillAccent = 0;
    bool hasFillVelocities = false;
    std::array<uint8_t, patternFillSteps> fillVelocities = detail::filled<uint8_t, patternFillSteps> (defaultStepVelocity);
};

// The pattern store and the sequencer clock. Writers (message thread, host state restore,
// a render clone's thread) serialise on `mutex`; the audio thread never locks and takes its
// copy of the pattern through the `version` sequence counter instead.
class StepSequencer
{
public:
    StepSequencer();
    StepSequencer (const StepSequencer&) = delete;
    StepSequencer& operator= (const StepSequencer&) = delete;

    // Edits: each one changes the edit pattern, sanitises it and publishes it, under `mutex`.
    void start();
    void stop();
    void setPattern (Pattern pattern);
    void replacePatternKeepingTransport (Pattern pattern);
    void setBpmAndEnable (double bpm);
    void requestFill();
    void setLane (const LaneEdit& edit);
    void setSolos (uint16_t mask);
    void setBpm (double bpm);
    void setSwing (double swing);
    void setAccentAmount (double amount);
    void setEnabled (bool enabled);

    // A copy of the edit pattern, taken under `mutex`; any thread but the audio thread.
    Pattern getEditPattern() const;

    // Sequence-counter writer; the caller holds `mutex`, so there is one writer at a time.
    void publishPattern();

    // Audio thread: refreshes `audioPattern` from the published fields, or keeps the previous
    // copy when a publication is in progress or overlapped the read. Never waits or retries.
    void readPublishedPattern();

    // Audio thread, once per block before any segment: takes this block's pattern, tempo and
    // transport, and places, restarts or continues every lane. hostBpm is 0 and ppqPosition
    // NaN when the host gives none.
    void syncToTransport (double sampleRate, double hostBpm, bool hasHostPosition, bool hostIsPlaying,
                          double ppqPosition);

    // Audio thread, at the start of every segment: fires every lane that is due.
    void advanceSteps (TriggerContext context);

    // Audio thread or constructor: restarts all clock lanes and cancels any fill.
    void resetClocks();

    mutable std::mutex mutex;
    Pattern editPattern;  // only under mutex
    Pattern audioPattern; // audio thread only
    uint64_t copiedVersion = 1; // audio thread only: the version audioPattern was copied at; odd for none

    std::array<std::atomic<uint64_t>, patternLaneCount> publishedSteps {};
    std::array<std::atomic<uint64_t>, patternLaneCount> publishedAccents {};
    std::array<std::atomic<uint64_t>, patternLaneCount> publishedFills {}; // fill | fillAccent << 16
    std::array<std::array<std::atomic<uint64_t>, 2>, patternLaneCount> publishedFillVelocities {};
    std::atomic<int32_t> publishedFillRequests { 0 };
    std::atomic<int32_t> fillState { 0 }; // 0 none, 1 pending, 2 playing
    int32_t autoFillBars = 0;
    int64_t hostFillPresses = 0;
    int64_t fillRequestsSeen = 0;
    int64_t fillStart = -1;
    int64_t fillEnd = -1;
    std::array<std::array<std::atomic<uint64_t>, 8>, patternLaneCount> publishedVelocities {};
    std::atomic<uint64_t> version { 0 }; // odd while a publication is in progress
    std::atomic<uint64_t> publishedGeneration { 0 };
    std::array<std::atomic<int32_t>, patternLaneCount> publishedLengths {};
    std::array<std::atomic<int32_t>, patternLaneCount> publishedRates {};
    std::array<std::atomic<int32_t>, patternLaneCount> currentStep {}; // -1 once the constructor ran
    std::atomic<int32_t> fillStep { -1 };
    std::atomic<double> publishedBpm { defaultPatternBpm };
    std::atomic<double> publishedSwing { straightSwing };
    std::atomic<double> publishedAccentAmount { defaultAccentAmount };
    std::atomic<int32_t> publishedMutes { 0 };
    std::atomic<int32_t> publishedSolos { 0 };
    std::atomic<bool> publishedPlaying { false };
    std::atomic<bool> publishedEnabled { true };
    uint64_t lastGeneration = 0;
    bool lastRunning = false;
    bool lastHostSynced = false;
    bool running = false;
    std::atomic<bool> hostSynced { false };
    std::atomic<bool> runningPublished { false };
    std::array<int32_t, clockLaneCount> lanePosition {};
    std::array<int64_t, clockLaneCount> stepCounter {};
    std::array<double, clockLaneCount> samplesToNext {};
    std::array<double, clockLaneCount> samplesPerStep {};
    double effectiveBpm = defaultPatternBpm;

private:
    template <typename Change>
    void edit (Change&& change);

    bool inScheduledFill (int64_t sixteenth) const;
    bool inAutomaticFillBar (int64_t sixteenth) const;
    bool inFill (int64_t sixteenth) const { return inScheduledFill (sixteenth) || inAutomaticFillBar (sixteenth); }
    void handleFillRequest();
    std::atomic<int32_t>& publishedStepOf (int lane);
};
