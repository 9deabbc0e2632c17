/*
 * Converts the plugin's state between the live processor and a versioned XML element, for host
 * sessions and for presets. Both readers go through parseStateTree, which fills a scratch tree and
 * a scratch pattern and returns false on the first bad value, so a rejected element leaves the
 * processor as it was. Writing merges the live parameters, the sequencer's edit pattern and, for
 * sessions, the view, window and output settings. Mutes and fill-every live as parameters but are
 * stored with the pattern, so writing copies them into it and reading sends them back through the
 * parameters.
 */
#include "processor/PluginState.h"

#include "processor/KitValues.h"
#include "processor/StepSequencer.h"
#include "processor/VornProcessor.h"
#include "processor/VoiceTables.h"
#include "processor/TextNesting.h"
#include "processor/Utf8.h"

#include <cmath>

namespace
{
// Writer and parser both find the pattern by this tag, and the parameters by the one below, so
// changing either makes saved states unreadable.
const juce::Identifier sequencerTag ("SEQUENCER");
const juce::Identifier paramTag ("PARAM");

// Limits applied by clamping when a session is restored: a uiScale of 5 becomes 2.0 and does not
// reject the state.
constexpr float minUiScale = 0.5f, maxUiScale = 2.0f;
constexpr int maxUiSize = 8192;

// Parameters that do not travel as PARAM children: the mutes and fill-every are carried by
// the sequencer element, and the fill button is never restored.
bool travelsInSequencer (const juce::String& id)
{
    // The ids caught here must match the 18 that the parser's final count subtracts: sixteen
    // mutes, "fill" and "fill_every".
    return id.startsWith ("mute_") || id == "fill" || id == "fill_every";
}

} // namespace

