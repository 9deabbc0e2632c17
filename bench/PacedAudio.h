#pragma once

// A host's audio thread: calls the plug-in's processBlock at real-time pace, each block at its
// absolute deadline, and is the play head the plug-in asks for the host's transport.
#include <juce_audio_processors/juce_audio_processors.h>

#include <atomic>
#include <cstdint>
#include <string>
#include <sys/types.h>
#include <thread>

class PacedAudio : public juce::AudioPlayHead
{
public:
    // The plug-in must be prepared at this rate and block size.
    PacedAudio (juce::AudioProcessor& plugin, double sampleRate, int blockSize, double bpm);
    ~PacedAudio() override;

    // Starts the thread at the highest priority it is allowed and says which that was.
    std::string start();
    void stop();

    void setPlaying (bool shouldPlay) { playing.store (shouldPlay); }

    // The largest output sample since the last call.
    float takePeak() { return peak.exchange (0.0f); }

    // Blocks finished after their deadline since the last call: each a dropout in a real host.
    int takeLateBlocks() { return lateBlocks.exchange (0); }

    juce::Optional<PositionInfo> getPosition() const override;

    // The audio thread's kernel id once it runs, else 0.
    pid_t threadId() const { return kernelThread.load(); }

private:
    void run();

    juce::AudioProcessor& plugin;
    const double sampleRate;
    const int blockSize;
    const double bpm;
    std::thread thread;
    std::atomic<bool> quit { false };
    std::atomic<bool> playing { true };
    std::atomic<bool> blockPlaying { true }; // the transport as this block sees it
    std::atomic<int64_t> samplePosition { 0 };
    std::atomic<float> peak { 0.0f };
    std::atomic<int> lateBlocks { 0 };
    std::atomic<pid_t> kernelThread { 0 };
};
