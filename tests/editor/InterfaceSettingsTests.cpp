/*
 * Checks how stored interface settings are read, normalised and written, by planting raw text
 * under the "ui" key and loading it back. loadUiSettings gives the stored object as it is, while
 * loadViewState gives the page's copy, with defaults filled in and one interface choice picked for
 * the running deliverable. Each test works in its own temporary home.
 */
#include "editor/InterfaceSettings.h"
#include "processor/SettingsFile.h"
#include "tests/editor/PageFixture.h"

#include <gtest/gtest.h>

namespace
{
juce::File uiSettingsFile()
{
    return settingsFolder().getChildFile ("UI.settings");
}

// Writes the "ui" value as another program (or an older version) might have left it.
void storeUiText (const juce::String& text)
{
    auto file = openSettingsFile ("UI");
    file->setValue ("ui", text);
    // A failed assertion leaves only this helper; the calling test carries on.
    ASSERT_TRUE (file->saveIfNeeded());
}

juce::String storedUiText()
{
    return openSettingsFile ("UI")->getValue ("ui");
}

class InterfaceSettingsTest : public ::testing::Test
{
protected:
    CleanPageSettings clean;
};
} // namespace

TEST_F (InterfaceSettingsTest, UnusableStoredTextReadsAsAnEmptyObject)
{
    // The last a damaged file of nothing but openings, which once overflowed the parser's stack.
    for (const auto& text : { juce::String(), juce::String ("{"), juce::String ("[1, 2]"), juce::String ("\"text\""),
                              juce::String ("42"), juce::String ("null"), juce::String::repeatedString ("[", 200000) })
    {
        // Keeps the 200000 brackets out of a failure message.
        SCOPED_TRACE (text.substring (0, 20));
        storeUiText (text);
        const auto settings = loadUiSettings();
        // Has to stop the test on null, as the next line dereferences the object.
        ASSERT_NE (settings.getDynamicObject(), nullptr);
        EXPECT_TRUE (settings.getDynamicObject()->getProperties().isEmpty());

        const auto view = loadViewState();
        EXPECT_EQ (view["iface"].toString(), "full");
        EXPECT_EQ (view["skin"].toString(), "slate");
        EXPECT_TRUE (loadStartLast());
    }
    // No file at all is a separate case from a file with unusable text.
    uiSettingsFile().deleteFile();
    EXPECT_EQ (loadViewState()["iface"].toString(), "full");
}

TEST_F (InterfaceSettingsTest, EachDeliverableSeesOnlyItsOwnInterfaceChoice)
{
    storeUiText (R"({"iface":"kamon","pluginIface":"hanko","skin":"section9","mine":[1,2]})");

    // The flag picks the key: "pluginIface" for the plug-in, "iface" for the standalone. In both
    // cases the choice reaches the page as "iface".
    testRunsAsStandalone = false;
    auto view = loadViewState();
    EXPECT_EQ (view["iface"].toString(), "hanko");
    EXPECT_FALSE (view.hasProperty ("pluginIface"));
    EXPECT_EQ (view["skin"].toString(), "section9");
    EXPECT_EQ (view["mine"].size(), 2);

    testRunsAsStandalone = true;
    view = loadViewState();
    EXPECT_EQ (view["iface"].toString(), "kamon");
    EXPECT_FALSE (view.hasProperty ("pluginIface"));

    // Normalising the page's copy never writes the file.
    EXPECT_EQ (loadUiSettings()["pluginIface"].toString(), "hanko");
}

TEST_F (InterfaceSettingsTest, UnknownChoicesFallBackToTheDefaults)
{
    struct Case
    {
        const char* stored;
        const char* iface;
        const char* skin;
    };
    // The fixture leaves the deliverable as a plug-in, so "pluginIface" is the key that counts.
    // Names match by exact case, and "radar" is accepted only beside "radar":true.
    const Case cases[] = {
        { R"({"pluginIface":"full","skin":"slate"})", "full", "slate" },
        { R"({"pluginIface":"compact"})", "compact", "slate" },
        { R"({"pluginIface":"kamon","skin":"section9"})", "kamon", "section9" },
        { R"({"pluginIface":"radar","radar":true})", "radar", "slate" },
        { R"({"pluginIface":"radar","radar":false})", "full", "slate" },
        { R"({"pluginIface":"radar"})", "full", "slate" },
        { R"({"pluginIface":"Kamon","skin":"SECTION9"})", "full", "slate" },
        { R"({"pluginIface":42,"skin":null})", "full", "slate" },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.stored);
        storeUiText (c.stored);
        const auto view = loadViewState();
        EXPECT_EQ (view["iface"].toString(), c.iface);
        EXPECT_EQ (view["skin"].toString(), c.skin);
    }
}

TEST_F (InterfaceSettingsTest, StartLastIsTrueUnlessStoredAsFalse)
{
    struct Case
    {
        const char* stored;
        bool startLast;
    };
    // Only the boolean false turns it off; 0, null and the text "false" all read as true.
    const Case cases[] = {
        { R"({})", true },
        { R"({"startLast":true})", true },
        { R"({"startLast":false})", false },
        { R"({"startLast":0})", true },
        { R"({"startLast":"false"})", true },
        { R"({"startLast":null})", true },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.stored);
        storeUiText (c.stored);
        EXPECT_EQ (loadStartLast(), c.startLast);
    }
}

TEST_F (InterfaceSettingsTest, SavedObjectIsOneLineWithAtMostFifteenDecimals)
{
    // The var made for saveUiSettings takes over this reference-counted object, so nothing deletes
    // it here.
    auto* object = new juce::DynamicObject();
    object->setProperty ("ratio", 0.12345678901234567890);
    object->setProperty ("nested", juce::JSON::parse (R"({"a":[1,{"b":"two\nlines"}]})"));
    saveUiSettings (juce::var (object));

    const auto text = storedUiText();
    // The line break inside "b" must be stored as an escape, and the last check shows it coming
    // back as a real one.
    EXPECT_FALSE (text.containsAnyOf ("\r\n"));
    // Digits sixteen onward are 678..., so the fifteenth rounds up from 5 to 6. Sixteen unrounded
    // decimals would contain the text refused below.
    EXPECT_TRUE (text.contains ("0.123456789012346")) << text;
    EXPECT_FALSE (text.contains ("0.1234567890123456")) << text;

    const auto back = loadUiSettings();
    EXPECT_EQ (back["nested"]["a"][1]["b"].toString(), "two\nlines");
}
