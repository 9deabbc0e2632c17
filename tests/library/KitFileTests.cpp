/*
 * Exercises the path a drum kit takes between a processor and disk: finding the kits folder,
 * turning a typed name into a file in it, writing values as JSON text, saving that text, listing
 * the result and parsing it back. Tests that touch the disk first create a KitTestHome, because
 * the folder functions read process-wide state (an environment variable, the working directory)
 * that must point into its root before they run. Parsing and saving report through a returned
 * string, where empty means success and anything else is the exact message expected. Kit values
 * are a plain list in the order of getKitParameterIds, so tests find one by position rather than
 * by key.
 */
#include "library/FileEnvelope.h"
#include "library/KitFiles.h"
#include "processor/SettingsFile.h"
#include "tests/library/KitTestHome.h"

#include <gtest/gtest.h>

namespace
{
juce::StringArray linesOf (const juce::String& text)
{
    juce::StringArray lines;
    // The empty third argument turns quote handling off, so the quotes in JSON cannot hide a line
    // break. A text that ends in a line feed yields one more, empty, token.
    lines.addTokens (text, "\n", "");
    return lines;
}

// Runs with another working directory, restored afterwards.
struct ScopedWorkingDirectory
{
    // The folder has to exist before the process can change into it, so it is created first.
    explicit ScopedWorkingDirectory (const juce::File& folder)
    {
        folder.createDirectory();
        folder.setAsCurrentWorkingDirectory();
    }
    // Declare this after the KitTestHome it points into: locals are destroyed in reverse order, so
    // the process has left the folder by the time the home is torn down.
    ~ScopedWorkingDirectory() { previous.setAsCurrentWorkingDirectory(); }
    // Filled by its initialiser, which runs before the constructor body, so it holds the old
    // directory and not the new one.
    juce::File previous = juce::File::getCurrentWorkingDirectory();
};
} // namespace

TEST (KitsFolder, ComesFromTheEnvironmentVariableAndIsCreated)
{
    KitTestHome home;
    // Proves that the folder is missing beforehand, so its existence two lines on is the work of
    // getKitsFolder.
    EXPECT_FALSE (home.kitsFolder().exists());
    EXPECT_EQ (home.kitsFolder(), getKitsFolder());
    EXPECT_TRUE (home.kitsFolder().isDirectory());

    const auto nested = home.root.getChildFile ("a/b/kits");
    // Overrides the variable a second time within one test, which passes only if getKitsFolder
    // reads it on each call instead of remembering the first answer. Neither "a" nor "a/b" has
    // been made here, so missing parents must be created too.
    ScopedEnvironment variable ("KESTRUNE_KITS_FOLDER", nested.getFullPathName());
    EXPECT_EQ (nested, getKitsFolder());
    EXPECT_TRUE (nested.isDirectory());
}

TEST (KitsFolder, ARelativePathIsTakenFromTheWorkingDirectory)
{
    KitTestHome home;
    // Must come before getKitsFolder is called, since a relative value is resolved against the
    // directory current at that moment.
    ScopedWorkingDirectory cwd (home.root.getChildFile ("work"));
    ScopedEnvironment variable ("KESTRUNE_KITS_FOLDER", juce::String ("my kits"));
    EXPECT_EQ (home.root.getChildFile ("work/my kits"), getKitsFolder());
    EXPECT_TRUE (home.root.getChildFile ("work/my kits").isDirectory());
}

