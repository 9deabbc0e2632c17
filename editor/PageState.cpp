#include "editor/PageState.h"

#include "editor/EditorZoom.h"
#include "editor/PageValues.h"
#include "library/KitLibrary.h"
#include "processor/UpdateChecker.h"
#include "processor/VornProcessor.h"

#include <algorithm>
#include <cmath>

namespace
{
// The page's maximum name length for parameters.
constexpr int maxParameterNameLength = 64;

// Bars by "fill_every" option index.
constexpr int fillEveryBars[] = { 0, 2, 4, 8, 16 };

// Idle ticks go out this long after the last change, then one in idleTickInterval.
constexpr juce::uint32 changeWindowMs = 1000;
// At the editor's 60 timer calls a second this leaves about four idle ticks a second.
constexpr int idleTickInterval = 15;

using Object = juce::DynamicObject;

// Calls the function for lanes 0 upwards, so the position in the array is the lane number.
template <typename Function>
juce::var perLane (Function&& valueOf)
{
    juce::Array<juce::var> lanes;
    for (int lane = 0; lane < patternLaneCount; ++lane)
        lanes.add (valueOf ((size_t) lane));
    return lanes;
}

// Mask halves go out as non-negative numbers, so bit 31 never turns into a sign.
juce::var low32 (uint64_t mask)
{
    return (juce::int64) (mask & 0xffffffffull);
}

// The page's bitwise operators work on 32 bits, hence two halves: bits 0 and 63 set give a low
// half of 1 and a high half of 2147483648.
juce::var high32 (uint64_t mask)
{
    return (juce::int64) (mask >> 32);
}

// Every velocity takes exactly two digits, so step i starts at character 2 * i; 5 followed by 127
// gives "057f".
template <size_t N>
juce::String velocityHex (const std::array<uint8_t, N>& velocities)
{
    juce::String text;
    text.preallocateBytes (2 * N);
    for (auto v : velocities)
        text << juce::String::toHexString ((int) v).paddedLeft ('0', 2);
    return text;
}

// A parameter that does not exist counts as off.
bool isOn (const std::atomic<float>* value)
{
    return value != nullptr && value->load() >= 0.5f;
}

// The parameter holds the option's index, not a bar count: 3.0 selects 8 bars. A missing,
// non-finite or out-of-range value gives 0, the same as the first option.
int fillEveryOf (const VornProcessor& processor)
{
    if (processor.fillEveryParam == nullptr)
        return 0;
    const float raw = processor.fillEveryParam->load();
    if (! std::isfinite (raw))
        return 0;
    const auto index = std::round (raw);
    return index >= 0.0f && index < (float) std::size (fillEveryBars) ? fillEveryBars[(int) index] : 0;
}

// Value and default are both normalised to 0..1, the same scale the ticks use for changes. Only
// choice parameters get "options", so the key's presence tells the page which kind it has.
juce::var parameterEntry (juce::RangedAudioParameter& parameter)
{
    auto* entry = new Object();
    entry->setProperty ("id", parameter.getParameterID());
    entry->setProperty ("name", parameter.getName (maxParameterNameLength));
    entry->setProperty ("value", (double) parameter.getValue());
    entry->setProperty ("def", (double) parameter.getDefaultValue());
    if (auto* choice = dynamic_cast<juce::AudioParameterChoice*> (&parameter))
    {
        juce::Array<juce::var> options;
        for (const auto& option : choice->choices)
            options.add (option);
        entry->setProperty ("options", options);
    }
    return entry;
}

juce::var sequencerState (VornProcessor& processor)
{
    // One copy serves all the pattern's keys below, so they agree with each other even if the
    // pattern is edited meanwhile.
    const auto pattern = processor.sequencer.getEditPattern();

    // Mutes are parameters, unlike the solos, which come from the pattern. Lane v sets bit v:
    // lanes 0 and 3 muted give 1 + 8 = 9.
    int mutes = 0;
    for (int v = 0; v < patternLaneCount; ++v)
        if (isOn (processor.muteParams[v]))
            mutes |= 1 << v;

    auto* seq = new Object();
    seq->setProperty ("lo", perLane ([&] (size_t i) { return low32 (pattern.steps[i]); }));
    seq->setProperty ("hi", perLane ([&] (size_t i) { return high32 (pattern.steps[i]); }));
    seq->setProperty ("length", perLane ([&] (size_t i) { return juce::var (pattern.length[i]); }));
    seq->setProperty ("rate", perLane ([&] (size_t i) { return juce::var (pattern.rate[i]); }));
    seq->setProperty ("mutes", mutes);
    seq->setProperty ("solos", (int) pattern.solos);
    seq->setProperty ("bpm", pattern.bpm);
    seq->setProperty ("swing", pattern.swing);
    seq->setProperty ("alo", perLane ([&] (size_t i) { return low32 (pattern.accents[i]); }));
    seq->setProperty ("ahi", perLane ([&] (size_t i) { return high32 (pattern.accents[i]); }));
    seq->setProperty ("accent", pattern.accentAmount);
    seq->setProperty ("vel", perLane ([&] (size_t i) { return juce::var (velocityHex (pattern.velocity[i])); }));
    seq->setProperty ("enabled", pattern.enabled);
    seq->setProperty ("playing", processor.sequencer.runningPublished.load());
    seq->setProperty ("fill", perLane ([&] (size_t i) { return juce::var ((int) pattern.fill[i]); }));
    seq->setProperty ("facc", perLane ([&] (size_t i) { return juce::var ((int) pattern.fillAccent[i]); }));
    seq->setProperty ("fvel", perLane ([&] (size_t i) { return juce::var (velocityHex (pattern.fillVelocity[i])); }));
    seq->setProperty ("every", fillEveryOf (processor));
    return seq;
}

// Both conditions must hold, the capability and one of these three plug-in formats; otherwise the
// state has no "outputs" key at all.
bool reportsOutputs (const VornProcessor& processor)
{
    using W = juce::AudioProcessor::WrapperType;
    const auto wrapper = processor.wrapperType;
    return processor.multiOutCapable
           && (wrapper == W::wrapperType_VST3 || wrapper == W::wrapperType_AudioUnit || wrapper == W::wrapperType_AudioUnitv3);
}
} // namespace

