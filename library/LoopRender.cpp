#include "library/LoopRender.h"

#include <juce_audio_formats/juce_audio_formats.h>

#include <algorithm>
#include <climits>
#include <cmath>
#include <cstdint>
#include <memory>
#include <new>

namespace
{
constexpr int blockFrames = 512;           // the clone's block size; abort is read once per block
constexpr double longestLoopSeconds = 600; // longer loops are refused
constexpr double longestTailSeconds = 30;  // a tail that never settles (delay feedback) is cut here
constexpr double settledSeconds = 0.5;     // this much silence ends the tail
constexpr float silentPeak = 0.000001f;
constexpr size_t wavHeaderRoom = 4096; // room for the RIFF header chunks

bool aborted (const std::atomic<bool>* abort)
{
    return abort != nullptr && abort->load();
}

// The clone's next block; whatever MIDI it produced is dropped.
void renderNext (juce::AudioProcessor& clone, juce::AudioBuffer<float>& work, juce::MidiBuffer& midi, int frames)
{
    work.setSize (2, frames, false, false, true);
    work.clear();
    clone.processBlock (work, midi);
    midi.clear();
}

// Adds the block into the loop from write position p on, wrapping at the loop's end; negative
// positions are the clone's latency and are skipped.
void addIntoLoop (juce::AudioBuffer<float>& loop, const juce::AudioBuffer<float>& work, int64_t p)
{
    const int64_t n = loop.getNumSamples();
    const int frames = work.getNumSamples();
    int offset = 0;
    if (p < 0)
    {
        offset = (int) std::min<int64_t> (-p, frames);
        p += offset;
    }
    while (offset < frames)
    {
        const int at = (int) (p % n);
        const int run = (int) std::min<int64_t> (frames - offset, n - at);
        for (int c = 0; c < 2; ++c)
            loop.addFrom (c, at, work, c, offset, run);
        offset += run;
        p += run;
    }
}

float peakOf (const juce::AudioBuffer<float>& work)
{
    if (work.hasBeenCleared())
        return 0.0f;
    return std::max (work.getMagnitude (0, 0, work.getNumSamples()), work.getMagnitude (1, 0, work.getNumSamples()));
}
} // namespace

juce::AudioBuffer<float> renderLoop (kestrune::Kq8& processor, juce::AudioProcessor& clone, double sampleRate,
                                     double bpm, int bars, std::atomic<bool>* abort)
{
    if (! std::isfinite (sampleRate) || ! std::isfinite (bpm) || sampleRate <= 0.0 || bpm <= 0.0)
        return {};
    const double exact = bars * 4.0 * 60.0 / bpm * sampleRate;
    const auto longest = (int64_t) std::min (sampleRate * longestLoopSeconds, (double) INT_MAX);
    if (! (exact < (double) longest + 1.0))
        return {};
    const int64_t n = std::llround (exact);
    if (n <= 0 || n > longest)
        return {};

    // Everything is allocated before the clone is touched; this runs on the render thread,
    // where an escaping exception would end the program, so no memory means no loop.
    juce::AudioBuffer<float> loop, work;
    juce::MidiBuffer midi;
    try
    {
        loop.setSize (2, (int) n);
        loop.clear();
        work.setSize (2, blockFrames);
        midi.ensureSize (4096);
    }
    catch (const std::bad_alloc&)
    {
        return {};
    }

    clone.setPlayConfigDetails (0, 2, sampleRate, blockFrames);
    clone.prepareToPlay (sampleRate, blockFrames);
    const int latency = std::max (0, clone.getLatencySamples());

    // Main pass: the pattern once round, after the clone's latency. The sequencer stops at
    // exactly n frames: the latency frames still to come only carry what it has already
    // played, and a step at n would be the next loop's downbeat folded onto this one's.
    int64_t p = -latency;
    for (int64_t played = 0, total = n + latency; played < total;)
    {
        const auto end = played < n ? n : total;
        const int frames = (int) std::min<int64_t> (end - played, blockFrames);
        renderNext (clone, work, midi, frames);
        addIntoLoop (loop, work, p);
        p += frames;
        played += frames;
        if (aborted (abort))
            return {};
        if (played == n)
            processor.stopCloneSequencer (clone);
    }

    // Tail pass: no more steps; what still sounds lands on the loop's start (and wraps again
    // when it outlasts the loop) until half a second of silence or the tail limit.
    const auto tailLimit = (int64_t) (sampleRate * longestTailSeconds);
    const auto silenceLimit = (int64_t) (sampleRate * settledSeconds);
    if (tailLimit > 0)
    {
        int64_t quiet = 0, rendered = 0;
        while (quiet < silenceLimit)
        {
            renderNext (clone, work, midi, blockFrames);
            addIntoLoop (loop, work, p);
            p += blockFrames;
            quiet = peakOf (work) < silentPeak ? quiet + blockFrames : 0;
            if (aborted (abort))
                return {};
            rendered += blockFrames;
            if (rendered >= tailLimit)
                break;
        }
    }

    clone.releaseResources();
    return loop;
}

juce::MemoryBlock encodeWav (const juce::AudioBuffer<float>& loop, double sampleRate)
{
    if (loop.getNumSamples() <= 0 || loop.getNumChannels() <= 0)
        return {};

    try
    {
        juce::MemoryBlock bytes;
        auto stream = std::make_unique<juce::MemoryOutputStream> (bytes, false);
        // One allocation for the whole file instead of growing it a megabyte at a time.
        stream->preallocate ((size_t) loop.getNumSamples() * (size_t) loop.getNumChannels() * sizeof (float) + wavHeaderRoom);

        // JUCE's WAV writer stores 32-bit samples as IEEE floats.
        juce::WavAudioFormat wav;
        std::unique_ptr<juce::AudioFormatWriter> writer (
            wav.createWriterFor (stream.get(), sampleRate, (unsigned int) loop.getNumChannels(), 32, {}, 0));
        if (writer == nullptr)
            return {};
        stream.release(); // the writer owns and deletes it

        if (! writer->writeFromAudioSampleBuffer (loop, 0, loop.getNumSamples()))
            return {};
        writer.reset(); // completes the header and trims the block to the file's size
        return bytes;
    }
    catch (const std::bad_alloc&)
    {
        return {};
    }
}