namespace
{
// Accepts numbers with no fractional part in lo..hi, however they are spelled, so "16.0" reads as
// 16. The range is tested before the cast, which keeps the conversion to an integer defined, and
// out is untouched on failure.
bool readWhole (const juce::var& value, double lo, double hi, int64_t& out)
{
    double d = 0.0;
    if (! readNumber (value, d) || d != std::floor (d) || d < lo || d > hi)
        return false;
    out = (int64_t) d;
    return true;
}

// Unlike readWhole, this can leave an out-of-range number in out when it returns false, so a
// caller must discard the target on failure.
bool readRange (const juce::var& value, double lo, double hi, double& out)
{
    return readNumber (value, out) && out >= lo && out <= hi;
}

// The exact length matters as much as the alphabet: it fixes how many bits the text carries, and
// an empty or shortened mask fails.
bool isHexText (const juce::String& text, int digits)
{
    return text.length() == digits && text.containsOnly ("0123456789abcdefABCDEF");
}

// Call only after isHexText has passed, since JUCE's hex parsing skips characters that are not hex
// digits. Sixteen digits fill all 64 bits; the signed result is cast back without losing the top
// one.
uint64_t hexValue (const juce::String& text)
{
    return (uint64_t) text.getHexValue64();
}

// Padding gives the fixed width that isHexText demands on reading: 0x1f with four digits becomes
// "001f". It widens but does not shorten, so the value must fit in the digits asked for.
juce::String hexDigits (uint64_t value, int digits)
{
    return juce::String::toHexString ((juce::int64) value).paddedLeft ('0', digits);
}

// Two digits per velocity, first step first: the default 110 is written as "6e", so a lane's 64
// steps take 128 characters and a fill row's 16 take 32.
template <std::size_t N>
juce::String velocityHex (const std::array<uint8_t, N>& velocities)
{
    juce::String text;
    for (auto v : velocities)
        text << hexDigits (v, 2);
    return text;
}

// Lets the writers leave out a row that holds nothing but the default; the readers then supply the
// same 110s, so nothing is lost.
template <std::size_t N>
bool allDefaultVelocities (const std::array<uint8_t, N>& velocities)
{
    for (auto v : velocities)
        if (v != defaultStepVelocity)
            return false;
    return true;
}

// Values are stored as they are parsed, so a bad pair late in the text leaves the earlier ones
// already written to out.
bool parseVelocityPairs (const juce::String& text, uint8_t* out, int count)
{
    if (! isHexText (text, count * 2))
        return false;
    for (int i = 0; i < count; ++i)
    {
        // Pair i starts at character 2i: in "6e7f" pair 0 is 110 and pair 1 is 127. A pair "00" is
        // refused below, as velocities start at 1.
        const int v = text.substring (i * 2, i * 2 + 2).getHexValue32();
        if (v < 1 || v > 127)
            return false;
        out[i] = (uint8_t) v;
    }
    return true;
}

juce::String lane (const char* name, int i)
{
    return juce::String (name) + juce::String (i);
}

// The mutes and fill-every setting live in parameters; the state carries them in the pattern.
Pattern patternForWriting (VornProcessor& p)
{
    // The edit pattern's own mutes and fillEvery are overwritten below, because the parameters
    // hold the current values. Voice v sets bit v, so voices 0 and 2 muted give mask 5; a missing
    // parameter counts as not muted, or as 0 bars.
    auto pattern = p.sequencer.getEditPattern();
    uint16_t mutes = 0;
    for (int v = 0; v < numVoices; ++v)
        if (p.muteParams[v] != nullptr && p.muteParams[v]->load() >= 0.5f)
            mutes = (uint16_t) (mutes | (1 << v));
    pattern.mutes = mutes;
    pattern.fillEvery = p.fillEveryParam != nullptr ? fillEveryBarsForIndex ((int) std::lround (p.fillEveryParam->load())) : 0;
    return pattern;
}

// Takes a plain value and converts it to the 0..1 scale the host expects. With gesture set, the
// change is bracketed so that the host sees it as a user edit; a session restore passes false.
void setNormalised (juce::RangedAudioParameter& p, float value, bool gesture)
{
    if (gesture)
        p.beginChangeGesture();
    p.setValueNotifyingHost (p.convertTo0to1 (value));
    if (gesture)
        p.endChangeGesture();
}

// The parameter's value is an option index, not a bar count: 8 bars is sent as 3.
void setFillEveryOption (VornProcessor& p, int bars, bool gesture)
{
    if (auto* param = findRangedParameter (p, "fill_every"))
        setNormalised (*param, (float) fillEveryIndexForBars (bars), gesture);
}

// The tree handed to replaceState: the parsed PARAM children in the order of the live parameter
// tree, with the parameters a state does not carry (mutes, fill-every, the fill button) at
// their current values. The parameter tree gives any parameter without a child its default
// and appends a child without a value, which would reset the fill button and reorder the
// next saved state.
juce::ValueTree withUnrestoredParameters (VornProcessor& p, const juce::ValueTree& parsed)
{
    juce::ValueTree ordered (parsed.getType());
    ordered.copyPropertiesFrom (parsed, nullptr);
    // Walking the live tree fixes the child order. A live child that is neither in the parsed tree
    // nor a parameter, such as a sequencer element, is dropped.
    for (const auto& live : p.valueTreeState.copyState())
    {
        const auto id = live["id"].toString();
        if (const auto restored = parsed.getChildWithProperty ("id", id); restored.isValid())
        {
            // A tree node can have only one parent, so a copy is added and parsed keeps its own
            // children.
            ordered.appendChild (restored.createCopy(), nullptr);
        }
        else if (auto* param = findRangedParameter (p, id))
        {
            juce::ValueTree child (paramTag);
            child.setProperty ("id", id, nullptr);
            child.setProperty ("value", parameterValue (*param), nullptr);
            ordered.appendChild (child, nullptr);
        }
    }
    return ordered;
}

// Root attributes that setStateInformation reads are checked up front, so that a state with a
// malformed one is rejected before anything changes.
bool rootNumbersAreValid (const juce::ValueTree& tree)
{
    // A missing attribute is fine, as each has a default. Only readability is checked here; sizes
    // and scale are clamped when they are applied.
    for (const auto* name : { "uiScale", "uiW", "uiH", "separateOutputs", "midiOut" })
    {
        double d = 0.0;
        if (tree.hasProperty (name) && ! readNumber (tree.getProperty (name), d))
            return false;
    }
    return true;
}
// The text inside JUCE's binary XML must be valid UTF-8 before any of JUCE's text functions
// see it: a damaged blob would otherwise make them read or write past their buffers.
// The blob's text must be well-formed UTF-8 and nest no deeper than a state does before
// JUCE's recursive XML reader sees it: a damaged session must not take the host down.
bool holdsReadableText (const void* data, int size)
{
    constexpr int headerBytes = 8; // magic number, then the text's length
    if (size <= headerBytes)
        return true; // too short to be a state; the binary reader refuses it
    const auto* bytes = static_cast<const char*> (data);
    const auto length = (int) juce::ByteOrder::littleEndianInt (bytes + 4);
    // This must come before the conversion to size_t below, where a negative length would turn
    // into a huge byte count.
    if (length <= 0)
        return true;
    const auto* text = bytes + headerBytes;
    // The smaller of the stated length and the bytes present: a 108-byte blob claiming 5000 bytes
    // of text is checked over 100.
    const auto textBytes = (size_t) juce::jmin (size - headerBytes, length);
    // The order counts: the nesting check works on a String decoded from these bytes, so they must
    // have passed the UTF-8 check first.
    return isValidUtf8 (text, textBytes) && isXmlNestingWithin (juce::String::fromUTF8 (text, (int) textBytes));
}
} // namespace

