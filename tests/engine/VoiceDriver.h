#pragma once

// Drives the voice models sample by sample as the render loop does, without pan, sends or
// effects: the metal bank steps exactly once per sample, and a voice runs only while its
// fade level is above 0 and its model is active.

#include "engine/Engine.h"
#include "engine/Voices.h"

#include <cmath>
#include <vector>

struct VoiceFrame
{
    float raw[16];    // the model's sample, 0 where the voice did not run
    float output[16]; // after the output stage
    bool ran[16];
};

inline bool voiceSounds (const EngineState& s, int voice)
{
    return s.voiceOut[voice].fadeLevel > 0.0f && voiceIsActive (s, voice);
}

inline VoiceFrame stepVoices (EngineState& s)
{
    VoiceFrame f {};
    const bool bankHeard = voiceSounds (s, 13) || voiceSounds (s, 14) || voiceSounds (s, 15);
    double metal = 0.0;
    if (bankHeard)
        metal = metalRender (s.metalBank);
    else
        metalAdvance (s.metalBank);

    for (int v = 0; v < 16; ++v)
    {
        if (! voiceSounds (s, v))
            continue;
        f.ran[v] = true;
        f.raw[v] = voiceRenderSample (s, v, v >= 13 ? metal : 0.0);
        f.output[v] = engineVoiceOutput (s, v, f.raw[v]);
    }
    return f;
}

struct VoiceRun
{
    std::vector<float> raw;    // the model's samples while it ran
    std::vector<float> output; // the same after the output stage
    long idleAfter = -1;       // samples rendered when the model went idle, -1 if it did not
};

// Renders up to maxSamples of one voice (all voices step; only this one is recorded).
inline VoiceRun runVoice (EngineState& s, int voice, long maxSamples)
{
    VoiceRun run;
    for (long n = 0; n < maxSamples; ++n)
    {
        const VoiceFrame f = stepVoices (s);
        if (! f.ran[voice])
            break;
        run.raw.push_back (f.raw[voice]);
        run.output.push_back (f.output[voice]);
        if (! voiceIsActive (s, voice))
        {
            run.idleAfter = n + 1;
            break;
        }
    }
    return run;
}

inline std::vector<float> renderVoice (EngineState& s, int voice, long samples)
{
    std::vector<float> out;
    for (long n = 0; n < samples; ++n)
        out.push_back (stepVoices (s).output[voice]);
    return out;
}

// Frequency from the rising zero crossings of x[from, to), interpolated between samples.
inline double zeroCrossingFrequency (const std::vector<float>& x, size_t from, size_t to, double sampleRate)
{
    double first = -1.0, last = -1.0;
    int crossings = 0;
    for (size_t n = from + 1; n < to && n < x.size(); ++n)
    {
        if (x[n - 1] < 0.0f && x[n] >= 0.0f)
        {
            const double t = (double) (n - 1) + (double) x[n - 1] / ((double) x[n - 1] - (double) x[n]);
            if (first < 0.0)
                first = t;
            last = t;
            ++crossings;
        }
    }
    if (crossings < 2)
        return 0.0;
    return (crossings - 1) * sampleRate / (last - first);
}

// Magnitude of x[from, from + length) at one frequency, Hann-windowed.
inline double dftMagnitude (const std::vector<float>& x, size_t from, size_t length, double frequency,
                            double sampleRate)
{
    double re = 0.0, im = 0.0;
    for (size_t n = 0; n < length; ++n)
    {
        const double w = 0.5 - 0.5 * std::cos (2.0 * M_PI * (double) n / (double) (length - 1));
        const double phase = 2.0 * M_PI * frequency * (double) n / sampleRate;
        re += w * x[from + n] * std::cos (phase);
        im -= w * x[from + n] * std::sin (phase);
    }
    return std::sqrt (re * re + im * im) / (double) length;
}

inline double rms (const std::vector<float>& x, size_t from, size_t to)
{
    double sum = 0.0;
    for (size_t n = from; n < to; ++n)
        sum += (double) x[n] * x[n];
    return to > from ? std::sqrt (sum / (double) (to - from)) : 0.0;
}
