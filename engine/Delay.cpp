/*
 * Provides an echo on a ring buffer, as a mono line or as a ping-pong pair. For each sample the
 * input is high-passed, the delay time glides toward its target, the echo is read between two
 * cells, and the filtered feedback plus the input is written at the write index. The mono line can
 * fall silent and then be skipped cheaply. Ping-pong takes its settings, glide and write index
 * from the left line and uses the right one for its ring and feedback state.
 */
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

// The same step as in the render loops, so a skipped stretch leaves the delay time where rendering
// would have.
void glide (DelayLine& d, float sampleRate)
{
    d.smoothedDelay = d.smoothedDelay + (delayTargetSamples (d, sampleRate) - d.smoothedDelay) * glideRate;
}

// Only what is fed back is filtered, not the echo itself.
float feedbackLowPass (float state, float target, float k)
{
    state = state + (target - state) * k;
    // The exact 0 matters: delayRender counts a sample as silent only when feedbackState equals 0,
    // and a bare exponential decay would take far longer to get there.
    return std::fabs (state) < feedbackFloor ? 0.0f : state;
}

float toneCoefficient (const DelayLine& d)
{
    return 0.6f * d.tone + 0.06f;
}
} // namespace

// 500 ms at 48 kHz gives 24000 samples. The minimum is 1 because the loops read before they write:
// at delay 0 the cell at the write index still holds the oldest sample, not the newest.
float delayTargetSamples (const DelayLine& d, float sampleRate)
{
    const float target = d.timeMs * 0.001f * sampleRate;
    return target < 1.0f ? 1.0f : target;
}

// highPassFreq must be set beforehand, as the filter is computed from it. The cleared ring is what
// allows the line to start out silent.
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

// With w = 10 and a delay of 2.25, p is 7.75, so the result lies three quarters of the way from
// ring[7] to ring[8].
float delayReadFractional (const DelayLine& d, int32_t w, float delay)
{
    float p = (float) w - delay;
    while (p < 0.0f)
        p += (float) delayRingLength;
    const int32_t i = (int32_t) p;
    const int32_t i0 = i >= delayRingLength ? i - delayRingLength : i; // p may round up to the length
    const int32_t i1 = i0 + 1 == delayRingLength ? 0 : i0 + 1;
    // The fraction is taken against i, not i0, so when p has rounded up to the length it is 0 and
    // the result is exactly ring[0].
    return d.ring[i0] + (d.ring[i1] - d.ring[i0]) * (p - (float) i);
}

// The high-pass memory has to be exactly 0 too, or it could still put sound into the empty ring.
// For a resting line with zero input, delaySkip can replace delayRender.
bool delayResting (const DelayLine& d)
{
    return d.silent != 0 && d.inputHighPass.w1 == 0.0 && d.inputHighPass.w2 == 0.0;
}

void delaySkip (DelayLine& d, int32_t count, float sampleRate)
{
    for (int32_t n = 0; n < count; ++n)
        glide (d, sampleRate);
    // The sum is taken in 64 bits so that a large count cannot overflow it before the wrap.
    d.writeIndex = (int32_t) (((int64_t) d.writeIndex + count) % delayRingLength);
}

// Each in[n] is read before out[n] is written, so both may be the same buffer.
void delayRender (DelayLine& d, const float* in, float* out, int32_t count, float sampleRate)
{
    // The line's state lives in registers through the call; the time it glides toward is
    // the same for the whole call.
    const float target = delayTargetSamples (d, sampleRate);
    const float k = toneCoefficient (d);
    float smoothed = d.smoothedDelay, feedbackState = d.feedbackState;
    int32_t w = d.writeIndex, silent = d.silent, silentSamples = d.silentSamples;

    for (int32_t n = 0; n < count; ++n)
    {
        const float hp = sendHighPassStep (d.inputHighPass, in[n]);
        smoothed = smoothed + (target - smoothed) * glideRate;

        if (silent != 0)
        {
            // The ring holds zeros here, so nothing needs reading or writing; the index and the
            // glide still move to keep time. The first non-zero filtered sample wakes the line.
            if (hp == 0.0f)
            {
                w = advance (w);
                out[n] = 0.0f;
                continue;
            }
            silent = 0;
            silentSamples = 0;
        }

        const float y = delayReadFractional (d, w, smoothed);
        feedbackState = feedbackLowPass (feedbackState, y * d.feedback, k);
        const float written = quantiseForLine (feedbackState + hp);
        d.ring[w] = written;
        w = advance (w);

        // A full ring of zeros written means the line is empty.
        if (hp == 0.0f && written == 0.0f && feedbackState == 0.0f)
        {
            if (++silentSamples >= delayRingLength)
                silent = 1;
        }
        else
        {
            silentSamples = 0;
        }

        // Level scales the output alone; the ring holds the unscaled signal, so changing it does
        // not alter later repeats.
        out[n] = y * d.level;
    }

    d.smoothedDelay = smoothed;
    d.feedbackState = feedbackState;
    d.writeIndex = w;
    d.silent = silent;
    d.silentSamples = silentSamples;
}

// A block of one: the state is loaded and stored on each call, so sample-wise and block calls can
// be mixed.
float delayProcess (DelayLine& d, float x, float sampleRate)
{
    float y;
    delayRender (d, &x, &y, 1, sampleRate);
    return y;
}

void pingPongRender (DelayLine& left, DelayLine& right, const float* in, float* outLeft, float* outRight, int32_t count,
                     float sampleRate)
{
    const float target = delayTargetSamples (left, sampleRate);
    const float k = toneCoefficient (left);
    const float feedback = left.feedback, level = left.level;
    float smoothed = left.smoothedDelay, leftState = left.feedbackState, rightState = right.feedbackState;
    int32_t w = left.writeIndex;

    for (int32_t n = 0; n < count; ++n)
    {
        const float hp = sendHighPassStep (left.inputHighPass, in[n]);
        smoothed = smoothed + (target - smoothed) * glideRate;

        // Both lines are read before either is written, and at the same index and delay, which
        // keeps the sides in step.
        const float yl = delayReadFractional (left, w, smoothed);
        const float yr = delayReadFractional (right, w, smoothed);
        leftState = feedbackLowPass (leftState, yl * feedback, k);
        rightState = feedbackLowPass (rightState, yr * feedback, k);

        // The input enters the left line only; each echo crosses to the other line.
        left.ring[w] = quantiseForLine (rightState + hp);
        right.ring[w] = quantiseForLine (leftState);
        w = advance (w);

        outRight[n] = yr * level;
        outLeft[n] = yl * level;
    }

    left.smoothedDelay = smoothed;
    left.feedbackState = leftState;
    right.feedbackState = rightState;
    left.writeIndex = w;
    // Ping-pong has no silent mode; the mono line starts counting afresh when it takes over.
    if (count > 0)
    {
        left.silent = 0;
        left.silentSamples = 0;
    }
}

// rightOutput is always written, so it must point to a valid float; the left output is the return
// value.
float pingPongProcess (DelayLine& left, DelayLine& right, float x, float sampleRate, float* rightOutput)
{
    float y;
    pingPongRender (left, right, &x, &y, rightOutput, 1, sampleRate);
    return y;
}