// Inverse of fillEveryIndexForBars over the five options: 3 gives 8 bars and 8 gives 3. Any other
// input falls to 0 in both, so a new option must be added to both switches.
int fillEveryBarsForIndex (int index)
{
    switch (index)
    {
        case 1: return 2;
        case 2: return 4;
        case 3: return 8;
        case 4: return 16;
        default: return 0;
    }
}

int fillEveryIndexForBars (int bars)
{
    switch (bars)
    {
        case 2: return 1;
        case 4: return 2;
        case 8: return 3;
        case 16: return 4;
        default: return 0;
    }
}

bool parseVelocityHex (const juce::String& text, uint8_t out[patternStepCount])
{
    return parseVelocityPairs (text, out, patternStepCount);
}

// An absent attribute stands for an empty mask or default velocities. Accents are written only
// beside a non-empty fill, since the reader masks them with the fill anyway; velocities are kept
// even when the fill is empty.
void writeFillAttributes (juce::ValueTree& seq, const Pattern& pattern)
{
    for (int i = 0; i < patternLaneCount; ++i)
    {
        if (pattern.fill[(size_t) i] != 0)
        {
            seq.setProperty (lane ("fill", i), hexDigits (pattern.fill[(size_t) i], 4), nullptr);
            if (pattern.fillAccent[(size_t) i] != 0)
                seq.setProperty (lane ("fillacc", i), hexDigits (pattern.fillAccent[(size_t) i], 4), nullptr);
        }
        if (! allDefaultVelocities (pattern.fillVelocity[(size_t) i]))
            seq.setProperty (lane ("fillvel", i), velocityHex (pattern.fillVelocity[(size_t) i]), nullptr);
    }
    if (pattern.fillEvery != 0)
        seq.setProperty ("fillEvery", pattern.fillEvery, nullptr);
}

