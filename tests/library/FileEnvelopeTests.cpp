/*
 * Checks the text that preset and sound files consist of, and the loaders that take such text or
 * raw bytes into a processor. Small helpers paste together good and bad file texts, which the
 * tests feed to the opener or the loaders; a loader replies with an empty string on success and a
 * message on failure. Refusals are judged by a snapshot of the processor's preset text, taken
 * before the load and compared after it. Round trips write from a changed source processor and
 * load into a second one, which must end up with the same values.
 */
#include "library/FileEnvelope.h"
#include "tests/library/KitTestHome.h"
#include "tests/processor/GestureCounter.h"

#include <gtest/gtest.h>

#include <limits>

namespace
{
// Voice index behind the tag "sd": a sound file names its voice by tag, and the loaders hand back
// this number.
constexpr int snare = 1;

// Everything a preset carries: every parameter and the pattern.
juce::String processorSnapshot (VornProcessor& p)
{
    // Comparing this text before and after a load also reveals a changed parameter that the test
    // does not name, so a half-applied file cannot pass unnoticed.
    return p.createPresetXml()->toString();
}

// Pastes both strings in unescaped, so a caller can omit, misspell or reorder attributes, but must
// itself supply well-formed XML where the parse should succeed.
juce::String envelopeWith (const juce::String& rootAttributes, const juce::String& body = {})
{
    return "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<Kestrune " + rootAttributes + ">" + body + "</Kestrune>\n";
}

// Starts from a head that the loader accepts, so that a refusal comes from the parameters or the
// voice tag.
juce::String soundFile (const juce::String& params, const juce::String& voice = "sd")
{
    return envelopeWith ("format=\"1\" product=\"Vorn\" kind=\"sound\" version=\"1.4.7\" voice=\"" + voice + "\" name=\"Snare Drum\"",
                         params);
}

// Leaves out the text attribute that written files carry, since loading needs just id and value.
// The value is a string so that tests can pass "loud" or "1e999".
juce::String param (const juce::String& id, const juce::String& value)
{
    return "<PARAM id=\"" + id + "\" value=\"" + value + "\"/>";
}

} // namespace

TEST (FileEnvelope, CarriesItsFourAttributesInOrder)
{
    const auto envelope = makeFileEnvelope ("sound");
    EXPECT_EQ (juce::String ("Kestrune"), envelope->getTagName());
    ASSERT_EQ (4, envelope->getNumAttributes());
    const char* names[] = { "format", "product", "kind", "version" };
    const char* values[] = { "1", "Vorn", "sound", "1.4.7" };
    for (int i = 0; i < 4; ++i)
    {
        EXPECT_EQ (juce::String (names[i]), envelope->getAttributeName (i));
        EXPECT_EQ (juce::String (values[i]), envelope->getAttributeValue (i));
    }
}

