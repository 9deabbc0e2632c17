#pragma once

#include <juce_core/juce_core.h>

#include <cmath>
#include <limits>

// The page's values converted as juce::var converts them (a fraction is truncated, a text is
// read as an integer, a missing value gives 0), except that a number outside the target's
// range saturates: the page's numbers are whatever JavaScript sent, and a plain cast of an
// out-of-range double is undefined behaviour.
inline juce::int64 pageInt64 (const juce::var& value)
{
    if (! value.isDouble())
        return (juce::int64) value;

    const double d = value;
    if (std::isnan (d))
        return 0;
    // 2^63 is exactly representable; anything at or beyond it saturates.
    constexpr double limit = 9223372036854775808.0;
    if (d >= limit)
        return std::numeric_limits<juce::int64>::max();
    if (d <= -limit)
        return std::numeric_limits<juce::int64>::min();
    return (juce::int64) d;
}

inline int pageInt (const juce::var& value)
{
    return (int) juce::jlimit<juce::int64> (std::numeric_limits<int>::min(), std::numeric_limits<int>::max(), pageInt64 (value));
}

// The page's JSON as it is stored and sent: one line, at most 15 decimal places.
inline juce::String oneLineJson (const juce::var& value)
{
    return juce::JSON::toString (value, true, 15);
}
