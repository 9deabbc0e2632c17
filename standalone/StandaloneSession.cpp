// Compiled into the standalone program only: the session lives in JUCE's standalone holder.
#include "editor/InterfaceSettings.h"
#include "editor/VornEditor.h"

#include <juce_audio_utils/juce_audio_utils.h>
#include <juce_gui_extra/juce_gui_extra.h>

#include <juce_audio_plugin_client/detail/juce_CreatePluginFilter.h>
#include <juce_audio_plugin_client/Standalone/juce_StandaloneFilterWindow.h>

void saveStandaloneSession (bool startLast)
{
    auto* holder = juce::StandalonePluginHolder::getInstance();
    if (holder == nullptr || holder->settings == nullptr)
        return;

    if (holder->processor != nullptr)
    {
        auto* editor = dynamic_cast<VornEditor*> (holder->processor->getActiveEditor());
        const auto size = editor != nullptr ? editor->windowedSize() : juce::Rectangle<int>();
        if (! size.isEmpty())
        {
            auto settings = loadUiSettings();
            if (auto* object = settings.getDynamicObject())
            {
                object->setProperty ("winW", size.getWidth());
                object->setProperty ("winH", size.getHeight());
                saveUiSettings (settings);
            }
        }
    }

    // Without the stored state the holder starts the next run from the processor's defaults.
    if (startLast)
        holder->savePluginState();
    else
        holder->settings->removeValue ("filterState");

    if (auto* file = dynamic_cast<juce::PropertiesFile*> (holder->settings.get()))
        file->saveIfNeeded();
}
