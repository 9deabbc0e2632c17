/*
 * Moves a level through timed segments, one control step per call. stepEnvelope turns a segment
 * into a step count and a recurrence, and advanceEnvelope applies it and loads the next segment
 * when the count runs out.
 */
#include "engine/SegmentEnvelope.h"

#include <cmath>

void stepEnvelope (SegmentEnvelope& env)
{
    if (env.segmentIndex >= env.segmentCount)
    {
        env.done = true;
        return;
    }

    const EnvelopeSegment& seg = env.segments[env.segmentIndex];
    const double steps = (double) seg.time * env.controlRate;
    // Guard the conversion: a huge or non-finite time would be undefined as an int.
    env.stepsLeft = (steps >= 1.0 && steps < 2147483647.0) ? (int32_t) steps
                                                          : (steps >= 2147483647.0 ? 2147483647 : 1);

    // A curve near 0 would make the divisor 1 - exp(curve) vanish, so it takes the straight line.
    if (env.stepsLeft == 1 || std::fabs ((double) seg.curve) < 0.001)
    {
        env.linear = true;
        env.increment = ((double) seg.target - env.current) / env.stepsLeft;
    }
    else
    {
        env.linear = false;
        // Scaled so that the range has shrunk by exp(curve) after the last step, which lands the
        // level on the target.
        env.expRange = ((double) seg.target - env.current) / (1.0 - std::exp ((double) seg.curve));
        env.expBase = env.expRange + env.current;
        env.increment = std::exp ((double) seg.curve / env.stepsLeft);
    }
}

void advanceEnvelope (SegmentEnvelope& env)
{
    if (env.done)
        return;

    if (env.linear)
    {
        env.current += env.increment;
    }
    else
    {
        env.expRange *= env.increment;
        env.current = env.expBase - env.expRange;
    }

    if (--env.stepsLeft <= 0)
    {
        ++env.segmentIndex;
        stepEnvelope (env);
    }
}