juce::ValueTree writeSequencerTree (const Pattern& pattern)
{
    juce::ValueTree seq (sequencerTag);
    for (int i = 0; i < patternLaneCount; ++i)
    {
        // Length and rate are written even at their defaults, because the parser refuses a lane
        // without them.
        seq.setProperty (lane ("length", i), pattern.length[(size_t) i], nullptr);
        seq.setProperty (lane ("rate", i), pattern.rate[(size_t) i], nullptr);
    }
    seq.setProperty ("bpm", pattern.bpm, nullptr);
    seq.setProperty ("swing", pattern.swing, nullptr);
    seq.setProperty ("accentAmount", pattern.accentAmount, nullptr);
    seq.setProperty ("mutes", (int) pattern.mutes, nullptr);
    seq.setProperty ("solos", (int) pattern.solos, nullptr);
    // Written as text because the parser compares it with exactly "0" or "1".
    seq.setProperty ("enabled", pattern.enabled ? "1" : "0", nullptr);
    for (int i = 0; i < patternLaneCount; ++i)
        seq.setProperty (lane ("lane", i), hexDigits (pattern.steps[(size_t) i], 16), nullptr);
    for (int i = 0; i < patternLaneCount; ++i)
        seq.setProperty (lane ("accent", i), hexDigits (pattern.accents[(size_t) i], 16), nullptr);
    for (int i = 0; i < patternLaneCount; ++i)
        if (! allDefaultVelocities (pattern.velocity[(size_t) i]))
            seq.setProperty (lane ("vel", i), velocityHex (pattern.velocity[(size_t) i]), nullptr);
    writeFillAttributes (seq, pattern);
    return seq;
}

// Every fill field is assigned, so an attribute that is absent clears what pattern held before. On
// false, pattern may be partly updated.
bool readFillAttributes (const juce::ValueTree& seq, Pattern& pattern)
{
    for (int i = 0; i < patternLaneCount; ++i)
    {
        const auto fillName = lane ("fill", i), accentName = lane ("fillacc", i), velName = lane ("fillvel", i);
        uint16_t fill = 0, accent = 0;
        if (seq.hasProperty (fillName))
        {
            const auto text = seq[fillName].toString();
            if (! isHexText (text, 4))
                return false;
            fill = (uint16_t) hexValue (text);
        }
        if (seq.hasProperty (accentName))
        {
            const auto text = seq[accentName].toString();
            if (! isHexText (text, 4))
                return false;
            accent = (uint16_t) hexValue (text);
        }
        pattern.fill[(size_t) i] = fill;
        // Keeps accents a subset of the fill: fill 0x0011 with accent 0x0013 stores 0x0011.
        pattern.fillAccent[(size_t) i] = (uint16_t) (accent & fill);
        pattern.fillVelocity[(size_t) i].fill (defaultStepVelocity);
        if (seq.hasProperty (velName)
            && ! parseVelocityPairs (seq[velName].toString(), pattern.fillVelocity[(size_t) i].data(), patternFillSteps))
            return false;
    }

    int64_t bars = 0;
    if (seq.hasProperty ("fillEvery") && ! readWhole (seq["fillEvery"], 0, 16, bars))
        return false;
    // The range check above lets every whole number from 0 to 16 through; this leaves just the
    // five real options, so 3 is refused.
    if (bars != 0 && bars != 2 && bars != 4 && bars != 8 && bars != 16)
        return false;
    pattern.fillEvery = (int32_t) bars;
    return true;
}

