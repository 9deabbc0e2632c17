#pragma once

#include <juce_audio_devices/juce_audio_devices.h>

// Whether sound can reach the user: a device that is open, playing and has at least one
// output channel on. JUCE may report no device without any error text, and a JACK server
// that went away only closes the device, so the device itself is asked.
bool hasOpenAudioOutput (juce::AudioDeviceManager& devices);

// The main window's title: the program's name, and while no output is open, where the user
// chooses one.
juce::String mainWindowTitle (bool outputOpen);
