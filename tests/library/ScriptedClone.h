#pragma once

#include <juce_audio_processors/juce_audio_processors.h>
#include <juce_events/juce_events.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <deque>
#include <functional>
#include <memory>

// What a scripted clone did. It outlives the clone, so a test can still read it once the
// file exchange has destroyed the clone; the render thread writes it, the test reads it.
struct CloneLog
{
    std::atomic<int> prepares { 0 }, releases { 0 }, stops { 0 }, blocks { 0 }, tailBlocks { 0 };
    std::atomic<int> largestBlock { 0 }, midiLeftOver { 0 };
    std::atomic<int64_t> mainFrames { 0 }, frames { 0 }; // frames the sequencer played; all frames
    std::atomic<double> preparedRate { 0.0 };
    std::atomic<int> preparedBlock { 0 };
    std::atomic<bool> destroyed { false }, destroyedOnMessageThread { false };
};

// A render clone whose sequencer plays the number of each frame it runs (1 for the first frame
// after prepareToPlay, negated on the right), heard through the clone's latency as the real
// processor is, so a loop shows exactly which frames it kept and where they landed. Once
// stopped its sequencer plays nothing more, and each block makes the scripted tail level.
class ScriptedClone : public juce::AudioProcessor
{
public:
    explicit ScriptedClone (std::shared_ptr<CloneLog> sharedLog = std::make_shared<CloneLog>())
        : AudioProcessor (BusesProperties().withOutput ("Main", juce::AudioChannelSet::stereo(), true)),
          log (std::move (sharedLog))
    {
    }

    ~ScriptedClone() override
    {
        log->destroyedOnMessageThread = juce::MessageManager::existsAndIsCurrentThread();
        log->destroyed = true;
    }

    void prepareToPlay (double rate, int block) override
    {
        ++log->prepares;
        log->preparedRate = rate;
        log->preparedBlock = block;
        // As the processor does: one engine sample of latency, in host samples.
        setLatencySamples (rate == 44100.0 ? 0 : (int) std::ceil (rate / 44100.0));
        left.assign ((size_t) getLatencySamples(), 0.0f);
        right = left;
    }

    void releaseResources() override { ++log->releases; }

    void processBlock (juce::AudioBuffer<float>& buffer, juce::MidiBuffer& midi) override
    {
        const int block = ++log->blocks;
        log->largestBlock = std::max (log->largestBlock.load(), buffer.getNumSamples());
        if (! midi.isEmpty())
            ++log->midiLeftOver;
        midi.addEvent (juce::MidiMessage::noteOn (10, 36, (juce::uint8) 100), 0);

        if (gate != nullptr && block == gateAtBlock)
            for (int waited = 0; ! gate->load() && waited < 20000; ++waited)
                juce::Thread::sleep (1); // bounded, so that a failing test cannot hang
        if (stopped && tailBlockSleepMs > 0)
            juce::Thread::sleep (tailBlockSleepMs);

        const float tail = stopped ? tailLevel (log->tailBlocks++) : 0.0f;
        int64_t frame = log->mainFrames;
        for (int i = 0; i < buffer.getNumSamples(); ++i)
        {
            const float main = stopped ? 0.0f : (float) (frame + 1);
            left.push_back (main + (tailOnRightOnly ? 0.0f : tail));
            right.push_back (-main + tail);
            buffer.setSample (0, i, left.front());
            buffer.setSample (1, i, right.front());
            left.pop_front();
            right.pop_front();
            if (! stopped)
                ++frame;
        }
        log->mainFrames = frame;
        log->frames += buffer.getNumSamples();

        if (abort != nullptr && block == abortAtBlock)
            abort->store (true);
    }

    const juce::String getName() const override { return "Scripted"; }
    double getTailLengthSeconds() const override { return 0.0; }
    bool acceptsMidi() const override { return true; }
    bool producesMidi() const override { return true; }
    juce::AudioProcessorEditor* createEditor() override { return nullptr; }
    bool hasEditor() const override { return false; }
    int getNumPrograms() override { return 1; }
    int getCurrentProgram() override { return 0; }
    void setCurrentProgram (int) override {}
    const juce::String getProgramName (int) override { return {}; }
    void changeProgramName (int, const juce::String&) override {}
    void getStateInformation (juce::MemoryBlock&) override {}
    void setStateInformation (const void*, int) override {}

    // Set before the render starts.
    std::function<float (int tailBlock)> tailLevel = [] (int) { return 0.0f; };
    bool tailOnRightOnly = false;
    std::atomic<bool>* abort = nullptr; // set at block abortAtBlock (counted from 1)
    int abortAtBlock = -1;
    std::atomic<bool>* gate = nullptr; // block gateAtBlock waits until it opens
    int gateAtBlock = 1;
    int tailBlockSleepMs = 0;

    bool stopped = false; // the render thread's own: set through stopCloneSequencer
    std::shared_ptr<CloneLog> log;

private:
    std::deque<float> left, right; // the latency: what the clone made, not yet heard
};
