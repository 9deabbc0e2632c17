/*
 * Builds the host's parameter list from a JSON table compiled in as a resource, then adds the
 * mutes and the two fill controls. A temporary engine is initialised only to read its starting
 * values as defaults, and it is freed on return. The order of the calls to add is the order of the
 * parameters, so moving a table entry changes the host's view as well.
 */
#include "processor/ParameterLayout.h"

#include "engine/Engine.h"
#include "processor/VoiceTables.h"

#include <VornResources.h>

#include <cstdlib>
#include <memory>
#include <new>

namespace
{
constexpr int parameterVersion = 1;

// Memory from calloc has to go back through free, not delete.
struct FreeDeleter
{
    void operator() (void* p) const { std::free (p); }
};

juce::ParameterID idOf (const juce::String& id)
{
    return juce::ParameterID { id, parameterVersion };
}
} // namespace

juce::String parameterTableJson()
{
    return juce::String::fromUTF8 (VornResources::parameterTable_json, VornResources::parameterTable_jsonSize);
}

juce::AudioProcessorValueTreeState::ParameterLayout createParameterLayout()
{
    // calloc runs no constructor: the state is all zero bytes until engineInit fills it.
    std::unique_ptr<EngineState, FreeDeleter> engine (static_cast<EngineState*> (std::calloc (1, sizeof (EngineState))));
    if (engine == nullptr)
        throw std::bad_alloc();
    engineInit (*engine, engineSampleRate);

    juce::AudioProcessorValueTreeState::ParameterLayout layout;

    const auto table = juce::JSON::parse (parameterTableJson());
    // The resource has to be a JSON array, as getArray returns null for anything else.
    for (const auto& entry : *table.getArray())
    {
        const auto id = entry["key"].toString();
        const auto name = entry["name"].toString();
        const auto key = id.toRawUTF8();

        // Plain parameters are searched before choices; an id the engine does not know keeps 0.
        int defaultValue = 0;
        if (const auto i = engineFindParameter (key); i >= 0)
            defaultValue = engine->raw[i];
        else if (const auto c = engineFindChoiceParameter (key); c >= 0)
            defaultValue = engine->choice[c];

        if (const auto* options = entry["options"].getArray())
        {
            juce::StringArray texts;
            for (const auto& option : *options)
                texts.add (option.toString());
            layout.add (std::make_unique<juce::AudioParameterChoice> (idOf (id), name, texts, defaultValue));
        }
        else
        {
            layout.add (std::make_unique<juce::AudioParameterInt> (idOf (id), name, 0, engineRawMax, defaultValue));
        }
    }

    for (int v = 0; v < numVoices; ++v)
        layout.add (std::make_unique<juce::AudioParameterBool> (idOf (juce::String ("mute_") + voiceIds[v]),
                                                                juce::String ("Mute ") + voiceNames[v], false));

    layout.add (std::make_unique<juce::AudioParameterBool> (idOf ("fill"), "Fill", false));
    // The option order is tied to fillEveryBarsForIndex, which maps indices 1 to 4 to 2, 4, 8 and
    // 16 bars.
    layout.add (std::make_unique<juce::AudioParameterChoice> (
        idOf ("fill_every"), "Fill every", juce::StringArray { "Off", "2 bars", "4 bars", "8 bars", "16 bars" }, 0));

    return layout;
}