TEST (FileEnvelope, ChecksIdentityThenFormatRevision)
{
    // A null error means that the row is not tried with that kind.
    struct Case
    {
        const char* label;
        juce::String text;
        const char* presetError;
        const char* soundError;
    };
    // Product and kind are right here, so the outcome rests on the format, given in extra or left
    // out.
    const auto attributes = [] (const char* kind, const char* extra) {
        return envelopeWith (juce::String ("product=\"Vorn\" kind=\"") + kind + "\" " + extra);
    };
    // A wrong root, product or kind gives "Not a Vorn ...", and letter case counts in product and
    // kind. With those right, a format that is missing, "one" or 0 is damage, and 2 is newer. The
    // last row pairs format 2 with version 0.1 to show that the format decides.
    const Case cases[] = {
        { "not XML", "plain words", "Not a Vorn preset", "Not a Vorn sound" },
        { "empty", "", "Not a Vorn preset", "Not a Vorn sound" },
        { "other root", "<Other format=\"1\" product=\"Vorn\" kind=\"preset\"/>", "Not a Vorn preset", "Not a Vorn sound" },
        { "product in other case", envelopeWith ("format=\"1\" product=\"vorn\" kind=\"preset\""), "Not a Vorn preset", nullptr },
        { "product missing", envelopeWith ("format=\"1\" kind=\"preset\""), "Not a Vorn preset", nullptr },
        { "kind in other case", envelopeWith ("format=\"1\" product=\"Vorn\" kind=\"Preset\""), "Not a Vorn preset", nullptr },
        { "format missing", attributes ("preset", ""), "Damaged preset", nullptr },
        { "format not a number", attributes ("preset", "format=\"one\""), "Damaged preset", nullptr },
        { "format 0", attributes ("preset", "format=\"0\""), "Damaged preset", nullptr },
        { "format 2", attributes ("preset", "format=\"2\""), "Made by a newer Vorn", nullptr },
        { "sound format missing", attributes ("sound", ""), nullptr, "Damaged sound" },
        { "sound format 2", attributes ("sound", "format=\"2\" version=\"0.1\""), nullptr, "Made by a newer Vorn" },
    };

    for (const auto& c : cases)
    {
        juce::String error;
        if (c.presetError != nullptr)
        {
            EXPECT_EQ (nullptr, openFileEnvelope (c.text, "preset", "preset", error)) << c.label;
            EXPECT_EQ (juce::String (c.presetError), error) << c.label;
        }
        if (c.soundError != nullptr)
        {
            EXPECT_EQ (nullptr, openFileEnvelope (c.text, "sound", "sound", error)) << c.label;
            EXPECT_EQ (juce::String (c.soundError), error) << c.label;
        }
    }
}

TEST (FileEnvelope, AcceptsARootTagInOtherCaseAndNeverComparesTheVersion)
{
    // Starts non-empty, so the final check proves that a success clears an older message.
    juce::String error = "stale";
    const auto text = "<KESTRUNE format=\"1\" product=\"Vorn\" kind=\"preset\" version=\"99.0\"/>";
    EXPECT_NE (nullptr, openFileEnvelope (text, "preset", "preset", error));
    EXPECT_TRUE (error.isEmpty());
}

TEST (PresetFile, IsTheEnvelopeAroundThePresetStateAsUtf8WithCrLf)
{
    VornProcessor p;
    const auto text = writePresetXml (p);
    EXPECT_TRUE (text.startsWith ("<?xml version=\"1.0\" encoding=\"UTF-8\"?>\r\n"));
    EXPECT_TRUE (text.contains ("\r\n"));
    // With the CR LF pairs removed, a newline that remains must have been a bare one, so this
    // catches mixed line ends.
    EXPECT_FALSE (text.replace ("\r\n", "").containsChar ('\n'));

    const auto root = juce::XmlDocument::parse (text);
    ASSERT_NE (nullptr, root);
    EXPECT_EQ (juce::String ("preset"), root->getStringAttribute ("kind"));
    ASSERT_EQ (1, root->getNumChildElements());
    EXPECT_EQ (juce::String ("VornState"), root->getChildElement (0)->getTagName());
    // False makes the comparison respect the order of attributes as well.
    EXPECT_TRUE (root->getChildElement (0)->isEquivalentTo (p.createPresetXml().get(), false));

    const auto bytes = presetFileBytes (p);
    EXPECT_EQ (juce::String (text.toRawUTF8()), bytes.toString());
    // The count leaves out the terminating null, so equal sizes show that the file gets no
    // trailing zero byte and no byte order mark.
    EXPECT_EQ (text.getNumBytesAsUTF8(), bytes.getSize());
}