TEST (KitsFolder, DefaultsToKitsBesideTheSettingsWhenTheVariableIsUnsetOrEmpty)
{
    // Two passes: no value at all, then a value that is present but empty. Both have to lead to
    // the default folder.
    for (const auto& value : { std::optional<juce::String>(), std::optional<juce::String> (juce::String()) })
    {
        // A new home for each pass, so the folder made by the first pass cannot satisfy the
        // second.
        KitTestHome home;
        ScopedEnvironment variable ("KESTRUNE_KITS_FOLDER", value);
        const auto expected = juce::File::getSpecialLocation (juce::File::userApplicationDataDirectory)
                                  .getChildFile ("Kestrune/Vorn/Kits");
        // Guards the real user's data: the application data directory has to resolve inside the
        // test's root before anything is created or saved below.
        EXPECT_TRUE (expected.isAChildOf (home.root));
        EXPECT_EQ (settingsFolder().getChildFile ("Kits"), expected);
        EXPECT_FALSE (expected.exists());
        EXPECT_EQ (expected, getKitsFolder());
        EXPECT_TRUE (expected.isDirectory());

        // Kits are listed from and saved into it.
        VornProcessor p;
        EXPECT_EQ (juce::String(), saveKitToFolder (p, "Here", defaultKitValues (p)));
        EXPECT_TRUE (expected.getChildFile ("Here.kit").existsAsFile());
        EXPECT_EQ (juce::StringArray ("Here"), listUserKits());
    }
}

TEST (UserKitList, ShowsVisibleKitFilesDirectlyInTheFolderOnly)
{
    KitTestHome home;
    // Only the first two qualify. ".hidden.kit" and "....kit" begin with a dot, "sub/c.kit" lies
    // one level down, "kit" has no extension, and the last extension of "d.kit.txt" is not ".kit".
    for (const auto* name : { "a.kit", "B.kit", ".hidden.kit", "notes.txt", "sub/c.kit", "....kit", "kit", "d.kit.txt" })
        home.writeKit (name, "{}");
    // A directory with the right extension must not be taken for a kit.
    home.kitsFolder().getChildFile ("folder.kit").createDirectory();
    EXPECT_EQ (juce::StringArray ("a", "B"), listUserKits());
}

TEST (UserKitList, KeepsOneOfTwoNamesThatDifferOnlyInCase)
{
    KitTestHome home;
    home.writeKit ("B.kit", "{}");
    // On a file system that ignores case this rewrites the first file; on one that doesn't, two
    // files exist and the list has to drop one. Which spelling survives is therefore left open,
    // and the check below ignores case.
    home.writeKit ("b.kit", "{}");
    const auto names = listUserKits();
    ASSERT_EQ (1, names.size());
    EXPECT_TRUE (names[0].equalsIgnoreCase ("b"));
}

TEST (UserKitList, IsInNaturalOrderIgnoringCase)
{
    KitTestHome home;
    for (const auto* name : { "Kit 10.kit", "kit 3.kit", "Kit 2.kit", "beta.kit", "Alpha.kit" })
        home.writeKit (name, "{}");
    // Digits compare as numbers: plain text order would put "Kit 10" before "Kit 2". Ignoring case
    // matters as well, since by character code "beta" would come after every name starting with
    // "K".
    EXPECT_EQ (juce::StringArray ("Alpha", "beta", "Kit 2", "kit 3", "Kit 10"), listUserKits());
}

TEST (UserKitList, FollowsSymbolicLinks)
{
    KitTestHome home;
    const auto outside = home.root.getChildFile ("elsewhere.kit");
    outside.replaceWithText ("{}");
    // Called for its side effect: the link below can only be created in a folder that exists.
    getKitsFolder();
    ASSERT_TRUE (outside.createSymbolicLink (home.kitsFolder().getChildFile ("Linked.kit"), false));
    EXPECT_EQ (juce::StringArray ("Linked"), listUserKits());
}

TEST (KitFileLookup, MatchesIgnoringCaseOrGivesTheNewKitsFile)
{
    KitTestHome home;
    const auto existing = home.writeKit ("My Kit.kit", "{}");
    EXPECT_EQ (existing, findKitFile ("my kit"));
    EXPECT_EQ (existing, findKitFile ("  MY KIT "));
    // With no match, the answer is the path a new kit would get: spaces trimmed, the colon
    // replaced by a hyphen. The next check shows that looking it up creates nothing.
    EXPECT_EQ (home.kitsFolder().getChildFile ("New-Kit.kit"), findKitFile ("  New:Kit  "));
    EXPECT_FALSE (findKitFile ("New:Kit").exists());
    // A name that sanitises to nothing still gives a path inside the folder. Saving refuses such a
    // name before it could be used.
    EXPECT_EQ (home.kitsFolder().getChildFile (".kit"), findKitFile ("..."));
}

