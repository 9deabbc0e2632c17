/*
 * Checks kits from the parameter id list and the factory table up to the state saved in XML. Kit
 * values travel as vectors of floats without ids, so the order of getKitParameterIds ties together
 * the value vectors, the kitRef text and the live parameters. A KitState holds a reference set of
 * values, and a kit is edited when the live parameters differ from it or its source is custom.
 * Tests that need parameters build their own processor, and some put several KitState objects on
 * one processor to show that they judge the same live values separately.
 */
#include "processor/KitState.h"
#include "tests/processor/TestKitProcessor.h"
#include "tests/processor/GestureCounter.h"

#include <gtest/gtest.h>

namespace
{
// Gives the position of an id in kit order, which is also its index in the value vectors. An
// unknown id gives -1, so only ids known to be in the list may be cast to size_t.
int kitIndex (TestKitProcessor& p, const char* id)
{
    return p.getKitParameterIds().indexOf (id);
}

} // namespace

TEST (KitParameters, AreEveryRangedParameterButMutesNoteMapAndFill)
{
    TestKitProcessor p;
    const auto ids = p.getKitParameterIds();
    // The count is also a limit for saved state: a kitRef with 149 pieces is rejected on restore.
    EXPECT_EQ (148, ids.size());
    for (const auto& excluded : { "note_map", "fill", "fill_every", "mute_bd", "mute_cy" })
        EXPECT_FALSE (ids.contains (excluded)) << excluded;
    // The first and last ids pin the order. A kitRef holds values by position alone, so reordering
    // the parameters would load saved values into the wrong ones.
    EXPECT_EQ (juce::String ("bd_tune"), ids[0]);
    EXPECT_EQ (juce::String ("dly_pp"), ids[147]);
}

TEST (FactoryKits, NameOnlyRealParametersWithTheirPairCounts)
{
    TestKitProcessor p;
    const auto& table = factoryKitTable();
    // Asserted, not just expected, because the loop indexes two arrays of five entries by table
    // position.
    ASSERT_EQ (5u, table.size());
    // Saved state stores these names and restoring compares them with case, so a renamed kit would
    // come back from older state as Custom.
    const char* names[] = { "Classic 8", "Long Boom", "Electro Funk", "Trap Room", "Cowbell Fever" };
    // Classic 8 has no pairs because it is simply the defaults; the other kits list values to lay
    // over them.
    const size_t pairs[] = { 0, 24, 27, 24, 25 };
    for (size_t k = 0; k < table.size(); ++k)
    {
        EXPECT_STREQ (names[k], table[k].name);
        EXPECT_EQ (pairs[k], table[k].values.size()) << names[k];
        for (const auto& [id, value] : table[k].values)
            EXPECT_GE (kitIndex (p, id), 0) << names[k] << " " << id;
    }
}

TEST (FactoryKits, ValuesApplyOnTopOfTheDefaults)
{
    TestKitProcessor p;
    const auto defaults = defaultKitValues (p);
    ASSERT_EQ (148u, defaults.size());
    EXPECT_EQ (defaults, factoryKitValues (p, 0));
    // Valid indices are 0 to 4, and one past either end yields the defaults.
    EXPECT_EQ (defaults, factoryKitValues (p, 5));
    EXPECT_EQ (defaults, factoryKitValues (p, -1));

    const auto longBoom = factoryKitValues (p, 1);
    EXPECT_EQ (2.0f, longBoom[(size_t) kitIndex (p, "bd_dist_type")]);
    EXPECT_EQ (84.0f, longBoom[(size_t) kitIndex (p, "volume")]);
    EXPECT_EQ (0.0f, longBoom[(size_t) kitIndex (p, "sd_dist_type")]);
    EXPECT_EQ (100.0f, defaults[(size_t) kitIndex (p, "volume")]);
    EXPECT_EQ (64.0f, longBoom[(size_t) kitIndex (p, "sd_tune")]);
}