TEST (PresetFile, RoundTripsTheWholeState)
{
    VornProcessor source;
    setValue (source, "bd_tune", 33.0f);
    setValue (source, "sd_dist_type", 3.0f);
    setValue (source, "volume", 71.0f);
    const auto bytes = presetFileBytes (source);

    VornProcessor target;
    // Without a difference beforehand, the equality after the load would prove nothing.
    ASSERT_NE (processorSnapshot (source), processorSnapshot (target));
    EXPECT_EQ (juce::String(), loadPresetBytes (target, bytes));
    EXPECT_EQ (processorSnapshot (source), processorSnapshot (target));
    EXPECT_EQ (33.0f, valueOf (target, "bd_tune"));
    EXPECT_EQ (3.0f, valueOf (target, "sd_dist_type"));

    // Bytes that are not UTF-8 are refused before they become text.
    auto garbled = bytes;
    // 0xC3 opens a two-byte UTF-8 sequence, but 0x28 is no continuation byte (those run from 0x80
    // to 0xBF). The rest is the preset that has just loaded without complaint.
    garbled.append ("\xc3\x28", 2);
    VornProcessor untouched;
    const auto before = processorSnapshot (untouched);
    EXPECT_EQ (juce::String ("Not a Vorn preset"), loadPresetBytes (untouched, garbled));
    int voice = -1;
    EXPECT_EQ (juce::String ("Not a Vorn sound"), loadSoundBytes (untouched, garbled, voice));
    EXPECT_EQ (before, processorSnapshot (untouched));
}

TEST (PresetFile, DamagedFilesAreRefusedAndChangeNothing)
{
    VornProcessor source;
    setValue (source, "bd_tune", 12.0f);
    auto good = juce::XmlDocument::parse (writePresetXml (source));
    ASSERT_NE (nullptr, good);

    // A state element that the processor's checks reject: a parameter value that is no number.
    auto broken = std::make_unique<juce::XmlElement> (*good);
    // The copy is deep, so the damage stays out of good, which the "newer" row still needs intact.
    for (auto* p : broken->getChildElement (0)->getChildWithTagNameIterator ("PARAM"))
        if (p->getStringAttribute ("id") == "bd_tune")
            p->setAttribute ("value", "loud");

    struct Case
    {
        const char* label;
        juce::String text;
        const char* error;
    };
    // With the identity right, a missing, foreign or rejected state element counts as damage. A
    // sound is turned away for its kind, and a raised format gives the newer message although the
    // state inside is intact.
    const Case cases[] = {
        { "no state element", envelopeWith ("format=\"1\" product=\"Vorn\" kind=\"preset\" version=\"1.4.7\""), "Damaged preset" },
        { "rejected state", broken->toString(), "Damaged preset" },
        { "other state tag", envelopeWith ("format=\"1\" product=\"Vorn\" kind=\"preset\"", "<Other/>"), "Damaged preset" },
        { "a sound", soundFile (param ("sd_tune", "3")), "Not a Vorn preset" },
        { "newer", good->toString().replace ("format=\"1\"", "format=\"2\""), "Made by a newer Vorn" },
    };

    VornProcessor target;
    const auto before = processorSnapshot (target);
    for (const auto& c : cases)
    {
        EXPECT_EQ (juce::String (c.error), loadPresetXml (target, c.text)) << c.label;
        EXPECT_EQ (before, processorSnapshot (target)) << c.label;
    }
}

