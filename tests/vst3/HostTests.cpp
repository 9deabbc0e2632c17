/*
 * Checks, through JUCE's VST3 hosting, what a host sees of the built plug-in: its description,
 * buses, parameter order, latency and sound. Tests that need a running plug-in get a fresh one
 * from load(), which reports the reason for a failure and returns null, so they assert on the
 * pointer before using it. main() keeps JUCE initialised for the whole run.
 */
#include "tests/vst3/Vst3Loader.h"

#include <gtest/gtest.h>

#include <memory>

namespace
{
// Indexed by output bus number, so the order here is the order the plug-in must declare.
const char* const busNames[] = { "Main", "BD", "SD", "LT", "MT", "HT", "LC", "MC", "HC",
                                 "RS", "CL", "MA", "CP", "CB", "CH", "OH", "CY" };

juce::PluginDescription describePlugin()
{
    juce::String error;
    const auto description = describeVorn (error);
    if (error.isNotEmpty())
        ADD_FAILURE() << error;
    return description;
}

// ADD_FAILURE records the reason and carries on; the ASSERT macros return without a value and so
// cannot be used in a function that returns one.
std::unique_ptr<juce::AudioPluginInstance> load (double rate = 48000.0, int block = 512)
{
    juce::String error;
    auto instance = loadVorn (rate, block, error);
    if (instance == nullptr)
        ADD_FAILURE() << error;
    return instance;
}
} // namespace

TEST (Vst3Host, DescribesTheInstrument)
{
    ASSERT_TRUE (vornBundle().isDirectory()) << vornBundle().getFullPathName();
    const auto d = describePlugin();
    EXPECT_EQ (juce::String ("Vorn"), d.name);
    EXPECT_EQ (juce::String ("Kestrune"), d.manufacturerName);
    EXPECT_EQ (juce::String ("1.4.7"), d.version);
    EXPECT_TRUE (d.isInstrument);
    EXPECT_EQ (juce::String ("VST3"), d.pluginFormatName);
    EXPECT_TRUE (d.category.contains ("Instrument") && d.category.contains ("Drum")) << d.category;
    EXPECT_EQ (0, d.numInputChannels);
}

TEST (Vst3Host, OffersSeventeenOutputsWithOnlyMainEnabled)
{
    auto plugin = load();
    ASSERT_NE (nullptr, plugin);
    EXPECT_EQ (0, plugin->getBusCount (true));
    ASSERT_EQ (17, plugin->getBusCount (false));
    // The asserted count keeps every index valid, both for getBus and for busNames.
    for (int b = 0; b < 17; ++b)
    {
        auto* bus = plugin->getBus (false, b);
        EXPECT_EQ (juce::String (busNames[b]), bus->getName()) << b;
        EXPECT_EQ (b == 0, bus->isEnabled()) << busNames[b];
    }
    EXPECT_EQ (juce::AudioChannelSet::stereo(), plugin->getBus (false, 0)->getCurrentLayout());
    EXPECT_TRUE (plugin->acceptsMidi());
    EXPECT_TRUE (plugin->producesMidi());
}

TEST (Vst3Host, ExposesTheParametersInOrder)
{
    auto plugin = load();
    ASSERT_NE (nullptr, plugin);
    const auto& params = plugin->getParameters();
    // 167 is the highest index below, 166, plus one; a shorter list would be read past its end.
    // Further parameters after these are allowed.
    ASSERT_GE (params.size(), 167);
    struct Case
    {
        int index;
        const char* name;
    };
    const Case cases[] = { { 0, "BD Tune" },  { 5, "BD Distortion" }, { 74, "Choke" },   { 85, "Master Dist" },
                           { 148, "DLY Ping-Pong" }, { 149, "Mute Bass Drum" }, { 164, "Mute Cymbal" },
                           { 165, "Fill" }, { 166, "Fill every" } };
    for (const auto& c : cases)
        EXPECT_EQ (juce::String (c.name), params[c.index]->getName (100)) << c.index;
}