TEST (KitNames, AreSanitisedForFilesAndDisplay)
{
    struct Case
    {
        const char* in;
        const char* out;
    };
    // Leading dots and spaces go in any mixture, so ". . .x" becomes "x", while characters unfit
    // for file names, and tabs, each turn into one dash. The long name is cut after its 37 digits,
    // and none of the three spaces that follow may remain at the end.
    const Case cases[] = {
        { "  ..my:kit?  ", "my-kit-" },
        { "a/b", "a-b" },
        { "Cowbell Fever", "Cowbell Fever" },
        { "...", "" },
        { ". . .x", "x" },
        { "tab\there", "tab-here" },
        { "back\\slash|pipe\"<>*", "back-slash-pipe----" },
        { "0123456789012345678901234567890123456   890123456789", "0123456789012345678901234567890123456" },
        { "Caf\xc3\xa9 Kr\xc3\xa4mer", "Caf\xc3\xa9 Kr\xc3\xa4mer" },
        { "", "" },
    };
    for (const auto& c : cases)
    {
        // fromUTF8 is needed for the accented case, since juce::String's plain char constructor
        // expects ASCII.
        const auto in = juce::String::fromUTF8 (c.in);
        const auto out = sanitiseKitName (in);
        EXPECT_EQ (juce::String::fromUTF8 (c.out), out) << c.in;
        // Restoring sanitises a user kit's name again, so a clean name has to pass through
        // unchanged.
        EXPECT_EQ (out, sanitiseKitName (out)) << "sanitising twice changes " << c.in;
    }
}

TEST (KitValues, FormatWholeNumbersAsIntegers)
{
    EXPECT_EQ (juce::String ("64"), formatKitValue (64.0f));
    EXPECT_EQ (juce::String ("0"), formatKitValue (0.0f));
    EXPECT_EQ (juce::String ("-3"), formatKitValue (-3.0f));
    // Fractions get three decimals.
    EXPECT_EQ (juce::String ("12.500"), formatKitValue (12.5f));
}

TEST (KitState, EditedFollowsTheLiveKitParametersOnly)
{
    TestKitProcessor p;
    KitState kit (p);
    kit.resetToFirstFactoryKit();
    EXPECT_EQ (juce::String ("Classic 8"), kit.getKitDisplayName());
    EXPECT_EQ (KitSource::factory, kit.getKitSource());
    EXPECT_FALSE (kit.isKitEdited());

    for (const auto* id : { "mute_sd", "note_map", "fill", "fill_every" })
    {
        p.set (id, 1.0f);
        EXPECT_FALSE (kit.isKitEdited()) << id;
    }

    // 57 is the default of rev_tone. Edited is a comparison with the kit's values and not a flag
    // that sticks, so moving to 58 and back clears it.
    p.set ("rev_tone", 58.0f);
    EXPECT_TRUE (kit.isKitEdited());
    p.set ("rev_tone", 57.0f);
    EXPECT_FALSE (kit.isKitEdited());

    kit.setCustomKit();
    EXPECT_EQ (juce::String ("Custom"), kit.getKitDisplayName());
    EXPECT_EQ (KitSource::custom, kit.getKitSource());
    // The live values still equal Classic 8 here, so it is the custom source alone that makes this
    // edited.
    EXPECT_TRUE (kit.isKitEdited());

    const auto json = kit.currentKitJson();
    EXPECT_EQ (juce::String ("Custom"), json["name"].toString());
    EXPECT_EQ (juce::String ("custom"), json["src"].toString());
    EXPECT_TRUE ((bool) json["edited"]);
}