TEST (SoundFile, HoldsTheVoiceParametersInOrderWithIdValueAndText)
{
    VornProcessor p;
    setValue (p, "sd_tune", 20.0f);
    setValue (p, "sd_dist_type", 2.0f);
    const auto root = juce::XmlDocument::parse (writeSoundXml (p, snare));
    ASSERT_NE (nullptr, root);

    const char* names[] = { "format", "product", "kind", "version", "voice", "name" };
    const char* values[] = { "1", "Vorn", "sound", "1.4.7", "sd", "Snare Drum" };
    ASSERT_EQ (6, root->getNumAttributes());
    for (int i = 0; i < 6; ++i)
    {
        EXPECT_EQ (juce::String (names[i]), root->getAttributeName (i));
        EXPECT_EQ (juce::String (values[i]), root->getAttributeValue (i));
    }

    // The processor's own list sets the expected ids and their order, so a parameter added to the
    // voice must show up in the file too.
    const auto ids = p.getVoiceParameterIds (snare);
    ASSERT_EQ (ids.size(), root->getNumChildElements());
    for (int i = 0; i < ids.size(); ++i)
    {
        const auto* child = root->getChildElement (i);
        EXPECT_EQ (juce::String ("PARAM"), child->getTagName());
        ASSERT_EQ (3, child->getNumAttributes());
        EXPECT_EQ (juce::String ("id"), child->getAttributeName (0));
        EXPECT_EQ (juce::String ("value"), child->getAttributeName (1));
        EXPECT_EQ (juce::String ("text"), child->getAttributeName (2));
        EXPECT_EQ (ids[i], child->getStringAttribute ("id"));
        auto* parameter = findRangedParameter (p, ids[i]);
        // Values are written as whole numbers: 20.0 becomes "20". The text beside it is what the
        // parameter displays, such as "SAT" for sd_dist_type 2.
        EXPECT_EQ (juce::String ((int) parameterValue (*parameter)), child->getStringAttribute ("value"));
        EXPECT_EQ (parameter->getCurrentValueAsText(), child->getStringAttribute ("text"));
    }
    EXPECT_EQ (juce::String ("20"), root->getChildByAttribute ("id", "sd_tune")->getStringAttribute ("value"));
    EXPECT_EQ (juce::String ("SAT"), root->getChildByAttribute ("id", "sd_dist_type")->getStringAttribute ("text"));
}

TEST (SoundFile, IsEmptyForAVoiceOutsideTheMachine)
{
    VornProcessor p;
    // Voices run from 0 to 15, so -1 and 16 are the nearest indices outside. The result is truly
    // empty, not an envelope without parameters.
    EXPECT_TRUE (writeSoundXml (p, -1).isEmpty());
    EXPECT_TRUE (writeSoundXml (p, 16).isEmpty());
    EXPECT_EQ (0u, soundFileBytes (p, 16).getSize());
    EXPECT_FALSE (writeSoundXml (p, 15).isEmpty());
}

TEST (SoundFile, LoadsIntoTheVoiceItNamesAsHostGestures)
{
    VornProcessor source;
    setValue (source, "sd_tune", 20.0f);
    setValue (source, "sd_decay", 5.0f);
    setValue (source, "sd_dist_type", 4.0f);
    const auto bytes = soundFileBytes (source, snare);

    VornProcessor target;
    setValue (target, "bd_tune", 99.0f);
    // Registered after bd_tune was set, so that it counts the load alone. It must be removed
    // before it goes out of scope, because the processor keeps a plain pointer to it.
    GestureCounter counter;
    target.addListener (&counter);
    int voice = 7;
    EXPECT_EQ (juce::String(), loadSoundBytes (target, bytes, voice));
    target.removeListener (&counter);

    EXPECT_EQ (snare, voice);
    for (const auto& id : target.getVoiceParameterIds (snare))
        EXPECT_EQ (valueOf (source, id), valueOf (target, id)) << id;
    EXPECT_EQ (99.0f, valueOf (target, "bd_tune"));
    // The source changed three values, yet the load must make one gesture for each parameter of
    // the voice. Begins and ends have to match, or a host would see a gesture left open.
    const int count = target.getVoiceParameterIds (snare).size();
    EXPECT_EQ (count, counter.begins);
    EXPECT_EQ (count, counter.ends);
}