TEST (Vst3Host, ReportsLatencyAtRatesOtherThanTheEngines)
{
    auto plugin = load (48000.0, 256);
    ASSERT_NE (nullptr, plugin);
    plugin->prepareToPlay (48000.0, 256);
    EXPECT_EQ (2, plugin->getLatencySamples());
    // Prepared again on the same instance, so the latency must follow the new rate: 2 samples at
    // 48000 Hz, 0 at 44100 Hz.
    plugin->prepareToPlay (44100.0, 256);
    EXPECT_EQ (0, plugin->getLatencySamples());
    plugin->releaseResources();
}

TEST (Vst3Host, CanBeCreatedPreparedProcessedAndDestroyedRepeatedly)
{
    for (int round = 0; round < 3; ++round)
    {
        auto plugin = load (44100.0, 512);
        ASSERT_NE (nullptr, plugin);
        plugin->prepareToPlay (44100.0, 512);
        juce::AudioBuffer<float> buffer (plugin->getTotalNumOutputChannels(), 512);
        juce::MidiBuffer midi;
        midi.addEvent (juce::MidiMessage::noteOn (1, 36, (juce::uint8) 120), 10);
        float peak = 0.0f;
        for (int block = 0; block < 20; ++block)
        {
            plugin->processBlock (buffer, midi);
            // The buffer is reused for each block: without this the note would strike again every
            // time, and events the plug-in put out would be fed back to it.
            midi.clear();
            // The peak is kept over 20 blocks of 512, that is 10240 samples or about 0.23 s, so
            // the sound need not fall in the first block.
            peak = juce::jmax (peak, buffer.getMagnitude (0, 0, 512));
        }
        EXPECT_GT (peak, 0.01f) << "the bass drum sounds, round " << round;
        plugin->releaseResources();
    }
}

TEST (Vst3Host, NoteThirtySixPlaysTheBassDrumUnlessItsMuteIsOn)
{
    // Each case gets its own instance, so no tail or mute setting carries over from the other.
    for (const bool muted : { false, true })
    {
        auto plugin = load (48000.0, 512);
        ASSERT_NE (nullptr, plugin);
        juce::AudioProcessorParameter* mute = nullptr;
        for (auto* p : plugin->getParameters())
            if (p->getName (100) == "Mute Bass Drum")
                mute = p;
        ASSERT_NE (nullptr, mute);
        plugin->prepareToPlay (48000.0, 512);

        juce::AudioBuffer<float> buffer (plugin->getTotalNumOutputChannels(), 512);
        juce::MidiBuffer midi;
        mute->setValueNotifyingHost (muted ? 1.0f : 0.0f);
        plugin->processBlock (buffer, midi); // the parameter change arrives with this block

        midi.addEvent (juce::MidiMessage::noteOn (1, 36, (juce::uint8) 127), 100);
        float peak = 0.0f;
        for (int block = 0; block < 20; ++block)
        {
            plugin->processBlock (buffer, midi);
            midi.clear();
            // Every channel of the buffer counts, since a muted drum must not be heard on a single
            // one.
            for (int c = 0; c < buffer.getNumChannels(); ++c)
                peak = juce::jmax (peak, buffer.getMagnitude (c, 0, 512));
        }
        // Muted means exact silence, not merely a low level, hence the comparison with zero.
        if (muted)
            EXPECT_EQ (0.0f, peak);
        else
            EXPECT_GT (peak, 0.05f);
        plugin->releaseResources();
    }
}

int main (int argc, char** argv)
{
    testing::InitGoogleTest (&argc, argv);
    // Lives until RUN_ALL_TESTS has returned, because the tests create and destroy plug-in
    // instances that need JUCE's message manager.
    juce::ScopedJuceInitialiser_GUI juce;
    return RUN_ALL_TESTS();
}