juce::var buildStateJson (PageHost& host)
{
    auto& processor = host.getVornProcessor();

    juce::Array<juce::var> params;
    for (auto* parameter : processor.getParameters())
        if (auto* ranged = dynamic_cast<juce::RangedAudioParameter*> (parameter))
            params.add (parameterEntry (*ranged));

    auto* state = new Object();
    state->setProperty ("params", params);
    state->setProperty ("seq", sequencerState (processor));
    // Taken from the width the page really has, not from the stored scale, so a size set by
    // dragging is reported too.
    state->setProperty ("zoom", (double) host.getPageWidth() / (double) editorBaseWidth);
    state->setProperty ("ui", host.getInterfaceSettings());
    state->setProperty ("kits", host.getKitLibrary().kitListJson ({}));
    state->setProperty ("view", processor.getViewState());
    state->setProperty ("touch", false);
    state->setProperty ("standalone", isStandaloneApplication());
    if (reportsOutputs (processor))
        state->setProperty ("outputs", processor.separateOutputs.load() ? "sep" : "main");
    if (processor.producesMidiFlag && processor.wrapperType != juce::AudioProcessor::wrapperType_Undefined)
        state->setProperty ("midiout", processor.midiOutEnabled.load());
    state->setProperty ("gm", isOn (processor.noteMapParam));
    state->setProperty ("drag", true);
    if (processor.updateChecker != nullptr)
        state->setProperty ("update", processor.updateChecker->getUpdateInfo().version);
    return state;
}

bool isIdle (const TickMemory& memory, juce::uint32 nowMs)
{
    return nowMs - memory.lastChangeMs > changeWindowMs;
}

