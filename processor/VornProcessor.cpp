/*
 * Builds the processor and answers what the host and the page ask about its buses, voices and
 * parameters. The constructor fixes what depends on the wrapper type, then caches pointers to the
 * parameter values, so later reads need no lookup by name. Voice index v ties everything together:
 * it selects the id that prefixes a voice's parameters, its mute and its output bus v + 1. Offline
 * renders run on a second processor that receives this one's saved state and has its own
 * sequencer.
 */
#include "processor/VornProcessor.h"

#include "editor/VornEditor.h"
#include "processor/FactoryKit.h"
#include "processor/KitValues.h"
#include "processor/ParameterLayout.h"
#include "processor/UpdateChecker.h"
#include "processor/VoiceTables.h"

#include <new>

namespace
{
constexpr int maxOutputBuses = 1 + numVoices;

// The engine lives in zeroed raw memory on which no constructor runs. That is why EngineDeleter
// releases it with std::free; delete would not match calloc.
EngineState* allocateEngine()
{
    auto* state = static_cast<EngineState*> (std::calloc (1, sizeof (EngineState)));
    if (state == nullptr)
        throw std::bad_alloc();
    engineInit (*state, engineSampleRate);
    return state;
}

// Processors made by a wrapper share the process-wide update check; the standalone
// deliverable never produces MIDI, whatever made the processor.
bool madeByWrapper (juce::AudioProcessor::WrapperType wrapper)
{
    return wrapper != juce::AudioProcessor::wrapperType_Undefined;
}
} // namespace

juce::AudioProcessor::BusesProperties VornProcessor::makeBusesProperties (WrapperType wrapper)
{
    auto buses = BusesProperties().withOutput ("Main", juce::AudioChannelSet::stereo(), true);
    // The standalone application plays only the main output; everywhere else, render
    // clones included, each voice can have an output of its own, off until the host asks.
    if (wrapper != wrapperType_Standalone)
        for (int v = 0; v < numVoices; ++v)
            buses = buses.withOutput (auxBusNames[v], juce::AudioChannelSet::stereo(), false);
    return buses;
}

VornProcessor::VornProcessor (WrapperType wrapper)
    : juce::AudioProcessor (makeBusesProperties (wrapper)),
      valueTreeState (*this, nullptr, "VornState", createParameterLayout()),
      kitState (*this),
      engine (allocateEngine())
{
    kitState.resetToFirstFactoryKit();

    // Read once from the buses just built: 17 outside the standalone wrapper, 1 inside it. A host
    // that later removes every voice bus can therefore still add them again.
    multiOutCapable = getBusCount (false) > 1;
    // Both tests are needed: a processor made directly inside the standalone program, such as a
    // render clone, has the Undefined wrapper and is caught only by the second.
    producesMidiFlag = wrapper != wrapperType_Standalone && ! isStandaloneApplication();

    cacheParameters();

    if (madeByWrapper (wrapper))
        updateChecker = getSharedUpdateChecker();
}

VornProcessor::~VornProcessor()
{
    engine.reset();
    // A default File means no folder was ever set, so there is nothing to delete.
    if (dragMidiFolder != juce::File())
        dragMidiFolder.deleteRecursively();
    updateChecker.reset();
}

// Sorts the parameters by id. The fill and mute values get pointers of their own and stay out of
// watchers; the others are watched, note_map among them. The pointers belong to valueTreeState and
// stay valid as long as it does.
void VornProcessor::cacheParameters()
{
    for (auto* parameter : getParameters())
    {
        auto* ranged = dynamic_cast<juce::RangedAudioParameter*> (parameter);
        if (ranged == nullptr)
            continue;
        const auto id = ranged->getParameterID();
        auto* raw = valueTreeState.getRawParameterValue (id);

        if (id == "fill")
            fillParam = raw;
        else if (id == "fill_every")
            fillEveryParam = raw;
        else if (id.startsWith ("mute_"))
        {
            for (int v = 0; v < numVoices; ++v)
                if (id == juce::String ("mute_") + voiceIds[v])
                    muteParams[v] = raw;
        }
        else
        {
            // lastSent starts at the present value, so only a later change differs from it.
            watchers.push_back ({ id, raw, raw->load() });
            if (id == "note_map")
                noteMapParam = raw;
        }
    }
}

//==============================================================================
bool VornProcessor::canAddBus (bool isInput) const
{
    return ! isInput && multiOutCapable && getBusCount (false) < maxOutputBuses;
}

bool VornProcessor::canRemoveBus (bool isInput) const
{
    return ! isInput && multiOutCapable && getBusCount (false) > 1;
}

