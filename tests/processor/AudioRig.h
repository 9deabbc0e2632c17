#pragma once

#include "engine/Engine.h"
#include "processor/KitValues.h"
#include "processor/VornProcessor.h"

#include <juce_audio_processors/juce_audio_processors.h>

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <functional>
#include <memory>
#include <type_traits>
#include <vector>

// A MIDI message at an absolute sample position of a run.
struct TimedMessage
{
    int64_t at;
    juce::MidiMessage message;
};

inline TimedMessage noteAt (int64_t at, int note, int velocity = 100, int channel = 1)
{
    return { at, juce::MidiMessage::noteOn (channel, note, (juce::uint8) velocity) };
}

inline TimedMessage allSoundOffAt (int64_t at, int channel = 1)
{
    return { at, juce::MidiMessage::allSoundOff (channel) };
}

// One event of the processor's MIDI output.
struct SentMidi
{
    int64_t at; // absolute sample position
    int status, note, velocity;

    bool operator== (const SentMidi& o) const
    {
        return at == o.at && status == o.status && note == o.note && velocity == o.velocity;
    }
};

inline std::ostream& operator<< (std::ostream& os, const SentMidi& m)
{
    return os << "{at " << m.at << ", status 0x" << std::hex << m.status << std::dec << ", note " << m.note
              << ", velocity " << m.velocity << "}";
}

// A directly made processor played the way a host plays it, block by block, recording every
// output bus and the MIDI output. Buffers are set up outside processBlock, so that a test can
// count what processBlock alone allocates.
class AudioRig
{
public:
    static constexpr int busCount = 17;

    // auxMask: the per-voice buses to enable; the main output is stereo unless monoMain.
    explicit AudioRig (double rate = 44100.0, int auxMask = 0, bool monoMain = false, int preparedBlock = 512)
        : sampleRate (rate)
    {
        setLayout (auxMask, monoMain);
        processor.prepareToPlay (rate, preparedBlock);
        midi.ensureSize (4096); // as hosts do, so the MIDI output never needs to grow it
    }

    void setLayout (int auxMask, bool monoMain = false)
    {
        juce::AudioProcessor::BusesLayout layout;
        layout.outputBuses.add (monoMain ? juce::AudioChannelSet::mono() : juce::AudioChannelSet::stereo());
        for (int v = 0; v < numVoices; ++v)
            layout.outputBuses.add (((auxMask >> v) & 1) != 0 ? juce::AudioChannelSet::stereo()
                                                               : juce::AudioChannelSet::disabled());
        EXPECT_TRUE (processor.setBusesLayout (layout));
    }

    // Sets a parameter in its own units, as the host would.
    void set (const juce::String& id, float value)
    {
        auto* p = findRangedParameter (processor, id);
        ASSERT_NE (nullptr, p) << id;
        p->setValueNotifyingHost (p->convertTo0to1 (value));
    }

    // Plays `length` samples in blocks of blockSize; each message goes into the block that
    // holds its position (one just past the run's end goes at the last block's end).
    void run (int64_t length, int blockSize = 512, const std::vector<TimedMessage>& messages = {})
    {
        const int64_t end = position + length;
        while (position < end)
        {
            const int n = (int) std::min<int64_t> (blockSize, end - position);
            midi.clear();
            for (const auto& m : messages)
                if (m.at >= position && (m.at < position + n || (m.at == end && position + n == end)))
                    midi.addEvent (m.message, (int) (m.at - position));
            block (n);
        }
    }

