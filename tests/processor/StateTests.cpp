/*
 * Checks that a processor's state survives saving and restoring, that damaged or foreign states
 * are refused whole, and that presets carry sound and pattern but no editor, output or kit
 * settings. Most tests fill a processor with seeded random values, save it to a blob, edit the XML
 * inside, feed it to another processor and compare the outcome. The sequencer's transport
 * generation ties the tests together: an accepted restore raises it by one, while an applied
 * preset or a refused state leaves it alone. Snapshots are taken before the call under test,
 * because comparisons are made against the target's own earlier values.
 */
#include "processor/KitValues.h"
#include "processor/PluginState.h"
#include "processor/VoiceTables.h"
#include "processor/VornProcessor.h"
#include "tests/processor/GestureCounter.h"

#include <gtest/gtest.h>

#include <atomic>
#include <functional>
#include <iterator>
#include <memory>
#include <random>
#include <string>
#include <thread>
#include <vector>

namespace
{
using XmlPtr = std::unique_ptr<juce::XmlElement>;

juce::MemoryBlock save (VornProcessor& p)
{
    juce::MemoryBlock block;
    p.getStateInformation (block);
    return block;
}

void restore (VornProcessor& p, const juce::MemoryBlock& block)
{
    p.setStateInformation (block.getData(), (int) block.getSize());
}

// Returns null when the blob does not hold readable XML, so a test asserts on the result before
// using it. The caller owns the element.
XmlPtr toXml (const juce::MemoryBlock& block)
{
    return juce::AudioProcessor::getXmlFromBinary (block.getData(), (int) block.getSize());
}

// The inverse of toXml: it wraps an edited element in JUCE's binary form, so the damage reaches
// setStateInformation by the same route as a host's saved data.
juce::MemoryBlock toBlob (const juce::XmlElement& xml)
{
    juce::MemoryBlock block;
    juce::AudioProcessor::copyXmlToBinary (xml, block);
    return block;
}

// Gives a readable difference when two states do not match. Unreadable blobs all yield the same
// placeholder, so equal text alone does not prove equal blobs; where that matters the tests
// compare the bytes as well.
std::string textOf (const juce::MemoryBlock& block)
{
    const auto xml = toXml (block);
    return xml != nullptr ? xml->toString().toStdString() : std::string ("(no element)");
}

// What a wrapper does: announce the type, then call the factory.
std::unique_ptr<VornProcessor> makeByWrapper (juce::AudioProcessor::WrapperType type)
{
    // Both announcements must precede the factory call, since a JUCE processor takes its wrapper
    // type while it is being constructed.
    juce::PluginHostType::jucePlugInClientCurrentWrapperType = type;
    juce::AudioProcessor::setTypeOfNextNewPlugin (type);
    std::unique_ptr<VornProcessor> p (dynamic_cast<VornProcessor*> (createPluginFilter()));
    // Both values outlive this call, so they are put back to undefined; otherwise processors made
    // later in the same test program would also be taken for this wrapper's.
    juce::AudioProcessor::setTypeOfNextNewPlugin (juce::AudioProcessor::wrapperType_Undefined);
    juce::PluginHostType::jucePlugInClientCurrentWrapperType = juce::AudioProcessor::wrapperType_Undefined;
    return p;
}

// Keeps the order of getParameters and leaves out parameters that are not ranged. The order test
// relies on this count to find the sequencer, which must sit right after the last PARAM.
std::vector<juce::RangedAudioParameter*> rangedParameters (VornProcessor& p)
{
    std::vector<juce::RangedAudioParameter*> result;
    for (auto* parameter : p.getParameters())
        if (auto* ranged = dynamic_cast<juce::RangedAudioParameter*> (parameter))
            result.push_back (ranged);
    return result;
}

// Takes the value in the parameter's own units and converts it to the 0 to 1 scale that the host
// call expects. A failed ASSERT here leaves only this helper, so the calling test carries on after
// an unknown id.
void setParam (VornProcessor& p, const juce::String& id, float value)
{
    auto* param = findRangedParameter (p, id);
    ASSERT_NE (nullptr, param) << id;
    param->setValueNotifyingHost (param->convertTo0to1 (value));
}

// Dereferences the lookup without a check, so the id must name an existing ranged parameter.
float getParam (VornProcessor& p, const juce::String& id)
{
    return parameterValue (*findRangedParameter (p, id));
}

// Packs the mute parameters into the same layout as the "mutes" attribute: bit v is set when voice
// v reads 0.5 or more. With voices 0 and 2 muted the result is 1 | 4 = 0x5.
uint16_t muteBits (VornProcessor& p)
{
    uint16_t bits = 0;
    for (int v = 0; v < numVoices; ++v)
        if (getParam (p, juce::String ("mute_") + voiceIds[v]) >= 0.5f)
            bits = (uint16_t) (bits | (1 << v));
    return bits;
}

// Finds the first PARAM with this id, or null. The element still belongs to root, so the pointer
// dies with it once a test removes it from the tree.
juce::XmlElement* paramElement (juce::XmlElement& root, const juce::String& id)
{
    for (auto* child : root.getChildWithTagNameIterator ("PARAM"))
        if (child->getStringAttribute ("id") == id)
            return child;
    return nullptr;
}

// Builds a pattern whose values all lie inside the ranges a restore accepts, so a round trip must
// return it exactly. The same seed gives the same pattern, which lets a failing seed be run again.
Pattern randomPattern (std::mt19937& rng)
{
    auto p = makeDefaultPattern();
    // The generator yields 32 bits at a time, so two draws are joined to cover all 64 steps of a
    // lane.
    auto bits = [&] { return ((uint64_t) rng() << 32) | rng(); };
    std::uniform_int_distribution<int> velocity (1, 127), length (1, patternStepCount), rate (0, patternRateCount - 1);
    for (size_t i = 0; i < (size_t) patternLaneCount; ++i)
    {
        p.steps[i] = bits();
        // Accents are confined to steps that play, because a restore drops the others and the
        // round trip would then differ. With steps 0x11, drawn accents of 0xff become 0x11.
        p.accents[i] = bits() & p.steps[i];
        p.length[i] = length (rng);
        p.rate[i] = rate (rng);
        // Some lanes keep the default velocities or have no fills, which the writer leaves out.
        if (i % 3 != 0)
            for (auto& v : p.velocity[i])
                v = (uint8_t) velocity (rng);
        if (i % 2 == 0)
        {
            // Setting the lowest bit keeps the fill from being zero, so each even lane has a fill
            // row to be written. The accents are masked by it for the same reason as the step
            // accents.
            p.fill[i] = (uint16_t) (rng() | 1);
            p.fillAccent[i] = (uint16_t) (rng() & p.fill[i]);
        }
        // Lanes 1, 5, 9 and 13 get fill velocities but, being odd, no fill steps. This covers the
        // case where fill velocities must be saved although the lane's fill itself is left out.
        if (i % 4 == 1)
            for (auto& v : p.fillVelocity[i])
                v = (uint8_t) velocity (rng);
    }
    p.bpm = std::uniform_real_distribution<double> (minPatternBpm, maxPatternBpm) (rng);
    // The range matches the limits that the rejection test probes from outside with 0.49 and 0.76.
    p.swing = std::uniform_real_distribution<double> (0.5, 0.75) (rng);
    p.accentAmount = std::uniform_real_distribution<double> (0.0, 1.0) (rng);
    p.solos = (uint16_t) rng();
    p.enabled = (rng() & 1) != 0;
    return p;
}

// Every parameter but the fill button (a restore never takes it) at a random value, a random
// pattern playing (a restore must stop it), the editor values, a view and a user kit.
void randomise (VornProcessor& p, std::mt19937& rng)
{
    // Draws on the normalised scale, so each parameter lands inside its own range whatever its
    // units are.
    std::uniform_real_distribution<float> unit (0.0f, 1.0f);
    for (auto* parameter : rangedParameters (p))
        if (parameter->getParameterID() != "fill")
            parameter->setValueNotifyingHost (unit (rng));
    // The pattern is set first and the transport started afterwards, so every randomised processor
    // is playing when it is saved or used as a target.
    p.sequencer.setPattern (randomPattern (rng));
    p.sequencer.start();

    // Stays within 0.5 to 2, the limits a restore clamps to, so the saved value comes back
    // unchanged.
    p.uiScale.store (std::uniform_real_distribution<float> (0.5f, 2.0f) (rng));
    // Width and height are given together or not at all. A size is drawn from 1 to 8192, the
    // accepted maximum, while 0 stands for an editor without a size and is not written to the
    // state.
    const bool sized = (rng() % 3) != 0;
    p.uiWidth.store (sized ? (int32_t) (1 + rng() % 8192) : 0);
    p.uiHeight.store (sized ? (int32_t) (1 + rng() % 8192) : 0);
    p.separateOutputs.store ((rng() & 1) != 0);
    p.midiOutEnabled.store ((rng() & 1) != 0);
    p.setViewState ("seq/" + juce::String ((int) (rng() % 100)));
    // The kit is set last because its values are read from the parameters, which must already hold
    // their random settings by then.
    p.kitState.setCurrentKit (KitSource::user, "Mine " + juce::String ((int) (rng() % 100)), currentKitValues (p), false);
}

// Leaves out playing, the transport generation and the fill requests, because restores and presets
// treat these differently and each caller checks them itself. Values are compared exactly or as
// nearly equal doubles, so any precision lost in the text form shows up.
void expectSamePattern (const Pattern& expected, const Pattern& actual, const std::string& label)
{
    EXPECT_EQ (expected.steps, actual.steps) << label;
    EXPECT_EQ (expected.accents, actual.accents) << label;
    EXPECT_EQ (expected.length, actual.length) << label;
    EXPECT_EQ (expected.rate, actual.rate) << label;
    EXPECT_TRUE (expected.velocity == actual.velocity) << label;
    EXPECT_EQ (expected.fill, actual.fill) << label;
    EXPECT_EQ (expected.fillAccent, actual.fillAccent) << label;
    EXPECT_TRUE (expected.fillVelocity == actual.fillVelocity) << label;
    EXPECT_EQ (expected.solos, actual.solos) << label;
    EXPECT_DOUBLE_EQ (expected.bpm, actual.bpm) << label;
    EXPECT_DOUBLE_EQ (expected.swing, actual.swing) << label;
    EXPECT_DOUBLE_EQ (expected.accentAmount, actual.accentAmount) << label;
    EXPECT_EQ (expected.enabled, actual.enabled) << label;
}

// Everything a restore could change. The state blob holds the parameters, the pattern, the
// editor values and the kit; the transport and the fill button are not in it.
struct Snapshot
{
    juce::MemoryBlock state;
    bool playing = false;
    // Rises by one with each accepted restore. Comparing it reveals a restore that was accepted
    // even if it happened to write back the values already there.
    uint64_t generation = 0;
    float fill = 0.0f;
    float uiScale = 0.0f;
    int32_t uiWidth = 0, uiHeight = 0;
    bool separateOutputs = false, midiOut = false;
    KitSource kitSource = KitSource::custom;
    juce::String kitName;
};

// Playing and generation are read from one copy of the pattern, so they belong to the same moment.
Snapshot snapshotOf (VornProcessor& p)
{
    Snapshot s;
    s.state = save (p);
    const auto pattern = p.sequencer.getEditPattern();
    s.playing = pattern.playing;
    s.generation = pattern.transportGeneration;
    s.fill = getParam (p, "fill");
    s.uiScale = p.uiScale.load();
    s.uiWidth = p.uiWidth.load();
    s.uiHeight = p.uiHeight.load();
    s.separateOutputs = p.separateOutputs.load();
    s.midiOut = p.midiOutEnabled.load();
    s.kitSource = p.kitState.getKitSource();
    s.kitName = p.kitState.getKitDisplayName();
    return s;
}

// Compares the state as text first, so that a failure prints what differs, and then as bytes,
// which also covers blobs that cannot be read as XML. The remaining fields are compared one by one
// so that a failure names the value that moved.
void expectUnchanged (const Snapshot& before, VornProcessor& p, const std::string& label)
{
    const auto after = snapshotOf (p);
    EXPECT_EQ (textOf (before.state), textOf (after.state)) << label;
    EXPECT_TRUE (before.state == after.state) << label;
    EXPECT_EQ (before.playing, after.playing) << label;
    EXPECT_EQ (before.generation, after.generation) << label;
    EXPECT_EQ (before.fill, after.fill) << label;
    EXPECT_EQ (before.uiScale, after.uiScale) << label;
    EXPECT_EQ (before.uiWidth, after.uiWidth) << label;
    EXPECT_EQ (before.uiHeight, after.uiHeight) << label;
    EXPECT_EQ (before.separateOutputs, after.separateOutputs) << label;
    EXPECT_EQ (before.midiOut, after.midiOut) << label;
    EXPECT_EQ (before.kitSource, after.kitSource) << label;
    EXPECT_EQ (before.kitName, after.kitName) << label;
}

// A state as an older version wrote it, by hand: every engine parameter at its default except
// bd_tune, minus the ids left out; sixteen lanes of four steps at eighths; no kit attributes.
XmlPtr handWrittenState (VornProcessor& p, int version, const juce::StringArray& leaveOut)
{
    auto root = std::make_unique<juce::XmlElement> ("VornState");
    root->setAttribute ("version", version);
    root->setAttribute ("uiScale", "1.0");
    for (auto* parameter : rangedParameters (p))
    {
        // Mutes and the fill controls get no PARAM here. The mutes travel as the "mutes" bit mask
        // of the sequencer element instead, so a restore must fill in these parameters without
        // finding them among the children.
        const auto id = parameter->getParameterID();
        if (leaveOut.contains (id) || id.startsWith ("mute_") || id == "fill" || id == "fill_every")
            continue;
        auto* param = root->createNewChildElement ("PARAM");
        param->setAttribute ("id", id);
        // Values are written in the parameter's own units, not normalised. The odd one out, 20 for
        // bd_tune, lets a test tell a value that was read from the state from one that was merely
        // left at its default.
        param->setAttribute ("value", id == "bd_tune" ? juce::String ("20") : juce::String (parameterDefault (*parameter)));
    }
    auto* seq = root->createNewChildElement ("SEQUENCER");
    for (int i = 0; i < patternLaneCount; ++i)
    {
        seq->setAttribute ("length" + juce::String (i), "8");
        seq->setAttribute ("rate" + juce::String (i), "1");
    }
    seq->setAttribute ("bpm", "98.5");
    seq->setAttribute ("swing", "0.6");
    // The mask 3 has bits 0 and 1 set, so the first two voices are muted.
    seq->setAttribute ("mutes", "3");
    seq->setAttribute ("enabled", "1");
    // Four steps means the low four bits: hexadecimal f sets steps 0 to 3 in a lane whose length
    // is 8. No accents are written, as these older states have none.
    for (int i = 0; i < patternLaneCount; ++i)
        seq->setAttribute ("lane" + juce::String (i), "000000000000000f");
    return root;
}

juce::String repeated (const char* text, int times)
{
    return juce::String::repeatedString (text, times);
}
} // namespace

