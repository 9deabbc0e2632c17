// Compiled into the standalone program only: the page's "audio", "save" and "load" need the
// holder, which the shared code cannot see.
#include "editor/StandaloneActions.h"

#include "editor/AudioSettingsWindow.h"

#include <juce_audio_plugin_client/detail/juce_CreatePluginFilter.h>
#include <juce_audio_plugin_client/Standalone/juce_StandaloneFilterWindow.h>

bool performStandaloneAction (const juce::String& verb, juce::Component& editorTopLevel)
{
    auto* holder = juce::StandalonePluginHolder::getInstance();
    if (holder == nullptr)
        return false;

    if (verb == "audio")
        openAudioSettingsWindow (*holder, editorTopLevel);
    else if (verb == "save")
        holder->askUserToSaveState (juce::String());
    else if (verb == "load")
        holder->askUserToLoadState (juce::String());
    else
        return false;
    return true;
}
