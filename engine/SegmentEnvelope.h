#pragma once

#include <cstdint>

struct EnvelopeSegment
{
    float target; // level at the end of the segment
    float time;   // seconds
    float curve;  // about 0: straight line; negative: most of the change early
};

struct SegmentEnvelope
{
    EnvelopeSegment segments[4];
    int32_t segmentCount;
    int32_t segmentIndex;
    int32_t stepsLeft;
    double controlRate; // control steps per second
    double current;
    double increment;   // linear: added per step; exponential: factor on expRange
    double expBase;
    double expRange;    // current = expBase - expRange
    bool linear;
    bool done;
    float startLevel;
};

// Starts the segment at segmentIndex.
void stepEnvelope (SegmentEnvelope& env);

// One control step as the envelope's owner performs it.
void advanceEnvelope (SegmentEnvelope& env);