// Saves a playing random processor, restores it into a fresh one and saves again. Equal bytes show
// that nothing is lost or reordered, and the value checks after that show that the restored
// settings really reached the live parameters, pattern and editor values.
TEST (State, RoundTripsByteForByteWithTheSameParametersPatternAndEditorValues)
{
    for (unsigned seed : { 1u, 2u, 3u, 4u })
    {
        const auto label = "seed " + std::to_string (seed);
        std::mt19937 rng (seed);
        VornProcessor source;
        randomise (source, rng);
        const auto saved = save (source);

        VornProcessor target;
        // A pending fill request makes the target's counter differ from a fresh one, so the check
        // below would notice a restore that reset it or copied it from the source.
        target.sequencer.requestFill();
        const auto before = target.sequencer.getEditPattern();
        restore (target, saved);
        const auto again = save (target);
        EXPECT_EQ (textOf (saved), textOf (again)) << label;
        EXPECT_TRUE (saved == again) << label;

        for (auto* parameter : rangedParameters (source))
        {
            // The fill button is skipped because a restore leaves the target's own value in place.
            const auto id = parameter->getParameterID();
            if (id != "fill")
            {
                EXPECT_EQ (parameterValue (*parameter), getParam (target, id)) << label << " " << id;
            }
        }

        const auto original = source.sequencer.getEditPattern();
        const auto restored = target.sequencer.getEditPattern();
        expectSamePattern (original, restored, label);
        // Confirms that the source was running, so the stopped target below owes its state to the
        // restore and not to a source that never played.
        EXPECT_TRUE (original.playing);
        EXPECT_FALSE (restored.playing) << label;
        EXPECT_EQ (before.transportGeneration + 1, restored.transportGeneration) << label;
        EXPECT_EQ (before.fillRequests, restored.fillRequests) << label;

        EXPECT_EQ (source.uiScale.load(), target.uiScale.load()) << label;
        EXPECT_EQ (source.uiWidth.load(), target.uiWidth.load()) << label;
        EXPECT_EQ (source.uiHeight.load(), target.uiHeight.load()) << label;
        EXPECT_EQ (source.separateOutputs.load(), target.separateOutputs.load()) << label;
        EXPECT_EQ (source.midiOutEnabled.load(), target.midiOutEnabled.load()) << label;
        EXPECT_EQ (source.getViewState().toString(), target.getViewState().toString()) << label;
        EXPECT_EQ (source.kitState.getKitSource(), target.kitState.getKitSource()) << label;
        EXPECT_EQ (source.kitState.getKitDisplayName(), target.kitState.getKitDisplayName()) << label;
        EXPECT_EQ (source.kitState.isKitEdited(), target.kitState.isKitEdited()) << label;
    }
}

