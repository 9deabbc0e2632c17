#include "engine/Delay.h"

#include "engine/SendEffect.h"

#include <cmath>
#include <cstring>

// The thirds are the nearest floats.
const float delayDivisions[delayTimeOptionCount] = {
    0.125f, 1.0f / 6.0f, 0.25f, 1.0f / 3.0f, 0.375f, 0.5f, 2.0f / 3.0f,  0.75f,
    1.0f,   4.0f / 3.0f, 1.5f,  2.0f,        3.0f,   1.0f / 24.0f, 0.0625f, 1.0f / 12.0f,
};

namespace
{
constexpr float glideRate = 0.0008f;    // a glide time constant of 1250 samples
constexpr float feedbackFloor = 1e-20f; // below this the feedback low-pass settles to 0

int32_t advance (int32_t index)
{
    return ++index >= delayRingLength ? 0 : index;
}

void glide (DelayLine& d, float sampleRate)
{
    d.smoothedDelay = d.smoothedDelay + (delayTargetSamples (d, sampleRate) - d.smoothedDelay) * glideRate;
}

// Only what is fed back is filtered, not the echo itself.
float feedbackLowPass (float state, float target, float k)
{
    state = state + (target - state) * k;
    return std::fabs (state) < feedbackFloor ? 0.0f : state;
}

float toneCoefficient (const DelayLine& d)
{
    return 0.6f * d.tone + 0.06f;
}
} // namespace

float delayTargetSamples (const DelayLine& d, float sampleRate)
{
    const float target = d.timeMs * 0.001f * sampleRate;
    return target < 1.0f ? 1.0f : target;
}

void delayInit (DelayLine& d, float sampleRate)
{
    setHighPassCoeffs (d.inputHighPass, d.highPassFreq, sendHighPassK, sampleRate);
    d.inputHighPass.w1 = 0.0;
    d.inputHighPass.w2 = 0.0;
    d.writeIndex = 0;
    d.feedbackState = 0.0f;
    std::memset (d.ring, 0, sizeof d.ring);
    d.silent = 1;
    d.silentSamples = 0;
}

float delayReadFractional (const DelayLine& d, int32_t w, float delay)
{
    float p = (float) w - delay;
    while (p < 0.0f)
        p += (float) delayRingLength;
    const int32_t i = (int32_t) p;
    const int32_t i0 = i >= delayRingLength ? i - delayRingLength : i; // p may round up to the length
    const int32_t i1 = i0 + 1 == delayRingLength ? 0 : i0 + 1;
    return d.ring[i0] + (d.ring[i1] - d.ring[i0]) * (p - (float) i);
}

bool delayResting (const DelayLine& d)
{
    return d.silent != 0 && d.inputHighPass.w1 == 0.0 && d.inputHighPass.w2 == 0.0;
}

void delaySkip (DelayLine& d, int32_t count, float sampleRate)
{
    for (int32_t n = 0; n < count; ++n)
        glide (d, sampleRate);
    d.writeIndex = (int32_t) (((int64_t) d.writeIndex + count) % delayRingLength);
}

float delayProcess (DelayLine& d, float x, float sampleRate)
{
    const float hp = sendHighPassStep (d.inputHighPass, x);
    glide (d, sampleRate);

    if (d.silent != 0)
    {
        if (hp == 0.0f)
        {
            d.writeIndex = advance (d.writeIndex);
            return 0.0f;
        }
        d.silent = 0;
        d.silentSamples = 0;
    }

    const float y = delayReadFractional (d, d.writeIndex, d.smoothedDelay);
    d.feedbackState = feedbackLowPass (d.feedbackState, y * d.feedback, toneCoefficient (d));
    const float written = quantiseForLine (d.feedbackState + hp);
    d.ring[d.writeIndex] = written;
    d.writeIndex = advance (d.writeIndex);

    // A full ring of zeros written means the line is empty.
    if (hp == 0.0f && written == 0.0f && d.feedbackState == 0.0f)
    {
        if (++d.silentSamples >= delayRingLength)
            d.silent = 1;
    }
    else
    {
        d.silentSamples = 0;
    }

    return y * d.level;
}

float pingPongProcess (DelayLine& left, DelayLine& right, float x, float sampleRate, float* rightOutput)
{
    const float hp = sendHighPassStep (left.inputHighPass, x);
    glide (left, sampleRate);

    const int32_t w = left.writeIndex;
    const float yl = delayReadFractional (left, w, left.smoothedDelay);
    const float yr = delayReadFractional (right, w, left.smoothedDelay);

    const float k = toneCoefficient (left);
    left.feedbackState = feedbackLowPass (left.feedbackState, yl * left.feedback, k);
    right.feedbackState = feedbackLowPass (right.feedbackState, yr * left.feedback, k);

    // The input enters the left line only; each echo crosses to the other line.
    left.ring[w] = quantiseForLine (right.feedbackState + hp);
    right.ring[w] = quantiseForLine (left.feedbackState);
    left.writeIndex = advance (w);

    // Ping-pong has no silent mode; the mono line starts counting afresh when it takes over.
    left.silent = 0;
    left.silentSamples = 0;

    *rightOutput = yr * left.level;
    return yl * left.level;
}