TEST (KitFileLookup, NoNameLeavesTheKitsFolder)
{
    KitTestHome home;
    // Gives any path wrongly treated as relative a known place to land, which is checked to be
    // empty at the end.
    ScopedWorkingDirectory cwd (home.root.getChildFile ("work"));
    VornProcessor p;
    const auto values = defaultKitValues (p);

    const char* names[] = { "..", "../x", "../../etc/passwd", "/etc/passwd", "/", "~", "~root", "~/x", "a\\b", "C:\\x",
                            "\\\\server\\share", ".hidden", " . . /x", "x/..", "nul\ty" };
    for (const auto* name : names)
    {
        // Holds for every name, including those that sanitise to nothing and are skipped further
        // down.
        EXPECT_EQ (home.kitsFolder(), findKitFile (name).getParentDirectory()) << name;
        const auto sanitised = sanitiseKitName (name);
        EXPECT_FALSE (sanitised.containsAnyOf ("/\\")) << name;
        EXPECT_FALSE (sanitised.startsWithChar ('.')) << name;
        // ".." for example leaves no name, and saving under it is refused, so there is no file to
        // look for.
        if (sanitised.isEmpty())
            continue;
        EXPECT_EQ (juce::String(), saveKitToFolder (p, name, values)) << name;
        // Joined by hand: getChildFile itself reads a name beginning with "~" as a path.
        const juce::File expected (home.kitsFolder().getFullPathName() + "/" + sanitised + ".kit");
        EXPECT_TRUE (expected.existsAsFile()) << name;
    }

    // Nothing was written anywhere else: not in the working directory, not beside the folder.
    EXPECT_EQ (0, home.root.getChildFile ("work").getNumberOfChildFiles (juce::File::findFilesAndDirectories));
    // The lambda is called on the spot to gather the root's direct children. They are sorted
    // because a directory search promises no order.
    EXPECT_EQ (juce::StringArray ("kits", "work"), [&] {
        juce::StringArray children;
        for (const auto& f : home.root.findChildFiles (juce::File::findFilesAndDirectories, false, "*"))
            children.add (f.getFileName());
        children.sort (false);
        return children;
    }());
    EXPECT_TRUE (listUserKits().contains ("~"));
    // "/etc/passwd" with each slash turned into a hyphen, so it is an ordinary name and no longer
    // a path.
    EXPECT_TRUE (listUserKits().contains ("-etc-passwd"));
}

TEST (KitText, HasTheExactLayoutWithOneLinePerKitParameter)
{
    VornProcessor p;
    const auto defaults = defaultKitValues (p);
    const auto text = writeKitJson (p, "Long Boom", defaults);
    EXPECT_FALSE (text.containsChar ('\r'));
    EXPECT_TRUE (text.endsWith ("}\n"));

    const auto lines = linesOf (text);
    ASSERT_EQ (157, lines.size()); // 156 lines and the empty rest after the final line feed
    EXPECT_TRUE (lines[156].isEmpty());
    EXPECT_EQ (juce::String ("{"), lines[0]);
    EXPECT_EQ (juce::String ("  \"format\": \"kestrune-kit\","), lines[1]);
    EXPECT_EQ (juce::String ("  \"version\": 1,"), lines[2]);
    EXPECT_EQ (juce::String ("  \"product\": \"Vorn\","), lines[3]);
    EXPECT_EQ (juce::String ("  \"name\": \"Long Boom\","), lines[4]);
    EXPECT_EQ (juce::String ("  \"params\": {"), lines[5]);

    const auto ids = p.getKitParameterIds();
    // Six opening lines (0 to 5), 148 parameter lines (6 to 153) and two closing braces add up to
    // the 156 above. Adding or removing a kit parameter changes this count, the line count and the
    // fixed indices below.
    ASSERT_EQ (148, ids.size());
    for (int i = 0; i < ids.size(); ++i)
    {
        const auto line = lines[6 + i];
        // The last parameter has no comma after it; upToFirstOccurrenceOf then returns the rest of
        // the line unchanged.
        const auto value = line.fromFirstOccurrenceOf (": ", false, false).upToFirstOccurrenceOf (",", false, false);
        // Rebuilds the line around the extracted value, which pins indentation, id, spacing and
        // the comma that only the last entry lacks.
        EXPECT_EQ ("    \"" + ids[i] + "\": " + value + (i + 1 < ids.size() ? "," : ""), line);
        // The defaults are whole numbers and must be written without a decimal point.
        EXPECT_TRUE (value.isNotEmpty() && value.containsOnly ("0123456789")) << line;
        // Also fixes the order: value i belongs to id i, which is what lets the list travel
        // without ids.
        EXPECT_EQ (defaults[(size_t) i], value.getFloatValue()) << line;
    }
    EXPECT_EQ (juce::String ("  }"), lines[154]);
    EXPECT_EQ (juce::String ("}"), lines[155]);
}

