#pragma once

#include "engine/Engine.h"
#include "processor/KitState.h"
#include "processor/Kq21.h"
#include "processor/Kq8.h"
#include "processor/MidiOutQueue.h"
#include "processor/RateConverter.h"
#include "processor/StepSequencer.h"

#include <juce_audio_processors/juce_audio_processors.h>

#include <atomic>
#include <cstdlib>
#include <memory>
#include <vector>

namespace kestrune
{
class Kq10;
}

// The drum machine's audio processor: it owns the engine, the parameters, the step
// sequencer and the current kit, and serves the page's objects through two interfaces.
class VornProcessor : public juce::AudioProcessor,
                      public kestrune::Kq8,
                      public kestrune::Kq21,
                      private StepTrigger
{
public:
    // JUCE announces the wrapper type only after the base class is built, so whoever creates
    // the processor passes it here; a processor made directly is Undefined.
    explicit VornProcessor (WrapperType wrapper = wrapperType_Undefined);
    ~VornProcessor() override;

    const juce::String getName() const override { return "Vorn"; }
    void prepareToPlay (double sampleRate, int maximumBlockSize) override;
    void releaseResources() override {}
    void processBlock (juce::AudioBuffer<float>&, juce::MidiBuffer&) override;
    using juce::AudioProcessor::processBlock;
    bool canAddBus (bool isInput) const override;
    bool canRemoveBus (bool isInput) const override;
    double getTailLengthSeconds() const override { return 20.0; }
    bool acceptsMidi() const override { return true; }
    bool producesMidi() const override { return producesMidiFlag; }
    void reset() override;
    juce::AudioProcessorEditor* createEditor() override;
    bool hasEditor() const override { return true; }
    int getNumPrograms() override { return 1; }
    int getCurrentProgram() override { return 0; }
    void setCurrentProgram (int) override {}
    const juce::String getProgramName (int) override { return "Default"; }
    void changeProgramName (int, const juce::String&) override {}
    void getStateInformation (juce::MemoryBlock& destData) override;
    void setStateInformation (const void* data, int sizeInBytes) override;
    bool isBusesLayoutSupported (const BusesLayout& layouts) const override;
    bool canApplyBusCountChange (bool isInput, bool isAdding, BusProperties& properties) override;

    // kestrune::Kq8
    juce::AudioProcessor& getProcessor() override { return *this; }
    std::unique_ptr<juce::XmlElement> createPresetXml() override;
    bool applyPresetXml (const juce::XmlElement& preset) override;
    int getNumVoices() const override;
    juce::String getVoiceId (int voice) const override;
    juce::String getVoiceName (int voice) const override;
    juce::StringArray getVoiceParameterIds (int voice) const override;
    ExportPattern snapshotPatternForExport() override;
    bool isHostTempoKnown() const override;
    bool isGmNoteMap() const override;
    int voiceToNote (int voice, bool gm) const override;
    int noteToVoice (int note, bool gm) const override;
    std::unique_ptr<juce::AudioProcessor> cloneForRender (double bpm) override;
    void stopCloneSequencer (juce::AudioProcessor& clone) override;

    // The pattern as a MIDI file in this processor's own temporary folder, for dragging out of
    // the editor; an empty file when it cannot be written.
    juce::File writePatternMidiFile();

    // The note a lane's steps play, by the current note map; -1 outside 0..15.
    int laneToNote (int lane) const;

    // kestrune::Kq21
    juce::StringArray getKitParameterIds() const override;
    const std::vector<FactoryKit>& factoryKits() const override;

    struct ParameterWatcher
    {
        juce::String id;
        std::atomic<float>* value = nullptr;
        float lastSent = 0.0f; // NaN: send again at the next opportunity
    };

    juce::AudioProcessorValueTreeState valueTreeState;
    StepSequencer sequencer;
    std::atomic<float> uiScale { 1.0f };
    std::atomic<int32_t> uiWidth { 0 };
    std::atomic<int32_t> uiHeight { 0 };
    KitState kitState;
    MidiOutQueue midiOut;
    int64_t samplePosition = 0;
    double samplesPer16th = 5512.5;
    bool midiOutActive = false;
    bool wasRunning = false;
    bool noteOffsPending = false;
    bool producesMidiFlag = false;
    std::atomic<bool> midiOutEnabled { false };
    juce::File dragMidiFolder;
    std::vector<ParameterWatcher> watchers;

    struct EngineDeleter
    {
        void operator() (EngineState* s) const { std::free (s); }
    };
    std::unique_ptr<EngineState, EngineDeleter> engine;

    std::atomic<int32_t> auditionRequests { 0 };
    std::atomic<double> hostBpm { 0.0 };
    std::atomic<int32_t> triggeredVoices { 0 };
    std::atomic<float> outputPeak { 0.0f };
    int32_t lastMuteMaskSent = 0;
    std::atomic<float>* muteParams[16] {};
    std::atomic<float>* fillParam = nullptr;
    std::atomic<float>* fillEveryParam = nullptr;
    std::atomic<float>* noteMapParam = nullptr;
    bool lastFillButton = false;
    int32_t muteMask = 0;
    float lastDelayTempoSent = 0.0f;
    double sampleRate = 44100.0;
    bool multiOutCapable = false;
    std::atomic<bool> separateOutputs { false };
    float* mainOutL = nullptr;
    float* mainOutR = nullptr;
    float* auxOut[16] {};
    int32_t activeAuxMask = 0;
    RateConverter converter;
    bool prepared = false;
    std::shared_ptr<kestrune::Kq10> updateChecker;

    // Starts a voice from the sequencer (or an audition), reports it to the editor and queues
    // its MIDI note; a negative offset sends no MIDI.
    void triggerVoice (int voice, int velocity, float gain, int offset) override;

    void resetAudioState();
    void pushParametersToEngine();

    // The page's view text, kept with the state. It lives beside the parameter tree rather than
    // in it, because a host may restore the tree on its own thread while the page writes this.
    void setViewState (const juce::var& view);
    juce::var getViewState() const;

    // Parameter setters the page and presets use, as host-notified gestures; switches that
    // already agree are left alone.
    void setMutes (uint16_t mask);
    void setFillEvery (int bars);

private:
    static BusesProperties makeBusesProperties (WrapperType wrapper);
    void renderSegment (int start, int count);
    void renderAtEngineRate (int start, int count, float* left, float* right);
    void cacheParameters();
    void raiseOutputPeak (float peak);

    float monoScratch[RateConverter::chunkSize] {};

    mutable juce::CriticalSection viewLock;
    juce::var viewState; // void until the page sets it

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (VornProcessor)
};

// Whether this process is the standalone application (its plug-in holder exists). Each
// deliverable defines it; behaviour that differs between them asks only this.
bool isStandaloneApplication();
