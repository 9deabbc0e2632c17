/*
 * Writes and reads preset and sound files as XML inside a common envelope that names the product,
 * kind and format revision. Saving builds the envelope, adds the content and turns the text into
 * UTF-8 bytes; loading checks the bytes, then the envelope, then the content, before the processor
 * is touched. The load functions return an empty string on success and otherwise a message for the
 * user, while the write functions return empty text or bytes when there is nothing to save.
 */
#include "library/FileEnvelope.h"

#include "processor/KitValues.h"
#include "processor/NumberText.h"
#include "processor/TextNesting.h"
#include "processor/Utf8.h"

#include <cmath>
#include <utility>
#include <vector>

namespace
{
// The tag and product are compared on loading, so changing either makes existing files unreadable.
// The program version is only written; the format revision decides compatibility.
const char* const envelopeTag = "Kestrune";
const char* const productName = "Vorn";
const char* const programVersion = "1.4.7";
const char* const paramTag = "PARAM";

// The format revision written; files of a later revision are refused, earlier ones are damaged.
constexpr int formatRevision = 1;

// XML text may hold text nodes between elements; the files' children are elements.
const juce::XmlElement* firstChildElement (const juce::XmlElement& parent)
{
    for (auto* child : parent.getChildIterator())
        if (! child->isTextElement())
            return child;
    return nullptr;
}

juce::MemoryBlock utf8Bytes (const juce::String& text)
{
    // The byte count leaves out the terminating zero, so the file holds only the text, and an
    // empty string gives an empty block.
    return juce::MemoryBlock (text.toRawUTF8(), text.getNumBytesAsUTF8());
}
} // namespace

std::unique_ptr<juce::XmlElement> makeFileEnvelope (const juce::String& kind)
{
    auto envelope = std::make_unique<juce::XmlElement> (envelopeTag);
    envelope->setAttribute ("format", formatRevision);
    envelope->setAttribute ("product", productName);
    envelope->setAttribute ("kind", kind);
    envelope->setAttribute ("version", programVersion);
    return envelope;
}

std::unique_ptr<juce::XmlElement> openFileEnvelope (const juce::String& documentText,
                                                    const juce::String& expectedKind,
                                                    const juce::String& label,
                                                    juce::String& error)
{
    // Nesting is measured on the raw text because the parser recurses into child elements, and a
    // very deep document could exhaust the stack. A refused document ends in the same error as one
    // that fails to parse.
    auto root = isXmlNestingWithin (documentText) ? juce::XmlDocument::parse (documentText) : nullptr;
    // The tag is compared ignoring case, as hasTagName does, but without its debug assertion.
    if (root == nullptr || ! root->getTagName().equalsIgnoreCase (envelopeTag)
        || root->getStringAttribute ("product") != productName
        || root->getStringAttribute ("kind") != expectedKind)
    {
        error = "Not a Vorn " + label;
        return nullptr;
    }

    // A missing or non-numeric attribute reads as 0 and is therefore reported as damaged, while 2
    // would be reported as newer.
    const int format = root->getIntAttribute ("format", 0);
    if (format > formatRevision)
    {
        error = "Made by a newer Vorn";
        return nullptr;
    }
    if (format < formatRevision)
    {
        error = "Damaged " + label;
        return nullptr;
    }

    error.clear();
    return root;
}

juce::String envelopeText (const juce::XmlElement& envelope)
{
    return envelope.toString();
}

juce::String writePresetXml (kestrune::Kq8& processor)
{
    auto envelope = makeFileEnvelope ("preset");
    auto state = processor.createPresetXml();
    if (state == nullptr)
        return {};
    // The envelope takes ownership of the child and deletes it, hence the release.
    envelope->addChildElement (state.release());
    return envelopeText (*envelope);
}

juce::String loadPresetXml (kestrune::Kq8& processor, const juce::String& documentText)
{
    juce::String error;
    auto envelope = openFileEnvelope (documentText, "preset", "preset", error);
    if (envelope == nullptr)
        return error;

    // This points into the envelope, which must stay alive until the preset has been applied.
    const auto* state = firstChildElement (*envelope);
    if (state == nullptr || ! processor.applyPresetXml (*state))
        return "Damaged preset";
    return {};
}