TEST (KitText, FormatsFractionsWithThreeDecimalsAndStopsAtTheShorterList)
{
    VornProcessor p;
    // With no values, "params" is still written as an object, its braces on separate lines.
    EXPECT_EQ (juce::String ("{\n  \"format\": \"kestrune-kit\",\n  \"version\": 1,\n  \"product\": \"Vorn\",\n"
                             "  \"name\": \"x\",\n  \"params\": {\n  }\n}\n"),
               writeKitJson (p, "x", {}));
    // Two values against 148 ids: writing stops after the second, which gets no comma. 12.5
    // becomes "12.500" while the whole number 3 stays "3". The name "..." sanitises to nothing and
    // is written as an empty string.
    EXPECT_EQ (juce::String ("{\n  \"format\": \"kestrune-kit\",\n  \"version\": 1,\n  \"product\": \"Vorn\",\n"
                             "  \"name\": \"\",\n  \"params\": {\n    \"bd_tune\": 12.500,\n    \"bd_attack\": 3\n  }\n}\n"),
               writeKitJson (p, "...", { 12.5f, 3.0f }));
}

TEST (KitText, WritesTheSanitisedNameAsAJsonString)
{
    VornProcessor p;
    // Index 4 is the name line of the layout; an empty value list leaves the lines before it
    // unchanged.
    const auto nameLine = [&p] (const juce::String& name) { return linesOf (writeKitJson (p, name, {}))[4]; };
    // The outer spaces and leading dots go, and ":" and "?" each become a hyphen.
    EXPECT_EQ (juce::String ("  \"name\": \"my-kit-\","), nameLine ("  ..my:kit?  "));
    // Quotes become hyphens too, so they never reach the JSON and need no escaping there.
    EXPECT_EQ (juce::String ("  \"name\": \"say -hi-\","), nameLine ("say \"hi\""));
    EXPECT_EQ (juce::String::fromUTF8 ("  \"name\": \"Caf\xc3\xa9 Kr\xc3\xa4ut\","), nameLine (juce::String::fromUTF8 ("Caf\xc3\xa9 Kr\xc3\xa4ut")));
}

TEST (KitReading, ReadsBackWhatWasWritten)
{
    VornProcessor p;
    const auto trapRoom = factoryKitValues (p, 3);
    KitValues values;
    juce::String name = "given";
    // The name passed in is replaced by the one stored in the text, and the values must come back
    // exactly equal.
    EXPECT_EQ (juce::String(), parseKit (p, writeKitJson (p, "Trap Room", trapRoom), values, name));
    EXPECT_EQ (trapRoom, values);
    EXPECT_EQ (juce::String ("Trap Room"), name);
}

