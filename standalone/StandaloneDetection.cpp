// Compiled into the standalone program only.
#include <juce_audio_devices/juce_audio_devices.h>
#include <juce_audio_utils/juce_audio_utils.h>
#include <juce_gui_extra/juce_gui_extra.h>

#include <juce_audio_plugin_client/detail/juce_CreatePluginFilter.h>

#include <juce_audio_plugin_client/Standalone/juce_StandaloneFilterWindow.h>

#include "processor/VornProcessor.h"

// Answers by asking JUCE for its plug-in holder, so the result is true only while a holder exists,
// not from program start.
bool isStandaloneApplication()
{
    return juce::StandalonePluginHolder::getInstance() != nullptr;
}