TEST (State, WritesItsAttributesAndChildrenInTheirFixedOrder)
{
    std::mt19937 rng (11);
    VornProcessor p;
    randomise (p, rng);
    // The random values may include no size, and the state would then lack uiW and uiH. Fixing a
    // size makes the list of root attributes below complete for any seed.
    p.uiWidth.store (640);
    p.uiHeight.store (480);
    const auto xml = toXml (save (p));
    ASSERT_NE (nullptr, xml);

    juce::StringArray rootNames;
    for (int i = 0; i < xml->getNumAttributes(); ++i)
        rootNames.add (xml->getAttributeName (i));
    EXPECT_EQ ((juce::StringArray { "view", "version", "uiScale", "uiW", "uiH", "separateOutputs", "midiOut", "kitSource",
                                    "kitName", "kitEdited", "kitRef" }),
               rootNames);
    EXPECT_EQ (juce::String ("3"), xml->getStringAttribute ("version"));

    // One PARAM per parameter, then the sequencer last.
    const auto parameters = rangedParameters (p);
    ASSERT_EQ ((int) parameters.size() + 1, xml->getNumChildElements());
    for (int i = 0; i < (int) parameters.size(); ++i)
        EXPECT_TRUE (xml->getChildElement (i)->hasTagName ("PARAM")) << i;
    const auto* seq = xml->getChildElement ((int) parameters.size());
    ASSERT_TRUE (seq->hasTagName ("SEQUENCER"));

    // Optional attributes appear only where the pattern differs from their defaults.
    const auto pattern = p.sequencer.getEditPattern();
    // The expected names are built in writing order, since the comparison covers order as well as
    // presence. All length and rate pairs come first, then the single values, then every lane,
    // then every accent, and the optional attributes last.
    juce::StringArray expected;
    for (int i = 0; i < patternLaneCount; ++i)
        expected.addArray (juce::StringArray { "length" + juce::String (i), "rate" + juce::String (i) });
    expected.addArray (juce::StringArray { "bpm", "swing", "accentAmount", "mutes", "solos", "enabled" });
    for (int i = 0; i < patternLaneCount; ++i)
        expected.add ("lane" + juce::String (i));
    for (int i = 0; i < patternLaneCount; ++i)
        expected.add ("accent" + juce::String (i));
    // Generic, so that it serves both the velocities of the 64 steps and those of the shorter fill
    // row. The attribute is expected as soon as one velocity differs from the default.
    auto allDefault = [] (const auto& velocities) {
        for (auto v : velocities)
            if (v != defaultStepVelocity)
                return false;
        return true;
    };
    for (size_t i = 0; i < (size_t) patternLaneCount; ++i)
        if (! allDefault (pattern.velocity[i]))
            expected.add ("vel" + juce::String ((int) i));
    // Unlike the step velocities, the fill attributes are grouped by lane: fill, fillacc and
    // fillvel of one lane come before those of the next. Fill accents need a non-empty fill, but
    // fill velocities are written without one.
    for (size_t i = 0; i < (size_t) patternLaneCount; ++i)
    {
        if (pattern.fill[i] != 0)
            expected.add ("fill" + juce::String ((int) i));
        if (pattern.fill[i] != 0 && pattern.fillAccent[i] != 0)
            expected.add ("fillacc" + juce::String ((int) i));
        if (! allDefault (pattern.fillVelocity[i]))
            expected.add ("fillvel" + juce::String ((int) i));
    }
    if (getParam (p, "fill_every") != 0.0f)
        expected.add ("fillEvery");

    juce::StringArray names;
    for (int i = 0; i < seq->getNumAttributes(); ++i)
        names.add (seq->getAttributeName (i));
    EXPECT_EQ (expected, names);

    // Masks as zero-padded lower-case hexadecimal.
    LaneEdit edit;
    edit.lane = 5;
    edit.steps = 0xABC;
    // The accent at bit 3 falls on a step that plays, since 0xabc has bit 3 set, so no masking of
    // accents can change the expected text.
    edit.accents = 0x8;
    p.sequencer.setLane (edit);
    const auto small = toXml (save (p));
    const auto* smallSeq = small->getChildByName ("SEQUENCER");
    EXPECT_EQ (juce::String ("0000000000000abc"), smallSeq->getStringAttribute ("lane5"));
    EXPECT_EQ (juce::String ("0000000000000008"), smallSeq->getStringAttribute ("accent5"));

    // An editor that never got a size writes none.
    p.uiWidth.store (0);
    const auto unsized = toXml (save (p));
    EXPECT_FALSE (unsized->hasAttribute ("uiW"));
    EXPECT_FALSE (unsized->hasAttribute ("uiH"));
}