juce::String writeSoundXml (kestrune::Kq8& processor, int voice)
{
    if (voice < 0 || voice >= processor.getNumVoices())
        return {};

    auto envelope = makeFileEnvelope ("sound");
    envelope->setAttribute ("voice", processor.getVoiceId (voice));
    envelope->setAttribute ("name", processor.getVoiceName (voice));

    auto& audioProcessor = processor.getProcessor();
    for (const auto& id : processor.getVoiceParameterIds (voice))
    {
        // A parameter that cannot be found is left out of the file rather than failing the save.
        const auto* parameter = findRangedParameter (audioProcessor, id);
        if (parameter == nullptr)
            continue;

        auto* param = envelope->createNewChildElement (paramTag);
        param->setAttribute ("id", id);
        const float value = parameterValue (*parameter);
        // Whole values are written as integers, so 64.0 becomes "64" and 0.5 stays a decimal. The
        // text attribute below is not read back by loadSoundXml.
        if (value == std::roundf (value))
            param->setAttribute ("value", (int) value);
        else
            param->setAttribute ("value", (double) value);
        param->setAttribute ("text", parameter->getCurrentValueAsText());
    }
    return envelopeText (*envelope);
}

juce::String loadSoundXml (kestrune::Kq8& processor, const juce::String& documentText, int& voice)
{
    juce::String error;
    auto envelope = openFileEnvelope (documentText, "sound", "sound", error);
    if (envelope == nullptr)
        return error;

    // The voice is found by its id, not its number, so reordering the voices does not redirect a
    // saved sound.
    const auto voiceId = envelope->getStringAttribute ("voice");
    int target = -1;
    for (int v = 0; v < processor.getNumVoices() && target < 0; ++v)
        if (processor.getVoiceId (v) == voiceId)
            target = v;
    if (target < 0)
        return "Not a Vorn sound";

    // Every value is checked before any is applied, so a rejected file changes nothing.
    const auto ids = processor.getVoiceParameterIds (target);
    auto& audioProcessor = processor.getProcessor();
    std::vector<std::pair<juce::RangedAudioParameter*, float>> changes;
    for (auto* child : envelope->getChildIterator())
    {
        if (! child->getTagName().equalsIgnoreCase (paramTag))
            continue;
        const auto id = child->getStringAttribute ("id");
        // Parameters that do not belong to this voice are ignored. If nothing else is left, the
        // file is refused below; parameters missing from the file keep their current values.
        if (! ids.contains (id))
            continue;

        auto* parameter = findRangedParameter (audioProcessor, id);
        double value = 0.0;
        if (parameter == nullptr || ! child->hasAttribute ("value")
            || ! readNumber (child->getStringAttribute ("value"), value))
            return "Damaged sound";
        // The limits are in the parameter's own units and both ends are allowed, so the test comes
        // before the conversion to 0..1.
        const auto& range = parameter->getNormalisableRange();
        if (value < range.start || value > range.end)
            return "Damaged sound";
        changes.emplace_back (parameter, parameter->convertTo0to1 ((float) value));
    }
    if (changes.empty())
        return "Not a Vorn sound";

    // Applied in file order, so if an id occurs twice the later value stands.
    for (auto& [parameter, normalised] : changes)
    {
        // The gesture calls bracket the change so that the host can treat it as one complete edit,
        // for instance when recording automation.
        parameter->beginChangeGesture();
        parameter->setValueNotifyingHost (normalised);
        parameter->endChangeGesture();
    }
    // Written only on success; after an error the caller's value is unchanged.
    voice = target;
    return {};
}

juce::MemoryBlock presetFileBytes (kestrune::Kq8& processor)
{
    return utf8Bytes (writePresetXml (processor));
}

juce::String loadPresetBytes (kestrune::Kq8& processor, const juce::MemoryBlock& bytes)
{
    // JUCE's text functions assume valid UTF-8, so damaged bytes never become a text.
    if (! isValidUtf8 (bytes.getData(), bytes.getSize()))
        return "Not a Vorn preset";
    return loadPresetXml (processor, bytes.toString());
}

juce::MemoryBlock soundFileBytes (kestrune::Kq8& processor, int voice)
{
    // An invalid voice number gives empty text and so an empty block, which the caller can test
    // for before writing a file.
    return utf8Bytes (writeSoundXml (processor, voice));
}

juce::String loadSoundBytes (kestrune::Kq8& processor, const juce::MemoryBlock& bytes, int& voice)
{
    // Checked before toString for the same reason as in loadPresetBytes.
    if (! isValidUtf8 (bytes.getData(), bytes.getSize()))
        return "Not a Vorn sound";
    return loadSoundXml (processor, bytes.toString(), voice);
}
