/*
 * Queries the current audio device on each call; the title depends only on the flag passed in.
 */
#include "standalone/AudioOutputNotice.h"

bool hasOpenAudioOutput (juce::AudioDeviceManager& devices)
{
    auto* device = devices.getCurrentAudioDevice();
    // The null test must stay first, as the later calls dereference device.
    return device != nullptr && device->isOpen() && device->isPlaying() && ! device->getActiveOutputChannels().isZero();
}

juce::String mainWindowTitle (bool outputOpen)
{
    const juce::String name ("Vorn");
    return outputOpen ? name : name + " - no audio output: choose one in Settings, Audio/MIDI";
}