// Applies one kind of damage at a time to a valid state and offers the result both as a host state
// and as a preset. Either way the target must stay exactly as it was, so validation has to finish
// before the first value is written.
TEST (State, ARejectedStateOrPresetChangesNothing)
{
    std::mt19937 rng (8);
    VornProcessor source;
    randomise (source, rng);
    const auto fixture = toXml (save (source));
    ASSERT_NE (nullptr, fixture);

    using Damage = std::function<void (juce::XmlElement& root, juce::XmlElement& seq)>;
    auto onRoot = [] (const char* name, juce::String value) {
        return Damage ([=] (juce::XmlElement& root, juce::XmlElement&) { root.setAttribute (name, value); });
    };
    // Sets the attribute whether or not the fixture has it. Lane 0 keeps its default velocities,
    // for example, so the rows on vel0 add that attribute instead of replacing it.
    auto onSeq = [] (const char* name, juce::String value) {
        return Damage ([=] (juce::XmlElement&, juce::XmlElement& seq) { seq.setAttribute (name, value); });
    };
    auto withoutSeq = [] (const char* name) {
        return Damage ([=] (juce::XmlElement&, juce::XmlElement& seq) { seq.removeAttribute (name); });
    };
    // The lookup is dereferenced directly, so the id must be one that the fixture holds.
    auto onParam = [] (const char* id, juce::String value) {
        return Damage ([=] (juce::XmlElement& root, juce::XmlElement&) { paramElement (root, id)->setAttribute ("value", value); });
    };

    struct Case
    {
        const char* what;
        Damage damage;
    };
    // The range rows sit just outside the accepted limits, such as lengths 0 and 65 around 1 to
    // 64, so that a limit off by one is caught. The duplicated PARAM is inserted before the last
    // child, which keeps the sequencer last and leaves the duplicate as the only thing wrong.
    const Case cases[] = {
        // Structure and version.
        { "root tag", [] (auto& root, auto&) { root.setTagName ("VornStat"); } },
        { "no sequencer", [] (auto& root, auto& seq) { root.removeChildElement (&seq, true); } },
        { "version 0", onRoot ("version", "0") },
        { "version 4", onRoot ("version", "4") },
        { "no version", [] (auto& root, auto&) { root.removeAttribute ("version"); } },
        { "version 1 with bd_rev", onRoot ("version", "1") },
        { "version 1 with bd_dly only", [] (auto& root, auto&) {
             root.setAttribute ("version", "1");
             // The fixture holds both bass drum sends. Removing bd_rev leaves bd_dly alone, which
             // shows that either one is enough to refuse a version 1 state.
             root.removeChildElement (paramElement (root, "bd_rev"), true);
         } },
        { "version 3 without accentAmount", withoutSeq ("accentAmount") },
        { "no bpm", withoutSeq ("bpm") },
        { "no swing", withoutSeq ("swing") },
        { "no mutes", withoutSeq ("mutes") },
        { "no enabled", withoutSeq ("enabled") },
        { "no rate5", withoutSeq ("rate5") },
        { "no length9", withoutSeq ("length9") },
        { "no lane4", withoutSeq ("lane4") },
        { "no accent3", withoutSeq ("accent3") },
        // Out of range, or not whole.
        { "length 0", onSeq ("length0", "0") },
        { "length 65", onSeq ("length15", "65") },
        { "length 16.5", onSeq ("length2", "16.5") },
        { "rate -1", onSeq ("rate0", "-1") },
        { "rate 6", onSeq ("rate7", "6") },
        { "bpm 29.99", onSeq ("bpm", "29.99") },
        { "bpm 300.01", onSeq ("bpm", "300.01") },
        { "swing 0.49", onSeq ("swing", "0.49") },
        { "swing 0.76", onSeq ("swing", "0.76") },
        { "accentAmount 1.01", onSeq ("accentAmount", "1.01") },
        { "accentAmount -0.01", onSeq ("accentAmount", "-0.01") },
        { "mutes 65536", onSeq ("mutes", "65536") },
        { "mutes -1", onSeq ("mutes", "-1") },
        { "mutes 2.5", onSeq ("mutes", "2.5") },
        { "solos 65536", onSeq ("solos", "65536") },
        { "fillEvery 3", onSeq ("fillEvery", "3") },
        { "fillEvery 32", onSeq ("fillEvery", "32") },
        // Text that is not a number is not read as 0.
        { "bpm word", onSeq ("bpm", "fast") },
        { "bpm empty", onSeq ("bpm", "") },
        { "length with a unit", onSeq ("length0", "16 steps") },
        { "swing with a comma", onSeq ("swing", "0,6") },
        { "mutes in hex", onSeq ("mutes", "0x5") },
        { "fillEvery empty", onSeq ("fillEvery", "") },
        { "version word", onRoot ("version", "three") },
        { "uiW word", onRoot ("uiW", "wide") },
        { "midiOut word", onRoot ("midiOut", "yes") },
        { "PARAM value word", onParam ("bd_tune", "loud") },
        // Non-finite numbers.
        { "bpm nan", onSeq ("bpm", "nan") },
        { "bpm overflowing", onSeq ("bpm", "1e999") },
        { "swing inf", onSeq ("swing", "inf") },
        { "accentAmount nan", onSeq ("accentAmount", "nan") },
        { "mutes inf", onSeq ("mutes", "inf") },
        { "length nan", onSeq ("length0", "nan") },
        { "uiScale nan", onRoot ("uiScale", "nan") },
        { "uiScale inf", onRoot ("uiScale", "inf") },
        { "uiScale -inf", onRoot ("uiScale", "-inf") },
        { "uiH inf", onRoot ("uiH", "inf") },
        { "separateOutputs nan", onRoot ("separateOutputs", "nan") },
        { "PARAM value nan", onParam ("sd_tune", "nan") },
        { "PARAM value inf", onParam ("sd_tune", "inf") },
        // Hexadecimal fields.
        { "enabled true", onSeq ("enabled", "true") },
        { "enabled 2", onSeq ("enabled", "2") },
        { "lane of 15 digits", onSeq ("lane3", "000000000000001") },
        { "lane of 17 digits", onSeq ("lane3", "00000000000000001") },
        { "lane with 0x", onSeq ("lane3", "0x00000000000001") },
        { "accent of 15 digits", onSeq ("accent3", "000000000000001") },
        { "vel pair 00", onSeq ("vel0", repeated ("6e", 63) + "00") },
        { "vel pair 80", onSeq ("vel0", "80" + repeated ("6e", 63)) },
        { "vel of 127 digits", onSeq ("vel0", repeated ("6e", 63) + "6") },
        { "vel not hex", onSeq ("vel0", repeated ("6e", 63) + "6g") },
        { "fill of 3 digits", onSeq ("fill1", "fff") },
        { "fillacc not hex", onSeq ("fillacc0", "zz00") },
        { "fillvel pair 00", onSeq ("fillvel1", repeated ("6e", 15) + "00") },
        { "fillvel of 31 digits", onSeq ("fillvel1", repeated ("6e", 15) + "6") },
        // Parameters.
        { "PARAM missing", [] (auto& root, auto&) { root.removeChildElement (paramElement (root, "bd_tune"), true); } },
        { "PARAM twice", [] (auto& root, auto&) { root.insertChildElement (new juce::XmlElement (*paramElement (root, "bd_tune")), root.getNumChildElements() - 1); } },
        { "PARAM of no parameter", [] (auto& root, auto&) { paramElement (root, "bd_tune")->setAttribute ("id", "zz_tune"); } },
        { "PARAM without value", [] (auto& root, auto&) { paramElement (root, "bd_tune")->removeAttribute ("value"); } },
        { "PARAM value 128", onParam ("bd_tune", "128") },
        { "PARAM value -1", onParam ("bd_tune", "-1") },
        { "PARAM option 9", onParam ("bd_dist_type", "9") },
        { "child that is no PARAM", [] (auto& root, auto&) { root.createNewChildElement ("EXTRA"); } },
        { "second sequencer", [] (auto& root, auto& seq) { root.addChildElement (new juce::XmlElement (seq)); } },
    };

    // The undamaged fixture is accepted, so every rejection below comes from its damage alone.
    {
        VornProcessor fresh;
        const auto before = save (fresh);
        restore (fresh, toBlob (*fixture));
        // A changed state is the proof of acceptance here: the random fixture differs from a fresh
        // processor's values.
        ASSERT_FALSE (before == save (fresh));
    }

    // Another seed gives the target values that differ from the fixture's, so even a partly
    // applied state would be visible.
    std::mt19937 targetRng (9);
    VornProcessor target;
    randomise (target, targetRng);
    setParam (target, "fill", 1.0f);
    const auto before = snapshotOf (target);
    ASSERT_TRUE (before.playing);

    for (const auto& c : cases)
    {
        // Each row works on its own deep copy, so damage never adds up from one row to the next.
        // The target, however, is shared: if one row does change it, the rows after it fail too,
        // and the first failure is the one to look at.
        auto damaged = std::make_unique<juce::XmlElement> (*fixture);
        c.damage (*damaged, *damaged->getChildByName ("SEQUENCER"));
        restore (target, toBlob (*damaged));
        expectUnchanged (before, target, std::string ("state: ") + c.what);
        // The preset path takes the element itself and reports refusal through its return value,
        // whereas setStateInformation returns nothing and can be judged only by its effect.
        EXPECT_FALSE (target.applyPresetXml (*damaged)) << c.what;
        expectUnchanged (before, target, std::string ("preset: ") + c.what);
    }
}