Tick buildTick (VornProcessor& processor, TickMemory& memory, juce::uint32 nowMs, int ticksPerCall)
{
    auto& sequencer = processor.sequencer;
    ticksPerCall = juce::jmax (1, ticksPerCall);

    // Sixty times a second: the keys are looked up in JUCE's string pool once.
    static const juce::Identifier posKey ("pos"), playingKey ("playing"), fillKey ("fill"), fposKey ("fpos"),
        hostKey ("host"), bpmKey ("bpm"), peakKey ("peak"), hitsKey ("hits"), paramsKey ("params"), kitKey ("kit"),
        updKey ("upd");

    if (memory.parameters.empty())
        for (auto* parameter : processor.getParameters())
            memory.parameters.push_back (dynamic_cast<juce::RangedAudioParameter*> (parameter));

    juce::Array<juce::var> positions;
    for (auto& step : sequencer.currentStep)
        positions.add (step.load());

    auto* changedParameters = new Object();
    const juce::var params (changedParameters);
    for (size_t i = 0; i < memory.parameters.size() && i < memory.sentParameterValues.size(); ++i)
    {
        auto* ranged = memory.parameters[i];
        if (ranged == nullptr)
            continue;
        const float value = ranged->getValue();
        auto& sent = memory.sentParameterValues[i];
        // Written so that a NaN on either side counts as a change.
        if (! (value == sent))
        {
            changedParameters->setProperty (ranged->getParameterID(), (double) value);
            sent = value;
        }
    }

    const double hostBpm = processor.hostBpm.load();
    const bool playing = sequencer.runningPublished.load();
    const int fillState = sequencer.fillState.load();
    const int fillPosition = playing && fillState == 2 ? sequencer.fillStep.load() : -1;
    // The pattern is copied only when the host gives no tempo.
    const double bpm = hostBpm > 0.0 ? hostBpm : sequencer.getEditPattern().bpm;
    const double peak = std::max (memory.heldPeak, (double) processor.outputPeak.exchange (0.0f));
    const int hits = processor.triggeredVoices.exchange (0);

    auto* tick = new Object();
    const juce::var payload (tick);
    tick->setProperty (posKey, positions);
    tick->setProperty (playingKey, playing);
    tick->setProperty (fillKey, fillState);
    tick->setProperty (fposKey, fillPosition);
    tick->setProperty (hostKey, sequencer.hostSynced.load() && hostBpm > 0.0);
    tick->setProperty (bpmKey, bpm);
    tick->setProperty (peakKey, peak);
    tick->setProperty (hitsKey, hits);
    tick->setProperty (paramsKey, params);

    bool extraKey = false;
    auto kit = processor.kitState.currentKitJson();
    auto kitText = oneLineJson (kit);
    if (kitText != memory.lastKit)
    {
        memory.lastKit = std::move (kitText);
        tick->setProperty (kitKey, kit);
        extraKey = true;
    }

    if (const auto& checker = processor.updateChecker)
    {
        const int counter = checker->getChangeCounter();
        if (counter != memory.lastUpdateCounter)
        {
            memory.lastUpdateCounter = counter;
            tick->setProperty (updKey, checker->getUpdateInfo().version);
            extraKey = true;
        }
    }

    // What the page would show differently, besides the level.
    const bool news = changedParameters->getProperties().size() > 0
                      || playing != memory.lastPlaying
                      || positions != memory.lastPositions
                      || ! (bpm == memory.lastBpm)
                      || hits != 0
                      || fillState != memory.lastFillState
                      || fillPosition != memory.lastFillPosition
                      || extraKey;
    const bool changed = news || peak > 0.0 || fillPosition >= 0 || playing;

    if (changed)
        memory.lastChangeMs = nowMs;

    memory.lastPlaying = playing;
    memory.lastPositions = positions;
    memory.lastFillState = fillState;
    memory.lastFillPosition = fillPosition;
    memory.lastBpm = bpm;

    bool send = true;
    if (changed)
    {
        memory.idleTicks = 0;
    }
    else if (nowMs - memory.lastChangeMs > changeWindowMs)
    {
        // One in every idleTickInterval ticks, however many this call stands for.
        const int before = memory.idleTicks;
        memory.idleTicks += ticksPerCall;
        send = memory.idleTicks / idleTickInterval != before / idleTickInterval;
        if (memory.idleTicks >= idleTickInterval * 1000)
            memory.idleTicks %= idleTickInterval;
    }

    if (send && ! news && memory.ticksSinceSent + ticksPerCall < levelTickInterval)
        send = false;

    if (send)
    {
        memory.ticksSinceSent = 0;
        memory.heldPeak = 0.0;
    }
    else
    {
        memory.ticksSinceSent = juce::jmin (memory.ticksSinceSent + ticksPerCall, levelTickInterval);
        memory.heldPeak = peak;
    }
    return { payload, send };
}