TEST (SoundFile, AppliesTheParametersItNamesInDocumentOrder)
{
    struct Case
    {
        const char* label;
        juce::String params;
        const char* id;
        float expected;
    };
    // 30 then 40 for the same id ends at 40, and 63.6 lands on the whole step 64. Another voice's
    // id is skipped here because the file also names one of its own voice; without that the file
    // is refused.
    const Case cases[] = {
        { "one parameter", param ("sd_tune", "30"), "sd_tune", 30.0f },
        { "duplicate: the second stays", param ("sd_tune", "30") + param ("sd_tune", "40"), "sd_tune", 40.0f },
        { "fraction snaps", param ("sd_tune", "63.6"), "sd_tune", 64.0f },
        { "other voice's ids are skipped", param ("bd_tune", "5") + param ("sd_level", "9"), "sd_level", 9.0f },
        { "text and name are never read", "<PARAM id=\"sd_decay\" value=\"11\" text=\"nonsense\"/>", "sd_decay", 11.0f },
    };
    for (const auto& c : cases)
    {
        VornProcessor p;
        setValue (p, "sd_tune", 10.0f);
        int voice = -1;
        EXPECT_EQ (juce::String(), loadSoundXml (p, soundFile (c.params), voice)) << c.label;
        EXPECT_EQ (snare, voice) << c.label;
        EXPECT_EQ (c.expected, valueOf (p, c.id)) << c.label;
        EXPECT_EQ (defaultOf (p, "bd_tune"), valueOf (p, "bd_tune")) << c.label;
    }

    // The name attribute may go entirely.
    VornProcessor p;
    int voice = -1;
    const auto noName = envelopeWith ("format=\"1\" product=\"Vorn\" kind=\"sound\" voice=\"cy\"", param ("cy_decay", "3"));
    EXPECT_EQ (juce::String(), loadSoundXml (p, noName, voice));
    EXPECT_EQ (15, voice);
    EXPECT_EQ (3.0f, valueOf (p, "cy_decay"));
}

TEST (SoundFile, DamagedFilesAreRefusedWholeAndChangeNothing)
{
    struct Case
    {
        const char* label;
        juce::String text;
        const char* error;
    };
    // Stands before the bad entry in the rows below. A loader that applied values while reading
    // would already have set sd_tune, so the unchanged snapshot proves that the file is checked as
    // a whole first.
    const auto valid = param ("sd_tune", "10");
    // Without a known voice tag, or without a parameter of that voice, the text is no sound; a bad
    // value for one of the voice's parameters is damage. For sd_decay, 128 and -1 are already out
    // of range, 1e999 overflows a double to infinity, and "12abc" must not pass as 12.
    const Case cases[] = {
        { "only another voice's parameters", soundFile (param ("bd_tune", "10") + param ("cp_level", "3")), "Not a Vorn sound" },
        { "no parameters", soundFile (""), "Not a Vorn sound" },
        { "unknown voice", soundFile (valid, "xx"), "Not a Vorn sound" },
        { "voice in other case", soundFile (valid, "SD"), "Not a Vorn sound" },
        { "above the range", soundFile (valid + param ("sd_decay", "128")), "Damaged sound" },
        { "below the range", soundFile (valid + param ("sd_decay", "-1")), "Damaged sound" },
        { "choice above its options", soundFile (valid + param ("sd_dist_type", "7")), "Damaged sound" },
        { "no value", soundFile (valid + "<PARAM id=\"sd_decay\"/>"), "Damaged sound" },
        { "value not a number", soundFile (valid + param ("sd_decay", "loud")), "Damaged sound" },
        { "value with trailing text", soundFile (valid + param ("sd_decay", "12abc")), "Damaged sound" },
        { "value not finite", soundFile (valid + param ("sd_decay", "1e999")), "Damaged sound" },
        { "a preset", envelopeWith ("format=\"1\" product=\"Vorn\" kind=\"preset\"", valid), "Not a Vorn sound" },
        { "newer", soundFile (valid).replace ("format=\"1\"", "format=\"2\""), "Made by a newer Vorn" },
    };
    VornProcessor p;
    const auto before = processorSnapshot (p);
    for (const auto& c : cases)
    {
        // The loader may write the voice on success alone, so 42 has to survive each refusal.
        int voice = 42;
        EXPECT_EQ (juce::String (c.error), loadSoundXml (p, c.text, voice)) << c.label;
        EXPECT_EQ (42, voice) << c.label;
        EXPECT_EQ (before, processorSnapshot (p)) << c.label;
    }
}