// Covers input that is accepted but adjusted: sizes and scale are clamped, missing optional values
// fall back to defaults, and accents outside their steps are dropped. Each row pairs an edit of a
// valid state with a check of the processor that restored it.
TEST (State, EditorValuesClampAndSwitchesFollowTheirRules)
{
    std::mt19937 rng (21);
    VornProcessor source;
    randomise (source, rng);
    // The saved state holds the button released while each target has it pressed, so the row for
    // the fill button can tell whose value was kept.
    setParam (source, "fill", 0.0f);
    const auto fixture = toXml (save (source));
    ASSERT_NE (nullptr, fixture);

    using Damage = std::function<void (juce::XmlElement& root, juce::XmlElement& seq)>;
    using Check = std::function<void (VornProcessor&, const std::string&)>;
    struct Case
    {
        const char* what;
        // Creates the processor as the standalone application would. It is then not capable of
        // several outputs, so a saved separateOutputs of 1 must end up off.
        bool standalone;
        Damage damage;
        Check check;
    };
    auto onRoot = [] (const char* name, juce::String value) {
        return Damage ([=] (juce::XmlElement& root, juce::XmlElement&) { root.setAttribute (name, value); });
    };
    auto onSeq = [] (const char* name, juce::String value) {
        return Damage ([=] (juce::XmlElement&, juce::XmlElement& seq) { seq.setAttribute (name, value); });
    };
    auto withoutRoot = [] (std::initializer_list<const char*> names) {
        // The names are copied into a vector because the array behind an initializer_list lives
        // only until the call ends, while the returned function runs later, in the loop over the
        // cases.
        std::vector<const char*> list (names);
        return Damage ([=] (juce::XmlElement& root, juce::XmlElement&) {
            for (auto* name : list)
                root.removeAttribute (name);
        });
    };
    auto uiScaleIs = [] (float expected) {
        return Check ([=] (VornProcessor& p, const std::string& what) { EXPECT_EQ (expected, p.uiScale.load()) << what; });
    };
    auto sizeIs = [] (int32_t w, int32_t h) {
        return Check ([=] (VornProcessor& p, const std::string& what) {
            EXPECT_EQ (w, p.uiWidth.load()) << what;
            EXPECT_EQ (h, p.uiHeight.load()) << what;
        });
    };
    auto switchesAre = [] (bool separate, bool midi) {
        return Check ([=] (VornProcessor& p, const std::string& what) {
            EXPECT_EQ (separate, p.separateOutputs.load()) << what;
            EXPECT_EQ (midi, p.midiOutEnabled.load()) << what;
        });
    };
    auto fillEveryText = [] (const char* text) {
        return Check ([=] (VornProcessor& p, const std::string& what) {
            EXPECT_EQ (juce::String (text), findRangedParameter (p, "fill_every")->getCurrentValueAsText()) << what;
        });
    };
    // Adapts a check on a pattern to one on a processor by fetching the edit pattern first, so the
    // pattern rows need not repeat that call.
    auto pattern = [] (std::function<void (const Pattern&, const std::string&)> check) {
        return Check ([=] (VornProcessor& p, const std::string& what) { check (p.sequencer.getEditPattern(), what); });
    };

    const Case cases[] = {
        { "uiScale 3", false, onRoot ("uiScale", "3"), uiScaleIs (2.0f) },
        { "uiScale 0.1", false, onRoot ("uiScale", "0.1"), uiScaleIs (0.5f) },
        { "no uiScale", false, withoutRoot ({ "uiScale" }), uiScaleIs (1.0f) },
        { "uiW 9000", false, [] (auto& root, auto&) { root.setAttribute ("uiW", "9000"); root.setAttribute ("uiH", "9000"); }, sizeIs (8192, 8192) },
        { "uiW -5", false, [] (auto& root, auto&) { root.setAttribute ("uiW", "-5"); root.setAttribute ("uiH", "-1"); },
          [] (VornProcessor& p, const std::string& what) {
              // Negative sizes do not reject the state; they are stored as 0, which means no size.
              EXPECT_EQ (0, p.uiWidth.load()) << what;
              EXPECT_EQ (0, p.uiHeight.load()) << what;
              // Saved again, the state carries no size rather than the one it was given.
              const auto xml = toXml (save (p));
              EXPECT_FALSE (xml->hasAttribute ("uiW") || xml->hasAttribute ("uiH")) << what;
          } },
        { "no size", false, withoutRoot ({ "uiW", "uiH" }), sizeIs (0, 0) },
        { "switches 1", false, [] (auto& root, auto&) { root.setAttribute ("separateOutputs", "1"); root.setAttribute ("midiOut", "1"); }, switchesAre (true, true) },
        { "separateOutputs 1 on the main output only", true,
          [] (auto& root, auto&) { root.setAttribute ("separateOutputs", "1"); root.setAttribute ("midiOut", "1"); }, switchesAre (false, true) },
        { "switches 2", false, [] (auto& root, auto&) { root.setAttribute ("separateOutputs", "2"); root.setAttribute ("midiOut", "2"); }, switchesAre (false, false) },
        { "no switches", false, withoutRoot ({ "separateOutputs", "midiOut" }), switchesAre (false, false) },
        { "mutes 5", false, onSeq ("mutes", "5"),
          [] (VornProcessor& p, const std::string& what) { EXPECT_EQ (0x5, muteBits (p)) << what; } },
        { "fillEvery 8", false, onSeq ("fillEvery", "8"), fillEveryText ("8 bars") },
        { "no fillEvery", false, [] (auto&, auto& seq) { seq.removeAttribute ("fillEvery"); }, fillEveryText ("Off") },
        { "the fill button", false, [] (auto&, auto&) {},
          [] (VornProcessor& p, const std::string& what) { EXPECT_EQ (1.0f, getParam (p, "fill")) << what; } },
        { "no PARAM for the mutes and the fill controls", false,
          [] (auto& root, auto& seq) {
              // Runs from the end, since removing a child shifts the ones after it. The sequencer
              // element has no id, so its empty text matches neither prefix and it stays. The
              // prefix "fill" covers fill and fill_every alike.
              for (int i = root.getNumChildElements(); --i >= 0;)
                  if (auto* child = root.getChildElement (i); child->getStringAttribute ("id").startsWith ("mute_")
                                                              || child->getStringAttribute ("id").startsWith ("fill"))
                      root.removeChildElement (child, true);
              // 32768 is 1 << 15, so only voice 15 is muted. With the PARAM children gone, the
              // mask is the sole source of the mutes, and the other voices, muted before the
              // restore, must be released.
              seq.setAttribute ("mutes", "32768");
          },
          [] (VornProcessor& p, const std::string& what) { EXPECT_EQ (0x8000, muteBits (p)) << what; } },
        { "upper-case hexadecimal", false, onSeq ("lane0", "00000000000000FF"),
          pattern ([] (const Pattern& pat, const std::string& what) { EXPECT_EQ (0xFFu, pat.steps[0]) << what; }) },
        { "accents outside the steps", false,
          [] (auto&, auto& seq) { seq.setAttribute ("lane0", "0000000000000011"); seq.setAttribute ("accent0", "ffffffffffffffff"); },
          pattern ([] (const Pattern& pat, const std::string& what) { EXPECT_EQ (0x11u, pat.accents[0]) << what; }) },
        { "fill accents outside the fill", false,
          [] (auto&, auto& seq) { seq.setAttribute ("fill3", "00f0"); seq.setAttribute ("fillacc3", "ffff"); },
          pattern ([] (const Pattern& pat, const std::string& what) {
              // Only bits 4 to 7 are fill steps, so accents of ffff shrink to 00f0.
              EXPECT_EQ (0x00f0, pat.fill[3]) << what;
              EXPECT_EQ (0x00f0, pat.fillAccent[3]) << what;
          }) },
        { "no solos", false, [] (auto&, auto& seq) { seq.removeAttribute ("solos"); },
          pattern ([] (const Pattern& pat, const std::string& what) { EXPECT_EQ (0, pat.solos) << what; }) },
        { "old and kit attributes", false, onRoot ("melodicToms", "1"),
          [] (VornProcessor& p, const std::string& what) {
              for (auto* name : { "melodicToms", "kitSource", "kitName", "kitEdited", "kitRef" })
                  EXPECT_FALSE (p.valueTreeState.state.hasProperty (name)) << what << " " << name;
          } },
        { "view", false, onRoot ("view", "kit/2"),
          [] (VornProcessor& p, const std::string& what) {
              EXPECT_EQ (juce::String ("kit/2"), p.getViewState().toString()) << what;
          } },
    };

    for (const auto& c : cases)
    {
        auto p = c.standalone ? makeByWrapper (juce::AudioProcessor::wrapperType_Standalone) : std::make_unique<VornProcessor>();
        // Makes sure the wrapper type took effect before any result is judged; otherwise the
        // standalone row would not test what its name says.
        ASSERT_EQ (! c.standalone, p->multiOutCapable) << c.what;
        // Start from values that each row's restore must overwrite.
        for (int v = 0; v < numVoices; ++v)
            setParam (*p, juce::String ("mute_") + voiceIds[v], 1.0f);
        // The restore is meant to keep this value, unlike the others set here.
        setParam (*p, "fill", 1.0f);
        // Any setting other than Off will do, so that the row without fillEvery has to bring it
        // back to Off.
        setParam (*p, "fill_every", 4.0f);
        // The scale and sizes match none of the results expected in the table, so a restore that
        // skipped them would be noticed.
        p->uiScale.store (1.5f);
        p->uiWidth.store (300);
        p->uiHeight.store (200);
        p->separateOutputs.store (true);
        p->midiOutEnabled.store (true);
        const auto generation = p->sequencer.getEditPattern().transportGeneration;

        auto changed = std::make_unique<juce::XmlElement> (*fixture);
        c.damage (*changed, *changed->getChildByName ("SEQUENCER"));
        restore (*p, toBlob (*changed));
        // The generation tells acceptance from refusal. Without this check, a row whose state was
        // refused would be reported as a wrong value instead of as a state that was not accepted.
        ASSERT_EQ (generation + 1, p->sequencer.getEditPattern().transportGeneration) << c.what << ": not accepted";
        c.check (*p, c.what);
    }
}

