#pragma once

#include <array>
#include <cstdint>

constexpr int patternLaneCount = 16;  // one lane per voice, in voice order
constexpr int patternStepCount = 64;  // steps a lane can hold
constexpr int patternFillSteps = 16;  // a fill row covers one bar of sixteenths
constexpr int patternRateCount = 6;

constexpr int32_t defaultLaneLength = 16;
constexpr int32_t defaultLaneRate = 3; // sixteenths
constexpr uint8_t defaultStepVelocity = 110;
constexpr double defaultPatternBpm = 120.0;
constexpr double minPatternBpm = 30.0;
constexpr double maxPatternBpm = 300.0;
constexpr double defaultAccentAmount = 0.5;
constexpr double straightSwing = 0.5;

// Quarter notes per step, by rate index: quarter, eighth, eighth triplet, sixteenth,
// sixteenth triplet, thirty-second. Only the binary rates 1, 3 and 5 swing.
inline constexpr double stepRateBeats[patternRateCount] = { 1.0, 1.0 / 2.0, 1.0 / 3.0, 1.0 / 4.0, 1.0 / 6.0, 1.0 / 8.0 };

// Whether a lane at this rate index swings: the binary subdivisions (eighths, sixteenths,
// thirty-seconds) do; quarters and triplets always play straight.
constexpr bool rateSwings (int32_t rate)
{
    return rate == 1 || rate == 3 || rate == 5;
}

namespace detail
{
template <typename T, std::size_t N>
constexpr std::array<T, N> filled (T value)
{
    std::array<T, N> a {};
    for (std::size_t i = 0; i < N; ++i)
        a[i] = value;
    return a;
}

template <std::size_t Rows, std::size_t N>
constexpr std::array<std::array<uint8_t, N>, Rows> filledRows (uint8_t value)
{
    return filled<std::array<uint8_t, N>, Rows> (filled<uint8_t, N> (value));
}
} // namespace detail

// The sequencer's whole pattern, a plain value that is always copied whole. A
// default-constructed record is already the default pattern, so it is valid as it stands.
struct Pattern
{
    std::array<uint64_t, patternLaneCount> steps {};   // bit s = step s is on
    std::array<uint64_t, patternLaneCount> accents {}; // subset of steps
    std::array<int32_t, patternLaneCount> length = detail::filled<int32_t, patternLaneCount> (defaultLaneLength);
    std::array<int32_t, patternLaneCount> rate = detail::filled<int32_t, patternLaneCount> (defaultLaneRate);
    std::array<std::array<uint8_t, patternStepCount>, patternLaneCount> velocity =
        detail::filledRows<patternLaneCount, patternStepCount> (defaultStepVelocity);
    std::array<uint16_t, patternLaneCount> fill {};       // bit k = sixteenth k of a fill bar
    std::array<uint16_t, patternLaneCount> fillAccent {}; // subset of fill
    std::array<std::array<uint8_t, patternFillSteps>, patternLaneCount> fillVelocity =
        detail::filledRows<patternLaneCount, patternFillSteps> (defaultStepVelocity);
    int32_t fillRequests = 0; // only grows; the clock consumes the difference
    int32_t fillEvery = 0;    // bars; carried for the state format only, never published
    uint16_t mutes = 0;       // carried for the state format only
    uint16_t solos = 0;
    double bpm = defaultPatternBpm;
    double accentAmount = defaultAccentAmount;
    double swing = straightSwing;
    bool playing = false;
    bool enabled = true;
    uint64_t transportGeneration = 0; // counts transport transitions
};

Pattern makeDefaultPattern();

// Brings every field into its valid range: lengths 1..64, rates 0..5, velocities 1..127,
// accent masks within their step masks, tempo, swing and accent amount clamped (non-finite
// values take their defaults). Counters and switches are left alone.
void sanitisePattern (Pattern& pattern);