TEST (KitReading, RefusesWhatIsNotAKitWithItsMessage)
{
    struct Case
    {
        const char* label;
        juce::String text;
        const char* message;
    };
    // Wraps attributes and an optional body in the root element of an XML preset, the other format
    // parseKit accepts.
    const auto preset = [] (const juce::String& attributes, const juce::String& body = {}) {
        return "<?xml version=\"1.0\"?>\n<Kestrune " + attributes + ">" + body + "</Kestrune>";
    };
    VornProcessor p;
    // Format, product and preset kind are compared with case. A version counts as a number even
    // when quoted, so "3" is newer, and 1e300 must not overflow into something acceptable. In the
    // last case no PARAM is usable: two ids are not kit parameters, one has no value and one
    // differs in case.
    const Case cases[] = {
        { "empty", "", "Not a kit file" },
        { "plain words", "just some words", "Not a kit file" },
        { "broken JSON", "{ \"format\": ", "Not a kit file" },
        { "JSON array", "[1, 2]", "Not a kit file" },
        { "no format", "{\"product\": \"Vorn\", \"params\": {}}", "Not a kit file" },
        { "format in other case", "{\"format\": \"Kestrune-Kit\", \"product\": \"Vorn\", \"params\": {}}", "Not a kit file" },
        { "format a number", "{\"format\": 1, \"product\": \"Vorn\", \"params\": {}}", "Not a kit file" },
        { "no product", kitText ("", ""), "This kit is for another machine, not Vorn" },
        { "empty product", kitText ("", "\"product\": \"\","), "This kit is for another machine, not Vorn" },
        { "other product", kitText ("", "\"product\": \"Zorn\","), "This kit is for Zorn, not Vorn" },
        { "product in other case", kitText ("", "\"product\": \"vorn\","), "This kit is for vorn, not Vorn" },
        { "version 2", kitText ("", "\"product\": \"Vorn\",", "\"version\": 2,"), "Made by a newer Vorn" },
        { "version as text", kitText ("", "\"product\": \"Vorn\",", "\"version\": \"3\","), "Made by a newer Vorn" },
        { "huge version", kitText ("", "\"product\": \"Vorn\",", "\"version\": 1e300,"), "Made by a newer Vorn" },
        { "no params", "{\"format\": \"kestrune-kit\", \"product\": \"Vorn\"}", "Damaged kit" },
        { "params an array", "{\"format\": \"kestrune-kit\", \"product\": \"Vorn\", \"params\": [1]}", "Damaged kit" },
        { "params a text", "{\"format\": \"kestrune-kit\", \"product\": \"Vorn\", \"params\": \"x\"}", "Damaged kit" },
        { "a sound file", writeSoundXml (p, 1), "Not a kit file" },
        { "other root", "<Other kind=\"preset\" product=\"Vorn\"><VornState/></Other>", "Not a kit file" },
        { "kind in other case", preset ("kind=\"Preset\" product=\"Vorn\""), "Not a kit file" },
        { "other product's preset", preset ("kind=\"preset\" product=\"Zorn\""), "This preset is for Zorn, not Vorn" },
        { "preset without product", preset ("kind=\"preset\""), "This preset is for , not Vorn" },
        { "preset without state", preset ("kind=\"preset\" product=\"Vorn\""), "Damaged preset" },
        { "preset without PARAM", preset ("kind=\"preset\" product=\"Vorn\"", "<VornState/>"), "Damaged preset" },
        { "preset with only non-kit PARAMs",
          preset ("kind=\"preset\" product=\"Vorn\"",
                  "<VornState><PARAM id=\"mute_bd\" value=\"1\"/><PARAM id=\"note_map\" value=\"1\"/>"
                  "<PARAM id=\"bd_tune\"/><PARAM id=\"BD_TUNE\" value=\"3\"/></VornState>"),
          "Damaged preset" },
    };

    const auto defaults = defaultKitValues (p);
    // Moves a live value after the defaults were captured, so the loop can tell defaults from live
    // values and the last check can show that parsing left the processor alone.
    setValue (p, "bd_tune", 5.0f);
    for (const auto& c : cases)
    {
        // Starts with two wrong values to show that a refusal still resets the list to the full
        // defaults. The name, by contrast, keeps what the caller passed.
        KitValues values { 1.0f, 2.0f };
        juce::String name = "given";
        EXPECT_EQ (juce::String (c.message), parseKit (p, c.text, values, name)) << c.label;
        EXPECT_EQ (defaults, values) << c.label;
        EXPECT_EQ (juce::String ("given"), name) << c.label;
    }
    EXPECT_EQ (5.0f, valueOf (p, "bd_tune"));
}