TEST (State, OlderVersionsMigrate)
{
    // Start from a pattern with accents and a parameter set the old states do not hold.
    VornProcessor p;
    auto start = makeDefaultPattern();
    // Both sides of the pattern are marked so that the old state has something to clear: these
    // accents must be gone after a restore that brings none of its own.
    start.steps[0] = start.accents[0] = 0xff;
    start.accentAmount = 0.9;
    p.sequencer.setPattern (start);
    setParam (p, "bd_rev", 50.0f);
    setParam (p, "bd_dly", 60.0f);

    // Version 2 has no accents and no accent amount; any that it carries are not read.
    auto v2 = handWrittenState (p, 2, {});
    auto* seq = v2->getChildByName ("SEQUENCER");
    // The accent mask equals the lane's steps 0x0f, so trimming accents to the steps would leave
    // it whole. Only ignoring the attribute gives the expected 0, and likewise 0.9 must give way
    // to 0.5.
    seq->setAttribute ("accent0", "000000000000000f");
    seq->setAttribute ("accentAmount", "0.9");
    restore (p, toBlob (*v2));
    auto pattern = p.sequencer.getEditPattern();
    EXPECT_EQ (0x0fu, pattern.steps[0]);
    for (auto accents : pattern.accents)
        EXPECT_EQ (0u, accents);
    EXPECT_EQ (0.5, pattern.accentAmount);
    EXPECT_EQ (98.5, pattern.bpm);
    EXPECT_EQ (0.6, pattern.swing);
    EXPECT_EQ (8, pattern.length[15]);
    EXPECT_EQ (1, pattern.rate[15]);
    EXPECT_EQ (0x3, muteBits (p));
    EXPECT_EQ (20.0f, getParam (p, "bd_tune"));
    // Version 2 does hold the two sends, written here at their defaults, so they replace the 50
    // and 60 set above.
    EXPECT_EQ (parameterDefault (*findRangedParameter (p, "bd_rev")), getParam (p, "bd_rev"));

    const auto rewritten = toXml (save (p));
    // A migrated state is saved in the current version, with the accent amount that the old one
    // lacked.
    EXPECT_EQ (3, rewritten->getIntAttribute ("version"));
    EXPECT_TRUE (rewritten->getChildByName ("SEQUENCER")->hasAttribute ("accentAmount"));

    // Version 1 also lacks the bass drum's sends, which start at 0.
    setParam (p, "bd_rev", 50.0f);
    setParam (p, "bd_dly", 60.0f);
    restore (p, toBlob (*handWrittenState (p, 1, { "bd_rev", "bd_dly" })));
    // The sends must be set to 0 explicitly. If a missing PARAM simply left the parameter alone,
    // the 50 and 60 from before would still be there.
    EXPECT_EQ (0.0f, getParam (p, "bd_rev"));
    EXPECT_EQ (0.0f, getParam (p, "bd_dly"));
    EXPECT_EQ (20.0f, getParam (p, "bd_tune"));
    EXPECT_EQ (0.5, p.sequencer.getEditPattern().accentAmount);

    // A version 1 state that already names one of them is not one that version 1 wrote.
    setParam (p, "bd_rev", 50.0f);
    const auto before = snapshotOf (p);
    restore (p, toBlob (*handWrittenState (p, 1, { "bd_dly" })));
    expectUnchanged (before, p, "version 1 with bd_rev");
    restore (p, toBlob (*handWrittenState (p, 1, {})));
    expectUnchanged (before, p, "version 1 with both sends");
}