// Pass a default pattern: solos, lane velocities and, before version 3, accents and accent amount
// are left as they came in when the element lacks them. On false, both outputs may be half filled
// and must be dropped.
bool parseStateTree (VornProcessor& processor, const juce::XmlElement& root, juce::ValueTree& tree, Pattern& pattern)
{
    if (! root.hasTagName ("VornState"))
        return false;

    int64_t version = 0;
    if (! root.hasAttribute ("version") || ! readWhole (root.getStringAttribute ("version"), 1, 3, version))
        return false;

    tree = juce::ValueTree::fromXml (root);
    if (! tree.isValid() || ! rootNumbersAreValid (tree))
        return false;

    // Adding the two sends lets an old state meet the full parameter count checked at the end. A
    // version 1 element that already has one contradicts its version and is refused.
    if (version == 1)
    {
        // The bass drum's sends came after this version; they start at 0.
        for (const auto* id : { "bd_rev", "bd_dly" })
        {
            if (tree.getChildWithProperty ("id", id).isValid())
                return false;
            juce::ValueTree param (paramTag);
            param.setProperty ("id", id, nullptr);
            param.setProperty ("value", 0, nullptr);
            tree.appendChild (param, nullptr);
        }
    }

    const auto seq = tree.getChildWithName (sequencerTag);
    if (! seq.isValid())
        return false;
    for (const auto* name : { "bpm", "swing", "mutes", "enabled" })
        if (! seq.hasProperty (name))
            return false;

    int64_t whole = 0;
    if (! readWhole (seq["mutes"], 0, 65535, whole))
        return false;
    pattern.mutes = (uint16_t) whole;
    if (seq.hasProperty ("solos"))
    {
        if (! readWhole (seq["solos"], 0, 65535, whole))
            return false;
        pattern.solos = (uint16_t) whole;
    }

    const auto enabled = seq["enabled"].toString();
    if (enabled != "0" && enabled != "1")
        return false;
    pattern.enabled = enabled == "1";

    if (! readRange (seq["swing"], 0.5, 0.75, pattern.swing))
        return false;
    // Required from version 3 on; for earlier versions the attribute is not read and the caller's
    // default stands.
    if (version == 3 && (! seq.hasProperty ("accentAmount") || ! readRange (seq["accentAmount"], 0.0, 1.0, pattern.accentAmount)))
        return false;
    if (! readRange (seq["bpm"], 30.0, 300.0, pattern.bpm))
        return false;

    for (int i = 0; i < patternLaneCount; ++i)
    {
        const auto lengthName = lane ("length", i), rateName = lane ("rate", i);
        if (! seq.hasProperty (lengthName) || ! seq.hasProperty (rateName))
            return false;
        if (! readWhole (seq[lengthName], 1, 64, whole))
            return false;
        pattern.length[(size_t) i] = (int32_t) whole;
        if (! readWhole (seq[rateName], 0, 5, whole))
            return false;
        pattern.rate[(size_t) i] = (int32_t) whole;

        // A missing mask reads as empty text, which fails the 16-digit test, so presence needs no
        // test of its own.
        const auto steps = seq[lane ("lane", i)].toString();
        if (! isHexText (steps, 16))
            return false;
        pattern.steps[(size_t) i] = hexValue (steps);

        if (version == 3)
        {
            const auto accents = seq[lane ("accent", i)].toString();
            if (! isHexText (accents, 16))
                return false;
            // An accent on a step that is off is dropped here instead of rejecting the state.
            pattern.accents[(size_t) i] = hexValue (accents) & pattern.steps[(size_t) i];
        }

        const auto velName = lane ("vel", i);
        if (seq.hasProperty (velName) && ! parseVelocityHex (seq[velName].toString(), pattern.velocity[(size_t) i].data()))
            return false;
    }

    if (! readFillAttributes (seq, pattern))
        return false;

    // What remains is the parameters the host restores.
    tree.removeChild (seq, nullptr);
    // Kit properties are taken off so that they do not enter the live parameter tree; restoring
    // the kit uses the XML element instead.
    for (const auto* name : { "melodicToms", "kitSource", "kitName", "kitEdited", "kitRef" })
        tree.removeProperty (name, nullptr);
    // Runs backwards because removing a child shifts the ones after it.
    for (int i = tree.getNumChildren(); --i >= 0;)
        if (travelsInSequencer (tree.getChild (i)["id"].toString()))
            tree.removeChild (i, nullptr);

    juce::StringArray seen;
    for (const auto& child : tree)
    {
        if (! child.hasType (paramTag))
            return false;
        const auto id = child["id"].toString();
        if (seen.contains (id))
            return false;
        seen.add (id);
        const auto* param = findRangedParameter (processor, id);
        double value = 0.0;
        if (param == nullptr || ! child.hasProperty ("value") || ! readNumber (child["value"], value))
            return false;
        const auto& range = param->getNormalisableRange();
        // Out-of-range values reject the element instead of being clamped. The bounds are the
        // parameter's real ones, not 0..1.
        if (value < range.start || value > range.end)
            return false;
    }
    // Ids are known and unique by now, so an exact count proves that every carried parameter is
    // present: 167 host parameters less the 18 that travel elsewhere leaves 149.
    return tree.getNumChildren() == processor.getParameters().size() - 18;
}