TEST (KitState, ApplyingAKitNotifiesOnlyTheParametersThatChange)
{
    TestKitProcessor p;
    KitState kit (p);
    kit.resetToFirstFactoryKit();
    const auto target = factoryKitValues (p, 3); // Trap Room names bd_dist_type at its default
    const auto defaults = defaultKitValues (p);
    int differing = 0;
    for (size_t i = 0; i < target.size(); ++i)
        differing += target[i] != defaults[i];

    GestureCounter counter;
    // Registered after the reset so that only the kit change is counted, and removed before the
    // counter is destroyed, as the processor keeps just a pointer.
    p.addListener (&counter);
    kit.setCurrentKit (KitSource::factory, "Trap Room", target, true);
    p.removeListener (&counter);

    // Trap Room's 24 pairs less the one already at its default leave 23 changes. Each must open
    // and close one gesture, and equal values must open none.
    EXPECT_EQ (23, differing);
    EXPECT_EQ (differing, counter.begins);
    EXPECT_EQ (differing, counter.ends);
    EXPECT_EQ (currentKitValues (p), target);
    EXPECT_FALSE (kit.isKitEdited());
    EXPECT_EQ (juce::String ("Trap Room"), kit.getKitDisplayName());
}

TEST (KitState, AttributesRoundTripAnEditedFactoryKit)
{
    TestKitProcessor p;
    KitState kit (p);
    kit.setCurrentKit (KitSource::factory, "Long Boom", factoryKitValues (p, 1), true);
    p.set ("bd_tune", 20.0f);

    juce::XmlElement root ("VornState");
    kit.writeKitAttributes (root);
    EXPECT_EQ (juce::String ("factory"), root.getStringAttribute ("kitSource"));
    EXPECT_EQ (juce::String ("Long Boom"), root.getStringAttribute ("kitName"));
    EXPECT_EQ (1, root.getIntAttribute ("kitEdited"));
    // The ref starts with 56, Long Boom's own bd_tune, and not with the live 20: it records the
    // kit as loaded, not the edits.
    EXPECT_TRUE (root.getStringAttribute ("kitRef").startsWith ("56,18,104,30,18,2,54,64,116,80,"));

    // Restoring leaves the live parameters alone, so bd_tune is still 20 against a stored 56 and
    // the kit reads as edited.
    KitState restored (p);
    restored.restoreKitAttributes (root);
    EXPECT_EQ (KitSource::factory, restored.getKitSource());
    EXPECT_EQ (juce::String ("Long Boom"), restored.getKitDisplayName());
    EXPECT_TRUE (restored.isKitEdited());
    p.set ("bd_tune", 56.0f);
    EXPECT_FALSE (restored.isKitEdited()); // the stored values are those of the time it was loaded
}