// Feeds 400 damaged blobs, a hundred of each of four kinds, to one processor. Some may still be
// valid, so the test does not demand refusal: it requires that an input not taken as a state
// changes nothing, and that every value stays in range either way.
TEST (State, DamagedBlobsNeverCrashHalfApplyOrLeaveAParameterOutOfRange)
{
    std::mt19937 rng (2024);
    VornProcessor source;
    randomise (source, rng);
    const auto valid = save (source);
    const auto validXml = toXml (valid);

    VornProcessor p;
    // A null pointer with no data, and then a valid pointer with a length of zero, must both
    // return without reading anything.
    p.setStateInformation (nullptr, 0);
    p.setStateInformation (valid.getData(), 0);

    // A mix of texts that some attributes accept and others refuse: "3" may serve as a length but
    // not as a fill interval, and 64 pairs of "6e" suit the velocities while 64 pairs of "00" do
    // not.
    const juce::String tokens[] = { "", "nan", "inf", "-1", "0", "1", "3", "65", "128", "1e9", "0.5", "abc", "0x10", "ffff",
                                    "000000000000000g", repeated ("6e", 64), repeated ("00", 64) };
    // Returns 0 to n - 1. The modulo needs n above 0, so callers that pick an attribute check
    // first that there is one.
    auto pick = [&] (int n) { return (int) (rng() % (unsigned) n); };

    for (int round = 0; round < 400; ++round)
    {
        juce::MemoryBlock blob;
        switch (round % 4)
        {
            case 0: // random bytes, half of them behind the binary XML header
            {
                // Otherwise the block stays as made: JUCE copies an empty one through a null pointer.
                if (round % 8 == 0)
                    blob = valid;
                // Keeps the first eight bytes, which are JUCE's marker and text length, so that
                // the random bytes get past the header and reach the XML reader. The blocks
                // without a header start at 0 and are random throughout.
                const auto keep = blob.isEmpty() ? 0 : (size_t) 8;
                blob.setSize (keep + (size_t) pick (600), false);
                for (auto i = keep; i < blob.getSize(); ++i)
                    blob[i] = (char) rng();
                break;
            }
            case 1: // truncated
                blob = valid;
                // The new size is 0 to one less than the full size, so at least one byte is always
                // missing.
                blob.setSize ((size_t) pick ((int) valid.getSize()), false);
                break;
            case 2: // bit flips
                blob = valid;
                for (int k = 1 + pick (8); --k >= 0;)
                    blob[(size_t) pick ((int) blob.getSize())] ^= (char) (1 << pick (8));
                break;
            default: // well-formed XML with attributes, elements or tags damaged
            {
                juce::XmlElement damaged (*validXml);
                for (int k = 1 + pick (3); --k >= 0;)
                {
                    // One third of the picks hit the root, one third the sequencer, and the rest a
                    // random child, so the two elements with the most rules are not drowned out by
                    // the many PARAM children.
                    auto* element = pick (3) == 0 ? &damaged
                                    : pick (2) == 0 ? damaged.getChildByName ("SEQUENCER")
                                                    : damaged.getChildElement (pick (damaged.getNumChildElements()));
                    // An earlier pass of this loop may have removed or renamed the sequencer, in
                    // which case the lookup finds none.
                    if (element == nullptr)
                        continue;
                    if (element->getNumAttributes() > 0 && pick (4) != 0)
                    {
                        // The name is held as a copy because removing the attribute destroys the
                        // one inside the element.
                        const auto name = element->getAttributeName (pick (element->getNumAttributes()));
                        if (pick (5) == 0)
                            element->removeAttribute (name);
                        else
                            element->setAttribute (name, tokens[pick ((int) std::size (tokens))]);
                    }
                    else if (element != &damaged && pick (2) == 0)
                        damaged.removeChildElement (element, true);
                    else
                        element->setTagName (pick (2) == 0 ? "PARAM" : "SEQUENCER");
                }
                blob = toBlob (damaged);
                break;
            }
        }

        // Taken anew in every round, since a damaged state that was accepted legitimately changes
        // the processor for the rounds that follow.
        const auto before = save (p);
        const auto generation = p.sequencer.getEditPattern().transportGeneration;
        p.setStateInformation (blob.getData(), (int) blob.getSize());

        const auto label = "round " + std::to_string (round);
        // Every accepted state goes through setPattern first; anything else must change nothing.
        if (p.sequencer.getEditPattern().transportGeneration == generation)
        {
            EXPECT_TRUE (before == save (p)) << label;
        }

        for (auto* parameter : rangedParameters (p))
        {
            const auto& range = parameter->getNormalisableRange();
            const float value = parameterValue (*parameter);
            // The comparisons are made on the value in its own units. A value that is not a number
            // fails them, so it cannot slip through as being in range.
            EXPECT_TRUE (std::isfinite (value) && value >= range.start && value <= range.end) << label << " " << parameter->getParameterID();
        }
        const auto pattern = p.sequencer.getEditPattern();
        for (size_t i = 0; i < (size_t) patternLaneCount; ++i)
        {
            EXPECT_TRUE (pattern.length[i] >= 1 && pattern.length[i] <= patternStepCount) << label;
            EXPECT_TRUE (pattern.rate[i] >= 0 && pattern.rate[i] < patternRateCount) << label;
        }
        EXPECT_TRUE (pattern.bpm >= minPatternBpm && pattern.bpm <= maxPatternBpm) << label;
        EXPECT_TRUE (p.uiScale.load() >= 0.5f && p.uiScale.load() <= 2.0f) << label;
        EXPECT_TRUE (p.uiWidth.load() >= 0 && p.uiWidth.load() <= 8192) << label;
    }
}

// Builds a preset from a processor that has just been restored, the case in which the root is full
// of attributes that belong to the project and not to the sound.
TEST (Presets, CarryNoEditorOutputOrKitAttributes)
{
    std::mt19937 rng (31);
    VornProcessor p;
    randomise (p, rng);
    p.uiWidth.store (640);
    p.uiHeight.store (480);
    // After a restore the parameter tree holds the saved root attributes, which a preset must shed.
    restore (p, save (p));
    // Guards the premise: if the restore left no such attributes in the tree, the checks below
    // would pass without the preset having removed anything.
    ASSERT_TRUE (p.valueTreeState.state.hasProperty ("uiScale"));

    const auto preset = p.createPresetXml();
    ASSERT_NE (nullptr, preset);
    EXPECT_TRUE (preset->hasTagName ("VornState"));
    for (auto* name : { "view", "uiScale", "uiW", "uiH", "separateOutputs", "midiOut", "kitSource", "kitName", "kitEdited", "kitRef" })
        EXPECT_FALSE (preset->hasAttribute (name)) << name;
    EXPECT_EQ (juce::String ("3"), preset->getStringAttribute ("version"));
    ASSERT_EQ ((int) rangedParameters (p).size() + 1, preset->getNumChildElements());
    EXPECT_TRUE (preset->getChildElement ((int) rangedParameters (p).size())->hasTagName ("SEQUENCER"));
    EXPECT_EQ ((int) muteBits (p), preset->getChildByName ("SEQUENCER")->getIntAttribute ("mutes"));
}