bool VornProcessor::canApplyBusCountChange (bool isInput, bool isAdding, BusProperties& properties)
{
    if (isAdding ? ! canAddBus (isInput) : ! canRemoveBus (isInput))
        return false;
    if (! isAdding)
        return true;

    // The count before adding is also the new bus's index, and bus 0 is the main output. With
    // three buses (main, BD, SD) n is 3, and auxBusNames[2] names the new one LT.
    const int n = getBusCount (false);
    properties.busName = (n >= 1 && n <= numVoices) ? juce::String (auxBusNames[n - 1]) : juce::String();
    properties.defaultLayout = juce::AudioChannelSet::stereo();
    // Unlike the voice buses declared at construction, one the host adds starts switched on.
    properties.isActivatedByDefault = true;
    return true;
}

bool VornProcessor::isBusesLayoutSupported (const BusesLayout& layouts) const
{
    if (! layouts.inputBuses.isEmpty() && layouts.inputBuses.getReference (0).size() != 0)
        return false;
    if (layouts.outputBuses.isEmpty() || layouts.outputBuses.size() > maxOutputBuses)
        return false;

    // A disabled main output is neither mono nor stereo, so it is refused as well.
    const auto& main = layouts.outputBuses.getReference (0);
    if (main != juce::AudioChannelSet::mono() && main != juce::AudioChannelSet::stereo())
        return false;

    // Voice outputs may be off, but one that is on must be stereo.
    for (int i = 1; i < layouts.outputBuses.size(); ++i)
    {
        const auto& bus = layouts.outputBuses.getReference (i);
        if (! bus.isDisabled() && bus != juce::AudioChannelSet::stereo())
            return false;
    }
    return true;
}

juce::AudioProcessorEditor* VornProcessor::createEditor()
{
    return new VornEditor (*this);
}

//==============================================================================
int VornProcessor::getNumVoices() const
{
    return numVoices;
}

juce::String VornProcessor::getVoiceId (int voice) const
{
    return voice >= 0 && voice < numVoices ? juce::String (voiceIds[voice]) : juce::String();
}

juce::String VornProcessor::getVoiceName (int voice) const
{
    return voice >= 0 && voice < numVoices ? juce::String (voiceNames[voice]) : juce::String();
}

juce::StringArray VornProcessor::getVoiceParameterIds (int voice) const
{
    juce::StringArray ids;
    if (voice < 0 || voice >= numVoices)
        return ids;
    // The underscore ends the voice id, so "bd_" finds "bd_level" but not "mute_bd", where the id
    // comes last.
    const auto prefix = juce::String (voiceIds[voice]) + "_";
    for (auto* parameter : getParameters())
        if (auto* ranged = dynamic_cast<juce::RangedAudioParameter*> (parameter))
            if (ranged->getParameterID().startsWith (prefix))
                ids.add (ranged->getParameterID());
    return ids;
}

bool VornProcessor::isHostTempoKnown() const
{
    // hostBpm starts at 0, which counts as no tempo, so being synced is not enough.
    return sequencer.hostSynced.load() && hostBpm.load() > 0.0;
}

bool VornProcessor::isGmNoteMap() const
{
    // The switch is stored as a float, hence the threshold; without the parameter the plain map
    // applies.
    return noteMapParam != nullptr && noteMapParam->load() >= 0.5f;
}

int VornProcessor::voiceToNote (int voice, bool gm) const
{
    // The leading :: reaches the free function; without it this method would call itself forever.
    return ::voiceToNote (voice, gm);
}

int VornProcessor::noteToVoice (int note, bool gm) const
{
    return ::noteToVoice (note, gm);
}

// The clone is made with the Undefined wrapper, so it takes no share in the update checker. Its
// settings arrive through the same save and restore a host uses, so anything the saved state
// leaves out keeps its default. Tempo and start come last, so that restoring cannot override them.
std::unique_ptr<juce::AudioProcessor> VornProcessor::cloneForRender (double bpm)
{
    auto clone = std::make_unique<VornProcessor>();
    juce::MemoryBlock state;
    getStateInformation (state);
    clone->setStateInformation (state.getData(), (int) state.getSize());
    clone->sequencer.setBpmAndEnable (bpm);
    clone->sequencer.start();
    return clone;
}

void VornProcessor::stopCloneSequencer (juce::AudioProcessor& clone)
{
    // A processor of another type is left alone.
    if (auto* vorn = dynamic_cast<VornProcessor*> (&clone))
        vorn->sequencer.stop();
}

juce::StringArray VornProcessor::getKitParameterIds() const
{
    return kitParameterIdsOf (const_cast<VornProcessor&> (*this));
}

const std::vector<FactoryKit>& VornProcessor::factoryKits() const
{
    return factoryKitTable();
}

//==============================================================================
juce::AudioProcessor* JUCE_CALLTYPE createPluginFilter()
{
    // JUCE's wrapper takes ownership of the returned processor.
    return new VornProcessor (juce::PluginHostType::jucePlugInClientCurrentWrapperType);
}