TEST (KitState, RestoresFromGoodAndDamagedAttributes)
{
    TestKitProcessor p;
    const auto defaults = defaultKitValues (p);
    const auto longBoom = factoryKitValues (p, 1);
    // Restores a fresh KitState on the shared processor. Nothing resets p between cases, so they
    // rely on restoring not writing to the parameters.
    auto withRef = [&] (const char* source, const char* name, const juce::String& ref) {
        juce::XmlElement root ("VornState");
        root.setAttribute ("kitSource", source);
        root.setAttribute ("kitName", name);
        root.setAttribute ("kitRef", ref);
        auto kit = std::make_unique<KitState> (p);
        kit->restoreKitAttributes (root);
        return kit;
    };

    // One piece more than the 148 kit parameters.
    juce::StringArray tooMany;
    for (int i = 0; i < 149; ++i)
        tooMany.add ("1");

    struct Case
    {
        const char* what;
        const char* source;
        const char* name;
        juce::String ref;
        KitSource expectSource;
        const char* expectName;
        bool expectEdited; // with every parameter at its default
    };
    // One bad piece discards the whole ref. A factory kit then uses its table values: Long Boom
    // differs from the live defaults and is edited, while Classic 8 equals them and is not. The
    // 400 nines overflow even a double. A lone "64" matches bd_tune's default and the remaining
    // parameters keep theirs, so "Mine" is unedited, whereas "0,," sets zeros and is edited.
    const Case cases[] = {
        { "letter in a piece", "factory", "Long Boom", "56,18,x,30", KitSource::factory, "Long Boom", true },
        { "exponent is not plain", "factory", "Classic 8", "1e3", KitSource::factory, "Classic 8", false },
        { "too many pieces", "factory", "Classic 8", tooMany.joinIntoString (","), KitSource::factory, "Classic 8", false },
        { "overflowing piece", "factory", "Classic 8", juce::String::repeatedString ("9", 400), KitSource::factory, "Classic 8", false },
        { "user with unusable values", "user", "Long Boom", "56,18,x", KitSource::user, "Long Boom", true },
        { "user name is sanitised", "user", " my/kit ", "", KitSource::user, "my-kit", true },
        { "user name sanitising to nothing", "user", " ... ", "64", KitSource::custom, "Custom", true },
        { "factory name in the wrong case", "factory", "classic 8", "", KitSource::custom, "Custom", true },
        { "unknown source", "preset", "Classic 8", "", KitSource::custom, "Custom", true },
        { "short ref keeps defaults", "user", "Mine", "64", KitSource::user, "Mine", false },
        { "empty pieces read as zero", "user", "Zero", "0,,", KitSource::user, "Zero", true },
    };
    for (const auto& c : cases)
    {
        auto kit = withRef (c.source, c.name, c.ref);
        EXPECT_EQ (c.expectSource, kit->getKitSource()) << c.what;
        EXPECT_EQ (juce::String (c.expectName), kit->getKitDisplayName()) << c.what;
        EXPECT_EQ (c.expectEdited, kit->isKitEdited()) << c.what;
    }

    // A factory kit whose ref is unusable takes the kit's own factory values.
    auto damaged = withRef ("factory", "Long Boom", "56,18,x,30");
    // The stored values can't be read directly, so the live parameters are set to Long Boom and an
    // unedited result proves that the two sets match.
    for (size_t i = 0; i < longBoom.size(); ++i)
        p.set (p.getKitParameterIds()[(int) i], longBoom[i]);
    EXPECT_FALSE (damaged->isKitEdited());
    for (size_t i = 0; i < defaults.size(); ++i)
        p.set (p.getKitParameterIds()[(int) i], defaults[i]);
}

TEST (KitState, OutOfRangeRefValuesAreClampedToTheirParameters)
{
    TestKitProcessor p;
    juce::XmlElement root ("VornState");
    root.setAttribute ("kitSource", "user");
    root.setAttribute ("kitName", "Wild");
    // The second number lies below the range of a 32-bit int, so it has to be clamped before any
    // narrowing.
    root.setAttribute ("kitRef", "99999999999999999999999999999999,-4000000000,3.75");
    KitState kit (p);
    kit.restoreKitAttributes (root);

    juce::XmlElement written ("VornState");
    kit.writeKitAttributes (written);
    // The first two values land on the limits 127 and 0, 3.75 is in range and keeps its fraction,
    // and 42 is the fourth parameter's default, as the ref stops after three pieces.
    EXPECT_TRUE (written.getStringAttribute ("kitRef").startsWith ("127,0,3.750,42,")) << written.getStringAttribute ("kitRef");
}

TEST (KitState, StatesWithoutKitAttributesRecogniseFactoryKits)
{
    TestKitProcessor p;
    const auto trapRoom = factoryKitValues (p, 3);
    const auto ids = p.getKitParameterIds();
    for (size_t i = 0; i < trapRoom.size(); ++i)
        p.set (ids[(int) i], trapRoom[i]);

    // With no attributes to read, the restore has only the live values to go by, which is why they
    // are set to Trap Room first.
    juce::XmlElement old ("VornState");
    KitState kit (p);
    kit.restoreKitAttributes (old);
    EXPECT_EQ (KitSource::factory, kit.getKitSource());
    EXPECT_EQ (juce::String ("Trap Room"), kit.getKitDisplayName());
    EXPECT_FALSE (kit.isKitEdited());

    p.set ("cy_pan", 3.0f);
    // Recognition happens during the restore, so a new state is restored after the change; one
    // differing value is enough to make it custom.
    KitState other (p);
    other.restoreKitAttributes (old);
    EXPECT_EQ (KitSource::custom, other.getKitSource());
}