// A preset replaces the parameters and the pattern but works inside a running session, so it must
// not stop or restart the sequencer, resize the editor, change the outputs or rename the kit. It
// is tried both while playing and while stopped.
TEST (Presets, ApplyKeepsTheTransportTheEditorValuesAndTheKit)
{
    std::mt19937 rng (41);
    VornProcessor source;
    randomise (source, rng);
    setParam (source, "fill", 1.0f);
    const auto preset = source.createPresetXml();
    const auto presetPattern = source.sequencer.getEditPattern();

    for (bool playing : { true, false })
    {
        const auto label = playing ? std::string ("playing") : std::string ("stopped");
        VornProcessor p;
        randomise (p, rng);
        if (! playing)
            p.sequencer.stop();
        p.sequencer.requestFill();
        // Taken after the transport and the fill request are set up, so that only what the preset
        // does is measured.
        const auto before = snapshotOf (p);
        const auto fillRequests = p.sequencer.getEditPattern().fillRequests;
        const auto view = p.getViewState().toString();

        GestureCounter counter;
        p.addListener (&counter);
        ASSERT_TRUE (p.applyPresetXml (*preset)) << label;
        p.removeListener (&counter);
        // Each gesture that is begun must also be ended, or a host recording automation would
        // treat the control as still held. At least one is required, which shows that the listener
        // was really told of the changes.
        EXPECT_EQ (counter.begins, counter.ends) << label;
        EXPECT_GT (counter.begins, 0) << label;

        const auto pattern = p.sequencer.getEditPattern();
        expectSamePattern (presetPattern, pattern, label);
        EXPECT_EQ (playing, pattern.playing) << label;
        // The generation stays put here, whereas a restored state raises it by one.
        EXPECT_EQ (before.generation, pattern.transportGeneration) << label;
        EXPECT_EQ (fillRequests, pattern.fillRequests) << label;

        for (auto* parameter : rangedParameters (source))
        {
            const auto id = parameter->getParameterID();
            if (id != "fill")
            {
                EXPECT_EQ (parameterValue (*parameter), getParam (p, id)) << label << " " << id;
            }
        }
        // The preset was made with the source's button pressed, but the processor keeps its own
        // setting.
        EXPECT_EQ (before.fill, getParam (p, "fill")) << label;

        EXPECT_EQ (before.uiScale, p.uiScale.load()) << label;
        EXPECT_EQ (before.uiWidth, p.uiWidth.load()) << label;
        EXPECT_EQ (before.uiHeight, p.uiHeight.load()) << label;
        EXPECT_EQ (before.separateOutputs, p.separateOutputs.load()) << label;
        EXPECT_EQ (before.midiOut, p.midiOutEnabled.load()) << label;
        EXPECT_EQ (view, p.getViewState().toString()) << label;
        EXPECT_EQ (before.kitSource, p.kitState.getKitSource()) << label;
        EXPECT_EQ (before.kitName, p.kitState.getKitDisplayName()) << label;
    }
}

TEST (State, MuteAndFillEverySettersTouchOnlyWhatDiffers)
{
    VornProcessor p;
    setParam (p, "mute_bd", 1.0f);
    setParam (p, "mute_cy", 1.0f);
    GestureCounter counter;
    p.addListener (&counter);

    // bd already agrees; lt goes on and cy off.
    p.setMutes (0x5);
    EXPECT_EQ (0x5, muteBits (p));
    EXPECT_EQ (2, counter.begins);
    EXPECT_EQ (2, counter.ends);
    EXPECT_EQ (2, counter.changes);

    struct Case
    {
        int bars;
        const char* text;
    };
    // Bar counts outside the offered set, such as 3, 32 and -2, select Off. The last row finds the
    // setting at Off already, since 32 put it there, and one complete gesture is still expected
    // for it.
    for (const auto& c : { Case { 2, "2 bars" }, Case { 4, "4 bars" }, Case { 8, "8 bars" }, Case { 16, "16 bars" },
                           Case { 3, "Off" }, Case { 16, "16 bars" }, Case { 32, "Off" }, Case { -2, "Off" } })
    {
        const int begins = counter.begins;
        p.setFillEvery (c.bars);
        EXPECT_EQ (juce::String (c.text), findRangedParameter (p, "fill_every")->getCurrentValueAsText()) << c.bars;
        EXPECT_EQ (begins + 1, counter.begins) << c.bars;
        EXPECT_EQ (counter.begins, counter.ends) << c.bars;
    }
    p.removeListener (&counter);
}

// Runs three threads on one processor: audio renders, a host thread restores and applies presets,
// and this thread saves. It asks that every concurrent save is readable and that the last restore
// leaves its state complete, with nothing mixed in from the other one.
TEST (State, RestoresWhileTheAudioThreadPlays)
{
    std::mt19937 rng (51);
    VornProcessor first, second;
    randomise (first, rng);
    randomise (second, rng);
    const auto a = save (first), b = save (second);
    const auto presetB = second.createPresetXml();

    VornProcessor p;
    p.prepareToPlay (48000.0, 256);
    p.sequencer.start();

    std::atomic<bool> done { false };
    std::thread audio ([&] {
        juce::AudioBuffer<float> buffer (2, 256);
        juce::MidiBuffer midi;
        // Plays at least 50 blocks even if the host is quicker, and goes on until it is done. The
        // upper limit ends the thread in any case, so the join below cannot wait forever.
        for (int block = 0; block < 100000 && (block < 50 || ! done.load()); ++block)
        {
            midi.clear();
            p.processBlock (buffer, midi);
        }
    });
    // The host restores on its own thread while the message thread saves and reads presets.
    std::thread host ([&] {
        for (int i = 0; i < 30; ++i)
        {
            // Two different states alternate, so each restore really changes values, and the
            // preset and setters then disturb them again before the next round.
            restore (p, i % 2 == 0 ? a : b);
            p.applyPresetXml (*presetB);
            p.setMutes ((uint16_t) i);
            p.setFillEvery (i % 5 == 0 ? 8 : 0);
        }
        // The last write on this thread is a plain restore, which gives the final comparison a
        // known outcome.
        restore (p, a);
    });
    for (int i = 0; i < 30; ++i)
    {
        const auto saved = save (p);
        EXPECT_NE (nullptr, toXml (saved));
        EXPECT_NE (nullptr, p.createPresetXml());
    }
    // The host is joined before the flag is set, so the audio thread is not told to stop until all
    // restores are over. Once both have ended, the state can be compared without anything still
    // changing it.
    host.join();
    done.store (true);
    audio.join();

    EXPECT_EQ (textOf (a), textOf (save (p)));
}

TEST (State, TextThatJuceCannotReadSafelyIsRefusedBeforeAnyTextFunctionSeesIt)
{
    // A bit flip inside an attribute the validation does not read (here the kit's stored
    // values) once made JUCE's tokeniser write past its buffer; a deep nest of elements
    // overflowed the stack of its recursive reader.
    struct Case
    {
        const char* name;
        std::function<void (std::string&)> damage;
    };
    // Each edit finds its place by searching the text. The 8 added in the first row is the length
    // of kitRef with its equals sign and opening quote, so the bytes land inside the value. The
    // second row puts 200000 unclosed elements just before the root's closing tag.
    const Case cases[] = {
        { "malformed UTF-8", [] (std::string& text) { text.insert (text.find ("kitRef=\"") + 8, "\xc3\x28\xff"); } },
        { "deep nesting",
          [] (std::string& text) {
              std::string nest;
              for (int i = 0; i < 200000; ++i)
                  nest += "<a>";
              text.insert (text.rfind ("</VornState>"), nest);
          } },
    };

    VornProcessor source;
    const auto valid = save (source);
    for (const auto& c : cases)
    {
        auto text = textOf (valid);
        // Both markers must be present, because inserting at the position that stands for "not
        // found" would throw instead of damaging the text.
        ASSERT_NE (std::string::npos, text.find ("kitRef=\""));
        ASSERT_NE (std::string::npos, text.rfind ("</VornState>"));
        c.damage (text);

        // The blob is assembled by hand, since the text can no longer be held as an XML element
        // and passed to toBlob. It borrows the valid header, appends the text and one closing
        // byte, and then overwrites bytes 4 to 7 with the new text length, which does not count
        // that last byte.
        juce::MemoryBlock damaged (valid.getData(), 8);
        damaged.append (text.data(), text.size());
        damaged.append ("", 1);
        const auto length = (juce::uint32) text.size();
        damaged.copyFrom (&length, 4, 4);

        VornProcessor p;
        // Moves one parameter away from the saved state, so a restore that wrongly took the
        // damaged text would change the value back and be seen.
        setParam (p, "bd_tune", 3.0f);
        const auto before = save (p);
        p.setStateInformation (damaged.getData(), (int) damaged.getSize());
        EXPECT_EQ (before, save (p)) << c.name;
    }
}