//==============================================================================
// The parameter tree with the page's view text as its first attribute, as states carry it.
static juce::ValueTree withViewState (juce::ValueTree parameters, const juce::var& view)
{
    // A ValueTree is a handle to shared data, so this empties the tree it is given, although the
    // argument is passed by value. Pass a copy, never the live state.
    juce::ValueTree root (parameters.getType());
    if (! view.isVoid())
        root.setProperty ("view", view, nullptr);
    for (int i = 0; i < parameters.getNumProperties(); ++i)
    {
        const auto name = parameters.getPropertyName (i);
        if (name.toString() != "view")
            root.setProperty (name, parameters[name], nullptr);
    }
    // Each child is detached before it joins the new root, as it can have one parent only; taking
    // the first each time keeps the order.
    while (parameters.getNumChildren() > 0)
    {
        auto child = parameters.getChild (0);
        parameters.removeChild (0, nullptr);
        root.appendChild (child, nullptr);
    }
    return root;
}

void VornProcessor::setViewState (const juce::var& view)
{
    // Assigning a var is not atomic, so the lock keeps a concurrent getViewState from copying a
    // half-changed value.
    const juce::ScopedLock sl (viewLock);
    viewState = view;
}

juce::var VornProcessor::getViewState() const
{
    const juce::ScopedLock sl (viewLock);
    return viewState;
}

void VornProcessor::getStateInformation (juce::MemoryBlock& destData)
{
    auto tree = withViewState (valueTreeState.copyState(), getViewState());
    tree.setProperty ("version", stateVersion, nullptr);
    tree.setProperty ("uiScale", (double) uiScale.load(), nullptr);
    if (uiWidth.load() > 0)
    {
        tree.setProperty ("uiW", uiWidth.load(), nullptr);
        tree.setProperty ("uiH", uiHeight.load(), nullptr);
    }
    else
    {
        // A restored state leaves its own size in the tree; an editor without one writes none.
        tree.removeProperty ("uiW", nullptr);
        tree.removeProperty ("uiH", nullptr);
    }
    tree.setProperty ("separateOutputs", separateOutputs.load() ? 1 : 0, nullptr);
    tree.setProperty ("midiOut", midiOutEnabled.load() ? 1 : 0, nullptr);

    // Any sequencer element already in the tree goes first, so that the state holds one pattern,
    // the current one.
    tree.removeChild (tree.getChildWithName (sequencerTag), nullptr);
    tree.appendChild (writeSequencerTree (patternForWriting (*this)), nullptr);

    if (auto xml = tree.createXml())
    {
        // Kit attributes are added to the XML after conversion, so they are not stored in the
        // parameter tree.
        kitState.writeKitAttributes (*xml);
        copyXmlToBinary (*xml, destData);
    }
}