TEST (KitReading, AcceptsAMissingOrFractionalVersionAndLeadingWhiteSpace)
{
    VornProcessor p;
    // A missing version, 1.9 and 0 all pass because only 2 and above counts as newer. The last
    // text puts spaces, tabs and line breaks before the opening brace, which must not stop it
    // being recognised as JSON.
    const juce::String texts[] = {
        kitText ("\"bd_tune\": 3", "\"product\": \"Vorn\",", "\"name\": \"n\","),
        kitText ("\"bd_tune\": 3", "\"product\": \"Vorn\",", "\"version\": 1.9,"),
        kitText ("\"bd_tune\": 3", "\"product\": \"Vorn\",", "\"version\": 0,"),
        "   \n\t\r\n" + kitText ("\"bd_tune\": 3"),
    };
    for (const auto& text : texts)
    {
        KitValues values;
        juce::String name;
        EXPECT_EQ (juce::String(), parseKit (p, text, values, name)) << text;
        EXPECT_EQ (3.0f, values[kitPosition (p, "bd_tune")]) << text;
    }
}

TEST (KitReading, StartsFromTheDefaultsNotTheLiveValues)
{
    VornProcessor p;
    setValue (p, "sd_tune", 11.0f);
    setValue (p, "volume", 12.0f);
    KitValues values;
    juce::String name;
    ASSERT_EQ (juce::String(), parseKit (p, kitText ("\"bd_tune\": 30"), values, name));

    // Computed after the live changes on purpose: sd_tune and volume must come back at their
    // defaults, not as 11 and 12, and only the parameter named in the text may differ.
    auto expected = defaultKitValues (p);
    expected[kitPosition (p, "bd_tune")] = 30.0f;
    EXPECT_EQ (expected, values);
}

TEST (KitReading, RoundsClampsAndSkipsWhatIsNotAKitNumber)
{
    struct Case
    {
        const char* member;
        const char* id;
        float expected; // negative: stays at the default
    };
    // Halves round up, not to even: 62.5 gives 63 and 63.5 gives 64. Clamping uses the parameter's
    // own range, so 200 becomes 127 for bd_decay but 9 becomes 6 for bd_dist_type. Values of
    // another JSON type are skipped, even the text "90", as is an id in other case. 1e999 is too
    // large for a double and is skipped rather than clamped to the top.
    const Case cases[] = {
        { "\"bd_tune\": 63.5", "bd_tune", 64.0f },
        { "\"bd_decay\": 200", "bd_decay", 127.0f },
        { "\"bd_tone\": -0.4", "bd_tone", 0.0f },
        { "\"sd_drive\": -5.5", "sd_drive", 0.0f },
        { "\"sd_tune\": 62.5", "sd_tune", 63.0f },
        { "\"bd_dist_type\": 9", "bd_dist_type", 6.0f },
        { "\"bd_level\": \"90\"", "bd_level", -1.0f },
        { "\"sd_level\": true", "sd_level", -1.0f },
        { "\"sd_decay\": [1]", "sd_decay", -1.0f },
        { "\"sd_snappy\": {\"v\": 1}", "sd_snappy", -1.0f },
        { "\"sd_rev\": null", "sd_rev", -1.0f },
        { "\"BD_ATTACK\": 5", "bd_attack", -1.0f },
        { "\"cp_rev\": 1e999", "cp_rev", -1.0f },
    };
    VornProcessor p;
    juce::StringArray members;
    for (const auto& c : cases)
        members.add (c.member);
    // This id and the next two are not kit parameters. They are ignored without an error and add
    // nothing to the list.
    members.add ("\"mute_bd\": 1");
    members.add ("\"note_map\": 1");
    members.add ("\"fill_every\": 3");
    members.add ("\"volume\": 10");
    // The same key twice: the later value wins, so 20 is expected.
    members.add ("\"volume\": 20");

    KitValues values;
    juce::String name;
    ASSERT_EQ (juce::String(), parseKit (p, kitText (members.joinIntoString (", ")), values, name));
    // Stops the test here on a wrong size, since the lookups below index straight into the list.
    ASSERT_EQ (148u, values.size());
    for (const auto& c : cases)
        EXPECT_EQ (c.expected < 0.0f ? defaultOf (p, c.id) : c.expected, values[kitPosition (p, c.id)]) << c.member;
    EXPECT_EQ (20.0f, values[kitPosition (p, "volume")]);
}

