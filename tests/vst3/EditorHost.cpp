// A small host: loads the built plug-in through JUCE's VST3 hosting, shows its editor in a
// window and runs until it is killed.
#include "tests/vst3/Vst3Loader.h"

#include <iostream>

int main()
{
    juce::ScopedJuceInitialiser_GUI gui;
    juce::String error;
    auto plugin = loadVorn (44100.0, 512, error);
    if (plugin == nullptr)
    {
        std::cerr << error << std::endl;
        return 1;
    }
    std::unique_ptr<juce::AudioProcessorEditor> editor (plugin->createEditor());
    if (editor == nullptr)
    {
        std::cerr << "the plug-in has no editor" << std::endl;
        return 1;
    }
    juce::DocumentWindow window ("Vorn", juce::Colours::black, 0);
    window.setContentNonOwned (editor.get(), true);
    window.setVisible (true);
    juce::MessageManager::getInstance()->runDispatchLoop();
    return 0;
}