void VornProcessor::setStateInformation (const void* data, int sizeInBytes)
{
    // On any refusal in this method the current state stays in place and the host gets no error.
    if (data == nullptr || sizeInBytes <= 0 || ! holdsReadableText (data, sizeInBytes))
        return;
    const auto xml = getXmlFromBinary (data, sizeInBytes);
    if (xml == nullptr)
        return;

    juce::ValueTree tree;
    auto pattern = makeDefaultPattern();
    if (! parseStateTree (*this, *xml, tree, pattern))
        return;

    sequencer.setPattern (pattern);

    double scale = 1.0;
    if (tree.hasProperty ("uiScale"))
        readNumber (tree["uiScale"], scale);
    uiScale.store (juce::jlimit (minUiScale, maxUiScale, (float) scale));

    // Missing sizes become 0, which getStateInformation takes as no size to write.
    auto size = [&] (const char* name) {
        double d = 0.0;
        if (tree.hasProperty (name))
            readNumber (tree[name], d);
        return (int32_t) juce::jlimit (0.0, (double) maxUiSize, d);
    };
    uiWidth.store (size ("uiW"));
    uiHeight.store (size ("uiH"));

    auto isOne = [&] (const char* name) {
        double d = 0.0;
        return tree.hasProperty (name) && readNumber (tree[name], d) && (int) d == 1;
    };
    separateOutputs.store (multiOutCapable && isOne ("separateOutputs"));
    midiOutEnabled.store (isOne ("midiOut"));

    // Must be read before the property is removed below. A state without a view yields a void var,
    // which clears the old one.
    setViewState (tree.getProperty ("view"));
    tree.removeProperty ("view", nullptr);
    valueTreeState.replaceState (withUnrestoredParameters (*this, tree));

    // Must follow replaceState, which was given the mutes at their current values; the restored
    // ones come from the pattern's mask. Fill-every is set afterwards for the same reason.
    for (int v = 0; v < numVoices; ++v)
        if (auto* mute = findRangedParameter (*this, juce::String ("mute_") + voiceIds[v]))
            setNormalised (*mute, ((pattern.mutes >> v) & 1) ? 1.0f : 0.0f, false);
    setFillEveryOption (*this, pattern.fillEvery, false);

    kitState.restoreKitAttributes (*xml);
}

std::unique_ptr<juce::XmlElement> VornProcessor::createPresetXml()
{
    auto tree = valueTreeState.copyState();
    // A restored session can leave these properties in the parameter tree; a preset carries sound
    // and pattern, not the window, view or output setup.
    for (const auto* name : { "view", "uiScale", "uiW", "uiH", "separateOutputs", "midiOut" })
        tree.removeProperty (name, nullptr);
    tree.setProperty ("version", stateVersion, nullptr);
    tree.removeChild (tree.getChildWithName (sequencerTag), nullptr);
    tree.appendChild (writeSequencerTree (patternForWriting (*this)), nullptr);
    return tree.createXml();
}

bool VornProcessor::applyPresetXml (const juce::XmlElement& preset)
{
    juce::ValueTree tree;
    auto pattern = makeDefaultPattern();
    if (! parseStateTree (*this, preset, tree, pattern))
        return false;

    // Each value is set as a user edit, unlike a session restore, which swaps the whole tree. Root
    // attributes are ignored and the fill button is not touched.
    for (const auto& child : tree)
    {
        if (auto* param = findRangedParameter (*this, child["id"].toString()))
        {
            double value = 0.0;
            readNumber (child["value"], value);
            setNormalised (*param, (float) value, true);
        }
    }
    setMutes (pattern.mutes);
    setFillEveryOption (*this, pattern.fillEvery, true);
    // Replaces the pattern but keeps the transport, so loading a preset does not go through the
    // setPattern call that a session restore uses.
    sequencer.replacePatternKeepingTransport (pattern);
    return true;
}

void VornProcessor::setMutes (uint16_t mask)
{
    for (int v = 0; v < numVoices; ++v)
    {
        auto* mute = findRangedParameter (*this, juce::String ("mute_") + voiceIds[v]);
        if (mute == nullptr)
            continue;
        const bool on = parameterValue (*mute) >= 0.5f;
        const bool wanted = ((mask >> v) & 1) != 0;
        // Only voices that differ are sent, sparing the host empty gestures: with mask 5 and voice
        // 0 already muted, just voice 2 changes if the rest are off.
        if (on != wanted)
            setNormalised (*mute, wanted ? 1.0f : 0.0f, true);
    }
}

void VornProcessor::setFillEvery (int bars)
{
    // A bar count outside 0, 2, 4, 8 and 16 selects option 0.
    setFillEveryOption (*this, bars, true);
}