TEST (KitReading, TakesTheNameKeyWhenItSanitisesToSomething)
{
    struct Case
    {
        const char* extra;
        const char* name;
    };
    // A stored name is sanitised before use. If nothing is left, or there is no name key, the
    // caller's name stays. A number is accepted and read as its text.
    const Case cases[] = {
        { "\"name\": \"Deep: Kit\",", "Deep- Kit" },
        { "\"name\": \"...\",", "given" },
        { "\"name\": \"\",", "given" },
        { "\"version\": 1,", "given" },
        { "\"name\": 5,", "5" },
    };
    VornProcessor p;
    for (const auto& c : cases)
    {
        KitValues values;
        juce::String name = "given";
        EXPECT_EQ (juce::String(), parseKit (p, kitText ("", "\"product\": \"Vorn\",", c.extra), values, name)) << c.extra;
        EXPECT_EQ (juce::String (c.name), name) << c.extra;
    }
}

TEST (KitReading, UsesAPresetsKitParametersAndKeepsTheGivenName)
{
    VornProcessor source;
    setValue (source, "bd_tune", 33.0f);
    setValue (source, "oh_dist_type", 5.0f);
    // This and note_map are part of the preset but not of a kit, so they must not show up in the
    // parsed values.
    setValue (source, "mute_bd", 1.0f);
    setValue (source, "note_map", 1.0f);

    VornProcessor p;
    KitValues values;
    juce::String name = "from the file name";
    ASSERT_EQ (juce::String(), parseKit (p, writePresetXml (source), values, name));
    // Every kit parameter of the source arrives, compared with its live values and not with the
    // defaults.
    EXPECT_EQ (currentKitValues (source), values);
    EXPECT_EQ (juce::String ("from the file name"), name);

    // One usable PARAM is enough; values are rounded and clamped, text reads as 0.
    const auto text = juce::String ("<kestrune kind=\"preset\" product=\"Vorn\"><VornState>"
                                    "<PARAM id=\"bd_tune\" value=\"200\"/><PARAM id=\"sd_tune\" value=\"loud\"/>"
                                    "<param id=\"cp_level\" value=\"12.5\"/><PARAM id=\"nope\" value=\"1\"/>"
                                    "</VornState><Second><PARAM id=\"volume\" value=\"1\"/></Second></kestrune>");
    ASSERT_EQ (juce::String(), parseKit (p, text, values, name));
    EXPECT_EQ (127.0f, values[kitPosition (p, "bd_tune")]);
    EXPECT_EQ (0.0f, values[kitPosition (p, "sd_tune")]);
    EXPECT_EQ (13.0f, values[kitPosition (p, "cp_level")]);
    EXPECT_EQ (defaultOf (p, "volume"), values[kitPosition (p, "volume")]);
}

TEST (KitSaving, WritesTheKitTextAndLeavesNoTemporaryFile)
{
    KitTestHome home;
    VornProcessor p;
    const auto values = factoryKitValues (p, 1);
    EXPECT_EQ (juce::String(), saveKitToFolder (p, "  Long Boom ", values));
    // The whole folder is compared, so a leftover temporary file under any name would fail here.
    EXPECT_EQ (juce::StringArray ("Long Boom.kit"), home.filesInKitsFolder());

    // Read as raw bytes because loading as a string would interpret a byte-order mark instead of
    // showing it.
    juce::MemoryBlock bytes;
    home.kitsFolder().getChildFile ("Long Boom.kit").loadFileAsData (bytes);
    EXPECT_EQ (writeKitJson (p, "Long Boom", values), juce::String::fromUTF8 ((const char*) bytes.getData(), (int) bytes.getSize()));
    EXPECT_NE (0xEF, (int) (uint8_t) bytes[0]); // no byte-order mark
}

