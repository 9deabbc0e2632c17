/*
 * Supplies the default pattern and forces any other one into range in place, so that its users can
 * rely on lengths, rates, velocities and masks. Nothing is rejected: finite values move to the
 * nearest limit, non-finite ones take a default and stray accent bits are dropped.
 */
#include "processor/Pattern.h"

#include <algorithm>
#include <cmath>

namespace
{
constexpr double maxSwing = 0.75; // every second step delayed by half a step

uint8_t clampVelocity (uint8_t v)
{
    return v == 0 ? uint8_t (1) : std::min (v, uint8_t (127));
}

// Checked first because clamping cannot repair NaN.
double clampOrDefault (double value, double lo, double hi, double fallback)
{
    return std::isfinite (value) ? std::clamp (value, lo, hi) : fallback;
}
} // namespace

Pattern makeDefaultPattern()
{
    return Pattern {};
}

void sanitisePattern (Pattern& p)
{
    for (int lane = 0; lane < patternLaneCount; ++lane)
    {
        p.length[lane] = std::clamp (p.length[lane], int32_t (1), int32_t (patternStepCount));
        p.rate[lane] = std::clamp (p.rate[lane], int32_t (0), int32_t (patternRateCount - 1));
        // Steps 0101 with accents 0110 in binary leave 0100, so an accent never outlives its step.
        p.accents[lane] &= p.steps[lane];
        p.fillAccent[lane] &= p.fill[lane];
        for (auto& v : p.velocity[lane])
            v = clampVelocity (v);
        for (auto& v : p.fillVelocity[lane])
            v = clampVelocity (v);
    }

    p.bpm = clampOrDefault (p.bpm, minPatternBpm, maxPatternBpm, defaultPatternBpm);
    p.swing = clampOrDefault (p.swing, straightSwing, maxSwing, straightSwing);
    p.accentAmount = clampOrDefault (p.accentAmount, 0.0, 1.0, defaultAccentAmount);
}