    // One block of n samples with whatever is in `midi`.
    void block (int n)
    {
        const int channels = processor.getTotalNumOutputChannels();
        buffer.setSize (channels, n, false, false, true);
        for (int c = 0; c < channels; ++c)
            juce::FloatVectorOperations::fill (buffer.getWritePointer (c), 1.0f, n); // stale data the processor must clear

        if (process)
            process (buffer, midi);
        else
            processor.processBlock (buffer, midi);

        for (int b = 0; b < busCount; ++b)
        {
            auto* bus = processor.getBus (false, b);
            const int busChannels = bus != nullptr ? bus->getNumberOfChannels() : 0;
            for (int c = 0; c < 2; ++c)
            {
                auto& out = recorded[b][c];
                if (c < busChannels)
                {
                    const auto* samples = buffer.getReadPointer (processor.getChannelIndexInProcessBlockBuffer (false, b, c));
                    out.insert (out.end(), samples, samples + n);
                }
                else
                {
                    out.insert (out.end(), (size_t) n, 0.0f);
                }
            }
        }

        for (const auto metadata : midi)
        {
            const auto* data = metadata.data;
            sent.push_back ({ position + metadata.samplePosition, data[0], metadata.numBytes > 1 ? data[1] : -1,
                              metadata.numBytes > 2 ? data[2] : -1 });
            if (metadata.samplePosition < 0 || metadata.samplePosition >= n)
                ++sentOutsideTheirBlock;
        }
        position += n;
    }

    // Bus 0 is the main output, bus v + 1 the output of voice v.
    const std::vector<float>& out (int bus, int channel) const { return recorded[bus][channel]; }
    const std::vector<float>& left() const { return recorded[0][0]; }
    const std::vector<float>& right() const { return recorded[0][1]; }

    VornProcessor processor;
    double sampleRate;
    int64_t position = 0;
    juce::AudioBuffer<float> buffer;
    juce::MidiBuffer midi;
    std::vector<SentMidi> sent;
    int sentOutsideTheirBlock = 0;
    // Replaces the plain processBlock call, e.g. to count what it allocates.
    std::function<void (juce::AudioBuffer<float>&, juce::MidiBuffer&)> process;

private:
    std::vector<float> recorded[busCount][2];
};

// The engine alone, as a reference: a copy of a processor's engine at some moment, then
// driven directly.
class ReferenceEngine
{
    struct Free
    {
        void operator() (EngineState* s) const { std::free (s); }
    };

public:
    static_assert (std::is_trivially_copyable_v<EngineState>, "the engine record is copied whole");

    explicit ReferenceEngine (const EngineState& from) : state (static_cast<EngineState*> (std::malloc (sizeof (EngineState))))
    {
        std::memcpy (state.get(), &from, sizeof (EngineState));
    }

    // A newly initialised engine, as a processor's is before any parameter reaches it.
    static ReferenceEngine initialised()
    {
        std::unique_ptr<EngineState, Free> blank (static_cast<EngineState*> (std::calloc (1, sizeof (EngineState))));
        engineInit (*blank, engineSampleRate);
        return ReferenceEngine (*blank);
    }

    struct Trigger
    {
        int64_t at; // engine sample
        int voice, velocity;
    };

    // count engine samples, each trigger at its engine sample (triggers in order). The voices
    // of separateMask go to their own signals in `voices`, as to per-voice outputs.
    void render (int64_t count, const std::vector<Trigger>& triggers, int separateMask = 0)
    {
        size_t next = 0;
        int64_t done = 0;
        while (done < count)
        {
            while (next < triggers.size() && triggers[next].at <= done)
            {
                engineTrigger (*state, triggers[next].voice, triggers[next].velocity, 1.0f);
                ++next;
            }
            int64_t stop = count;
            if (next < triggers.size())
                stop = std::min (stop, triggers[next].at);
            const auto n = (size_t) (stop - done);
            const auto at = left.size();
            left.resize (at + n);
            right.resize (at + n);
            if (separateMask != 0)
            {
                float* own[16];
                for (int v = 0; v < 16; ++v)
                {
                    voices[v].resize (at + n);
                    own[v] = voices[v].data() + at;
                }
                engineRenderSeparate (*state, left.data() + at, right.data() + at, separateMask, (int32_t) n, own);
            }
            else
            {
                engineRender (*state, left.data() + at, right.data() + at, (int32_t) n);
            }
            done = stop;
        }
    }

    EngineState& engine() { return *state; }

    std::vector<float> left, right;
    std::vector<float> voices[16];

private:
    std::unique_ptr<EngineState, Free> state;
};

inline float peakOf (const std::vector<float>& v, size_t from = 0, size_t to = SIZE_MAX)
{
    float peak = 0.0f;
    for (size_t i = from; i < std::min (to, v.size()); ++i)
        peak = std::max (peak, std::abs (v[i]));
    return peak;
}