TEST (KitSaving, ReplacesAnExistingKitWhole)
{
    KitTestHome home;
    VornProcessor p;
    // Far longer than a kit text, so writing over the start of the old file without cutting off
    // the rest would leave a tail of "x" behind.
    const auto old = home.writeKit ("Mine.kit", juce::String::repeatedString ("x", 100000));
    EXPECT_EQ (juce::String(), saveKitToFolder (p, "Mine", defaultKitValues (p)));
    EXPECT_EQ (writeKitJson (p, "Mine", defaultKitValues (p)), old.loadFileAsString());
    EXPECT_EQ (juce::StringArray ("Mine.kit"), home.filesInKitsFolder());
}

TEST (KitSaving, ACaseOnlyRenameTakesTheNewSpelling)
{
    KitTestHome home;
    VornProcessor p;
    home.writeKit ("My Kit.kit", "{}");
    EXPECT_EQ (juce::String(), saveKitToFolder (p, "my kit", defaultKitValues (p)));
    // Exactly one file, in the new spelling. Where case matters the old file has to go; where it
    // doesn't, writing into the existing file would have kept the old spelling.
    EXPECT_EQ (juce::StringArray ("my kit.kit"), home.filesInKitsFolder());
    EXPECT_EQ (juce::StringArray ("my kit"), listUserKits());
}

TEST (KitSaving, RefusesANameThatSanitisesToNothing)
{
    KitTestHome home;
    VornProcessor p;
    // Spaces, dots and tabs are stripped in any mix, so each of these ends up empty and is refused
    // before a file is made.
    for (const auto* name : { "", "   ", "...", ". . .", "\t" })
        EXPECT_EQ (juce::String ("Name the kit"), saveKitToFolder (p, name, defaultKitValues (p))) << name;
    EXPECT_TRUE (home.filesInKitsFolder().isEmpty());
}

TEST (KitSaving, RefusesNamesWindowsKeepsForDevices)
{
    KitTestHome home;
    VornProcessor p;
    // The match ignores case and outer spaces and looks only at the part before the dot, so
    // "Aux.x" is refused as well. It applies on every platform, which keeps a kits folder portable
    // to Windows.
    for (const auto* name : { "con", "NUL", "Aux.x", "com1", "LPT9", "prn " })
        EXPECT_EQ (juce::String ("Can't write the kit"), saveKitToFolder (p, name, defaultKitValues (p))) << name;
    EXPECT_TRUE (home.filesInKitsFolder().isEmpty());
    // Near misses that must save: only whole names are reserved, and of the numbered ports only 1
    // to 9, so "com0" and "com10" are ordinary names.
    for (const auto* name : { "console", "com10", "com0", "my con" })
        EXPECT_EQ (juce::String(), saveKitToFolder (p, name, defaultKitValues (p))) << name;
    EXPECT_EQ (4, home.filesInKitsFolder().size());
}

TEST (KitSaving, FailsWhenTheFolderCannotBeWritten)
{
    KitTestHome home;
    VornProcessor p;
    // A file where the folder should be: it cannot be created, nothing can be written into it.
    const auto blocker = home.root.getChildFile ("kits");
    blocker.replaceWithText ("not a folder");
    EXPECT_EQ (juce::String ("Can't write the kit"), saveKitToFolder (p, "Mine", defaultKitValues (p)));
    // The failed save must leave the file in the way untouched rather than delete it to make room.
    EXPECT_EQ (juce::String ("not a folder"), blocker.loadFileAsString());
    // Listing without a usable folder gives an empty list, not an error.
    EXPECT_TRUE (listUserKits().isEmpty());
}
