/*
 * Gives tests a processor that does no audio work but owns a live parameter tree, so code written
 * against the Kq21 interface finds real parameters and the real factory table. A test writes
 * values in plain units with set, runs kit code on the object and reads the outcome back with get.
 * Both look the parameter up by id in the processor itself.
 */
#pragma once

#include "processor/FactoryKit.h"
#include "processor/KitValues.h"
#include "processor/Kq21.h"
#include "processor/ParameterLayout.h"

#include <juce_audio_processors/juce_audio_processors.h>

// A bare processor over the real parameter layout that offers the kit interface, so the kit
// record can be tested without the whole plug-in.
class TestKitProcessor : public juce::AudioProcessor, public kestrune::Kq21
{
public:
    TestKitProcessor() : parameters (*this, nullptr, "VornState", createParameterLayout()) {}

    juce::AudioProcessor& getProcessor() override { return *this; }
    juce::StringArray getKitParameterIds() const override
    {
        // This override is const, but the helper is handed a non-const processor, hence the cast.
        return kitParameterIdsOf (const_cast<TestKitProcessor&> (*this));
    }
    const std::vector<FactoryKit>& factoryKits() const override { return factoryKitTable(); }

    // Sets a parameter in its own units.
    void set (const juce::String& id, float value)
    {
        auto* p = findRangedParameter (*this, id);
        // setValueNotifyingHost takes a normalised value from 0 to 1, so the plain value is
        // converted through the parameter's own range first. The id must name an existing
        // parameter.
        p->setValueNotifyingHost (p->convertTo0to1 (value));
    }

    float get (const juce::String& id) { return parameterValue (*findRangedParameter (*this, id)); }

    const juce::String getName() const override { return "Test"; }
    void prepareToPlay (double, int) override {}
    void releaseResources() override {}
    void processBlock (juce::AudioBuffer<float>&, juce::MidiBuffer&) override {}
    double getTailLengthSeconds() const override { return 0.0; }
    bool acceptsMidi() const override { return true; }
    bool producesMidi() const override { return false; }
    juce::AudioProcessorEditor* createEditor() override { return nullptr; }
    bool hasEditor() const override { return false; }
    int getNumPrograms() override { return 1; }
    int getCurrentProgram() override { return 0; }
    void setCurrentProgram (int) override {}
    const juce::String getProgramName (int) override { return {}; }
    void changeProgramName (int, const juce::String&) override {}
    void getStateInformation (juce::MemoryBlock&) override {}
    void setStateInformation (const void*, int) override {}

    juce::AudioProcessorValueTreeState parameters;
};
