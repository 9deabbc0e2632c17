/*
 * Drives the functions that the page calls by name and checks their effect on the processor, its
 * sequencer and the recording host. A test sends arguments through callPage, which returns the
 * reply value and the number of completions, then reads parameters, the edit pattern or what the
 * host recorded. HostRecorder listens to the processor for change and gesture notices. Calls
 * within a test share one processor and host, so several tests reset a value or clear a record
 * before each case.
 */
#include "processor/UpdateChecker.h"
#include "tests/editor/PageFixture.h"

#include <gtest/gtest.h>

namespace
{
// Serialised state lets a test compare everything that is saved in one step, without naming the
// fields.
juce::MemoryBlock stateOf (VornProcessor& processor)
{
    juce::MemoryBlock state;
    processor.getStateInformation (state);
    return state;
}

// Counts notices that a host would get. It registers itself on construction and unregisters on
// destruction, so the processor it refers to must outlive it.
struct HostRecorder : juce::AudioProcessorListener
{
    explicit HostRecorder (juce::AudioProcessor& p) : processor (p) { processor.addListener (this); }
    ~HostRecorder() override { processor.removeListener (this); }

    void audioProcessorParameterChanged (juce::AudioProcessor*, int, float) override {}
    void audioProcessorChanged (juce::AudioProcessor*, const ChangeDetails& details) override
    {
        if (details.nonParameterStateChanged)
            ++nonParameterChanges;
    }
    void audioProcessorParameterChangeGestureBegin (juce::AudioProcessor*, int) override { ++gestureBegins; }
    void audioProcessorParameterChangeGestureEnd (juce::AudioProcessor*, int) override { ++gestureEnds; }

    juce::AudioProcessor& processor;
    int nonParameterChanges = 0;
    int gestureBegins = 0;
    int gestureEnds = 0;
};

// Writes two lowercase digits per step, padding 5 to 05, so the result can be compared directly
// with the text given to seqLane.
juce::String hexOf (const std::array<uint8_t, patternStepCount>& velocities)
{
    juce::String text;
    for (auto v : velocities)
        text << juce::String::toHexString ((int) v).paddedLeft ('0', 2);
    return text;
}

using NativeFunctionTest = PageTest;
} // namespace

TEST_F (NativeFunctionTest, TooFewArgumentsChangeNothingAndStillComplete)
{
    struct Case
    {
        const char* name;
        std::vector<juce::var> args;
    };
    // The rows above the inner comment stop short: seqLane has a lane, two step halves and a
    // length but no rate, and setParam has an ID but no value.
    const Case cases[] = {
        { "viewState", {} },
        { "setParam", { "bd_level" } },
        { "gesture", { "bd_level" } },
        { "seqLane", { 0, 0xffff, 0, 8 } },
        { "seqMutes", {} },
        { "seqSolos", {} },
        { "seqBpm", {} },
        { "seqSwing", {} },
        { "seqAccent", {} },
        { "seqEnabled", {} },
        { "fillEvery", {} },
        { "transport", {} },
        { "audition", {} },
        { "appAction", {} },
        // Arguments the handlers cannot use change nothing either.
        { "setParam", { "no_such_parameter", 0.5 } },
        { "gesture", { "no_such_parameter", true } },
        { "viewState", { 42 } },
        { "appAction", { "outputs:both" } },
        { "appAction", { "Reset" } },
        { "appAction", { "audio" } },
    };

    HostRecorder recorder (*processor);
    // Taken once before the loop, so a lasting change by one row shows up even though the
    // comparison comes after the last.
    const auto before = stateOf (*processor);
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        const auto reply = callPage (host, c.name, c.args);
        EXPECT_EQ (reply.completions, 1);
        EXPECT_TRUE (reply.value.isVoid());
    }
    EXPECT_EQ (stateOf (*processor), before);
    EXPECT_EQ (processor->auditionRequests.load(), 0);
    EXPECT_EQ (recorder.gestureBegins + recorder.gestureEnds + recorder.nonParameterChanges, 0);
    EXPECT_TRUE (host.zooms.empty());
    EXPECT_EQ (host.reloads, 0);
    EXPECT_TRUE (standaloneActionsPerformed.empty());
}

TEST_F (NativeFunctionTest, SetParamClampsTheNormalisedValue)
{
    struct Case
    {
        juce::var value;
        float normalisedAsked;
    };
    // Clamping has to come before narrowing: 1 << 40 cut to 32 bits is 0, yet 1.0 is expected, and
    // 1.0e300 is beyond the range of float.
    const Case cases[] = {
        { 1.7, 1.0f },
        { -3, 0.0f },
        { 0.25, 0.25f },
        { "0.5", 0.5f },
        { 1.0e300, 1.0f },
        { -1.0e300, 0.0f },
        { (juce::int64) 1 << 40, 1.0f },
    };
    auto* parameter = processor->valueTreeState.getParameter ("bd_level");
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.value.toString());
        // Starting from 0.6, a value no row asks for, exposes a call that was ignored.
        parameter->setValueNotifyingHost (0.6f);
        EXPECT_EQ (callPage (host, "setParam", { "bd_level", c.value }).completions, 1);
        // The parameter snaps to its own steps; what counts is the value it was asked for.
        EXPECT_EQ (parameter->getValue(), parameter->convertTo0to1 (parameter->convertFrom0to1 (c.normalisedAsked)));
    }
}

TEST_F (NativeFunctionTest, GestureOpensAndClosesTheParametersGesture)
{
    HostRecorder recorder (*processor);
    callPage (host, "gesture", { "sd_tune", true });
    // setParam opens no gesture of its own; the page brackets its changes, which is why both
    // counts end at one.
    callPage (host, "setParam", { "sd_tune", 0.0 });
    callPage (host, "gesture", { "sd_tune", false });
    EXPECT_EQ (recorder.gestureBegins, 1);
    EXPECT_EQ (recorder.gestureEnds, 1);
    EXPECT_EQ (normalised ("sd_tune"), 0.0f);
}

TEST_F (NativeFunctionTest, SeqLaneBuildsTheLaneEdit)
{
    // Two hex digits per step: the 64 steps need 128 digits here, and the 16 fill steps need 32
    // below.
    const juce::String velocities = juce::String::repeatedString ("05", 63) + "7f";
    const juce::String fillVelocities = "00ff" + juce::String::repeatedString ("40", 14);
    // Steps and accents each arrive as two 32-bit halves, low half first: 0x80000001 and
    // 0x80000000 join to 0x8000000080000001. The int64 casts keep a half with bit 31 set positive,
    // since juce::var has no unsigned integer type.
    callPage (host, "seqLane", { 3, (juce::int64) 0x80000001, (juce::int64) 0x80000000, 32, 1, 1, (juce::int64) 0x80000000,
                                 velocities, 0x1ffff, 0x10003, fillVelocities });
    auto pattern = processor->sequencer.getEditPattern();
    EXPECT_EQ (pattern.steps[3], 0x8000000080000001ull);
    EXPECT_EQ (pattern.accents[3], 0x8000000000000001ull);
    EXPECT_EQ (pattern.length[3], 32);
    EXPECT_EQ (pattern.rate[3], 1);
    EXPECT_EQ (hexOf (pattern.velocity[3]), velocities);
    // Only the low 16 bits count, one per fill step: 0x1ffff becomes 0xffff and 0x10003 becomes
    // 0x0003.
    EXPECT_EQ (pattern.fill[3], 0xffff);
    EXPECT_EQ (pattern.fillAccent[3], 0x0003);
    // Fill velocities are held to 1..127, so 00 turns into 1 and ff, which is 255, into 127.
    EXPECT_EQ (pattern.fillVelocity[3][0], 1);
    EXPECT_EQ (pattern.fillVelocity[3][1], 127);
    EXPECT_EQ (pattern.fillVelocity[3][2], 0x40);

    // Five arguments: steps, length and rate; the accents are cleared, velocities and fills stay.
    callPage (host, "seqLane", { 3, 0x0f, 0, 12, 5 });
    pattern = processor->sequencer.getEditPattern();
    EXPECT_EQ (pattern.steps[3], 0x0full);
    EXPECT_EQ (pattern.accents[3], 0u);
    EXPECT_EQ (pattern.length[3], 12);
    EXPECT_EQ (pattern.rate[3], 5);
    EXPECT_EQ (hexOf (pattern.velocity[3]), velocities);
    EXPECT_EQ (pattern.fill[3], 0xffff);
    EXPECT_EQ (pattern.fillVelocity[3][1], 127);
}

TEST_F (NativeFunctionTest, SeqLaneRefusesMalformedVelocitiesButClampsFillVelocities)
{
    const auto original = hexOf (processor->sequencer.getEditPattern().velocity[0]);
    struct Case
    {
        juce::String velocities;
        bool accepted;
    };
    // One step out of range or one bad digit refuses the whole text. The accepted row comes last,
    // because it replaces the velocities that the refused rows are compared with.
    const Case cases[] = {
        { juce::String::repeatedString ("40", 63) + "4", false },       // 127 digits
        { juce::String::repeatedString ("40", 63) + "00", false },      // one step of 0
        { juce::String::repeatedString ("40", 63) + "80", false },      // one step of 128
        { juce::String::repeatedString ("4g", 64), false },
        { juce::String::repeatedString ("2A", 64), true },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.velocities);
        callPage (host, "seqLane", { 0, 1, 0, 16, 3, 0, 0, c.velocities });
        EXPECT_EQ (hexOf (processor->sequencer.getEditPattern().velocity[0]), c.accepted ? c.velocities.toLowerCase() : original);
    }

    const auto fillsBefore = processor->sequencer.getEditPattern().fillVelocity[0];
    // Two texts have 31 and 34 digits instead of 32, and the last has 32 characters but starts
    // with zz. One bad pair leaves all 16 fill velocities as they were.
    for (const auto* text : { "", "0102030405060708090a0b0c0d0e0f1", "0102030405060708090a0b0c0d0e0f1011", "zz02030405060708090a0b0c0d0e0f10" })
    {
        callPage (host, "seqLane", { 0, 1, 0, 16, 3, 0, 0, "", 1, 0, text });
        EXPECT_EQ (processor->sequencer.getEditPattern().fillVelocity[0], fillsBefore) << text;
    }
}

TEST_F (NativeFunctionTest, OutOfRangeLanesAndVoicesAreClamped)
{
    struct Case
    {
        juce::var index;
        int expected;
    };
    // Numbers are cut toward zero and held to 0..15, so 7.9 means 7 and 20 means 15; numeric text
    // counts as its number. Converting 1.0e300 straight to int would be undefined, so the range
    // has to be applied first.
    const Case cases[] = { { 16, 15 }, { 20, 15 }, { -1, 0 }, { 1.0e300, 15 }, { -1.0e300, 0 }, { "7", 7 }, { 7.9, 7 } };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.index.toString());
        // A fresh pattern each round clears the lane the previous round wrote, so the loop below
        // can require 0 steps in the other lanes.
        processor->sequencer.setPattern (makeDefaultPattern());
        callPage (host, "seqLane", { c.index, 0x55, 0, 16, 3 });
        const auto pattern = processor->sequencer.getEditPattern();
        for (int lane = 0; lane < patternLaneCount; ++lane)
            EXPECT_EQ (pattern.steps[(size_t) lane], lane == c.expected ? 0x55u : 0u) << lane;

        processor->auditionRequests.store (0);
        callPage (host, "audition", { c.index });
        EXPECT_EQ (processor->auditionRequests.load(), 1 << c.expected);
    }

    // Requests gather until the audio thread takes them: two voices both, one voice once.
    processor->auditionRequests.store (0);
    for (int voice : { 2, 9, 9 })
        callPage (host, "audition", { voice });
    // Each voice is one bit, so 4 | 512 gives 516; adding instead of combining bits would count
    // voice 9 twice and give 1028.
    EXPECT_EQ (processor->auditionRequests.load(), (1 << 2) | (1 << 9));
}

TEST_F (NativeFunctionTest, PatternSwitchesTakeTheirLow16BitsAndTheStoreClampsNumbers)
{
    // 0x10005 has bits 0, 2 and 16; the last lies beyond the 16 voices and is dropped, so voices 0
    // and 2 are muted. Mutes are parameters, while solos sit in the pattern.
    callPage (host, "seqMutes", { 0x10005 });
    for (int v = 0; v < 16; ++v)
        EXPECT_EQ (normalised (juce::String ("mute_") + processor->getVoiceId (v)), v == 0 || v == 2 ? 1.0f : 0.0f) << v;

    callPage (host, "seqSolos", { 0x38000 });
    callPage (host, "seqBpm", { 1000 });
    callPage (host, "seqSwing", { 0.6 });
    callPage (host, "seqAccent", { 0.9 });
    callPage (host, "seqEnabled", { false });
    auto pattern = processor->sequencer.getEditPattern();
    // 0x38000 has bits 15, 16 and 17, of which only bit 15 is kept.
    EXPECT_EQ (pattern.solos, 0x8000);
    EXPECT_EQ (pattern.bpm, maxPatternBpm);
    EXPECT_DOUBLE_EQ (pattern.swing, 0.6);
    EXPECT_DOUBLE_EQ (pattern.accentAmount, 0.9);
    EXPECT_FALSE (pattern.enabled);

    callPage (host, "transport", { "play" });
    EXPECT_TRUE (processor->sequencer.getEditPattern().playing);
    callPage (host, "transport", { "pause" });
    EXPECT_FALSE (processor->sequencer.getEditPattern().playing);

    const int requests = processor->sequencer.getEditPattern().fillRequests;
    callPage (host, "fillPress", { "ignored" });
    EXPECT_EQ (processor->sequencer.getEditPattern().fillRequests, requests + 1);

    auto* fillEvery = dynamic_cast<juce::AudioParameterChoice*> (processor->valueTreeState.getParameter ("fill_every"));
    // Pairs of bars and choice index. The lengths 3 and -8 match no choice and select index 0;
    // each follows a row with another index, so an ignored call would show.
    const std::pair<int, int> barsToIndex[] = { { 4, 2 }, { 16, 4 }, { 3, 0 }, { 2, 1 }, { -8, 0 } };
    for (auto [bars, index] : barsToIndex)
    {
        callPage (host, "fillEvery", { bars });
        EXPECT_EQ (fillEvery->getIndex(), index) << bars;
    }
}

TEST_F (NativeFunctionTest, ViewStateKeepsTextsUpTo512Characters)
{
    const auto longest = juce::String::repeatedString ("v", 512);
    callPage (host, "viewState", { longest });
    EXPECT_EQ (processor->getViewState().toString(), longest);

    // After 513 characters the stored text must still be the 512-character one. The short text
    // that follows shows that the view state still takes changes and that getState hands it to the
    // page under view.
    callPage (host, "viewState", { longest + "w" });
    EXPECT_EQ (processor->getViewState().toString(), longest);

    callPage (host, "viewState", { "mixer" });
    EXPECT_EQ (callPage (host, "getState").value["view"].toString(), "mixer");
}

TEST_F (NativeFunctionTest, SizeAndZoomAreClampedAndDeferred)
{
    struct Case
    {
        const char* verb;
        float zoom;
    };
    // 1728 gives 1.5, so a size is divided by 1152: 100 would be about 0.09 and is raised to 0.5,
    // while 5000 would be about 4.34 and is lowered to 2.0. Text without a number ends at the
    // lower limit, and numbers too large for their type at the upper.
    const Case cases[] = {
        { "size:100", 0.5f },
        { "size:5000", 2.0f },
        { "size:1728", 1.5f },
        { "size:", 0.5f },
        { "size:99999999999999999999", 2.0f },
        { "zoom:abc", 0.5f },
        { "zoom:0.49", 0.5f },
        { "zoom:0.75", 0.75f },
        { "zoom:3", 2.0f },
        { "zoom:1e999", 2.0f },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.verb);
        host.zooms.clear();
        EXPECT_EQ (callPage (host, "appAction", { c.verb }).completions, 1);
        ASSERT_EQ (host.zooms.size(), 1u);
        EXPECT_FLOAT_EQ (host.zooms[0], c.zoom);
    }
}

TEST_F (NativeFunctionTest, OutputAndMidiSwitchesTellTheHostOnlyOfChanges)
{
    HostRecorder recorder (*processor);
    ASSERT_TRUE (processor->multiOutCapable);

    callPage (host, "appAction", { "outputs:sep" });
    callPage (host, "appAction", { "outputs:sep" });
    EXPECT_TRUE (processor->separateOutputs.load());
    // The counter runs on through the test: a repeated verb leaves it alone and each real switch
    // adds one, up to 4.
    EXPECT_EQ (recorder.nonParameterChanges, 1);
    callPage (host, "appAction", { "outputs:main" });
    EXPECT_FALSE (processor->separateOutputs.load());
    EXPECT_EQ (recorder.nonParameterChanges, 2);

    callPage (host, "appAction", { "midiout:1" });
    callPage (host, "appAction", { "midiout:1" });
    EXPECT_TRUE (processor->midiOutEnabled.load());
    EXPECT_EQ (recorder.nonParameterChanges, 3);
    callPage (host, "appAction", { "midiout:0" });
    EXPECT_FALSE (processor->midiOutEnabled.load());
    EXPECT_EQ (recorder.nonParameterChanges, 4);

    callPage (host, "appAction", { "gm:1" });
    EXPECT_EQ (normalised ("note_map"), 1.0f);
    callPage (host, "appAction", { "gm:0" });
    EXPECT_EQ (normalised ("note_map"), 0.0f);
}

TEST_F (NativeFunctionTest, SeparateOutputsNeedPerVoiceBuses)
{
    // This static belongs to the whole process, so it is set just around the construction and put
    // back before the assertion, which could leave the test early.
    juce::PluginHostType::jucePlugInClientCurrentWrapperType = juce::AudioProcessor::wrapperType_Standalone;
    VornProcessor single (juce::AudioProcessor::wrapperType_Standalone);
    juce::PluginHostType::jucePlugInClientCurrentWrapperType = juce::AudioProcessor::wrapperType_Undefined;
    ASSERT_FALSE (single.multiOutCapable);

    RecordingPageHost singleHost (single);
    HostRecorder recorder (single);
    callPage (singleHost, "appAction", { "outputs:sep" });
    EXPECT_FALSE (single.separateOutputs.load());
    EXPECT_EQ (recorder.nonParameterChanges, 0);
}

TEST_F (NativeFunctionTest, ResetRestoresEverythingButTheNoteMap)
{
    // Each kind of state is changed first: parameters, mutes, a lane, tempo, transport and kit.
    // note_map is set to 1 because that value has to survive the reset.
    callPage (host, "appAction", { "gm:1" });
    callPage (host, "setParam", { "bd_decay", 0.0 });
    callPage (host, "seqMutes", { 0x3 });
    callPage (host, "seqLane", { 0, 0xff, 0, 8, 2 });
    callPage (host, "seqBpm", { 90 });
    callPage (host, "transport", { "play" });
    processor->kitState.setCustomKit();

    EXPECT_EQ (callPage (host, "appAction", { "reset" }).completions, 1);

    // The mutes need no check of their own, being parameters that this loop covers.
    for (auto* parameter : processor->getParameters())
    {
        auto* ranged = dynamic_cast<juce::RangedAudioParameter*> (parameter);
        ASSERT_NE (ranged, nullptr);
        const float expected = ranged->getParameterID() == "note_map" ? 1.0f : ranged->getDefaultValue();
        EXPECT_EQ (ranged->getValue(), expected) << ranged->getParameterID();
    }
    const auto pattern = processor->sequencer.getEditPattern();
    EXPECT_FALSE (pattern.playing);
    EXPECT_EQ (pattern.steps[0], makeDefaultPattern().steps[0]);
    EXPECT_EQ (pattern.bpm, makeDefaultPattern().bpm);
    EXPECT_EQ (processor->kitState.getKitSource(), KitSource::factory);
    EXPECT_EQ (processor->kitState.getKitDisplayName(), processor->factoryKits().front().name);
    EXPECT_EQ (host.reloads, 1);
}

TEST_F (NativeFunctionTest, InterfaceSettingsFromThePageAreStoredPerDeliverable)
{
    // The plug-in receives its choice as iface but files it under pluginIface, leaving iface to
    // the standalone; the page gets the choice back as iface.
    callPage (host, "appAction", { R"(ui:{"iface":"kamon","skin":"section9","startLast":false,"panel":{"open":true}})" });
    auto stored = loadUiSettings();
    EXPECT_EQ (stored["pluginIface"].toString(), "kamon");
    EXPECT_FALSE (stored.hasProperty ("iface"));
    EXPECT_TRUE (stored["panel"]["open"]);
    EXPECT_EQ (host.settingsReloads, 1);
    EXPECT_EQ (host.uiObject["iface"].toString(), "kamon");
    EXPECT_EQ (host.uiObject["skin"].toString(), "section9");
    // The plug-in has no session to keep.
    EXPECT_TRUE (standaloneSessionSaves.empty());

    // Later keys merge into what is stored; text that is no object stores nothing.
    callPage (host, "appAction", { R"(ui:{"skin":"slate"})" });
    for (const auto* verb : { "ui:", "ui:[1,2]", "ui:{broken", "ui:\"text\"" })
        callPage (host, "appAction", { verb });
    stored = loadUiSettings();
    EXPECT_EQ (stored["pluginIface"].toString(), "kamon");
    EXPECT_EQ (stored["skin"].toString(), "slate");
    // Of the five calls since the first count only the slate one is stored, so the reloads go from
    // 1 to 2.
    EXPECT_EQ (host.settingsReloads, 2);
}

TEST_F (NativeFunctionTest, StandaloneKeepsItsChoiceAndSessionInStep)
{
    testRunsAsStandalone = true;
    callPage (host, "appAction", { R"(ui:{"iface":"hanko"})" });
    EXPECT_EQ (loadUiSettings()["iface"].toString(), "hanko");
    // "startLast" stayed true (absent counts as true): nothing to save.
    EXPECT_TRUE (standaloneSessionSaves.empty());

    callPage (host, "appAction", { R"(ui:{"startLast":false})" });
    // Saves follow changes only: the first false differs from the absent key, this repeat changes
    // nothing, and true differs again, which gives two entries.
    callPage (host, "appAction", { R"(ui:{"startLast":false})" });
    callPage (host, "appAction", { R"(ui:{"startLast":true})" });
    EXPECT_EQ (standaloneSessionSaves, (std::vector<bool> { false, true }));

    for (const auto* verb : { "audio", "save", "load" })
        callPage (host, "appAction", { verb });
    EXPECT_EQ (standaloneActionsPerformed, (std::vector<juce::String> { "audio", "save", "load" }));
}

TEST_F (NativeFunctionTest, UpdateOpensOnlyACheckedDownloadAddress)
{
    EXPECT_EQ (callPage (host, "update").completions, 1);
    EXPECT_TRUE (host.opened.isEmpty());

    auto config = buildUpdateConfig();
    config.serviceUrl = {};
    // The replacement gets the same config that good is built from, so the accepted row starts
    // with the prefix this checker was given.
    processor->updateChecker = std::make_shared<kestrune::Kq10> (config);
    const auto good = config.downloadPrefix + "Vorn-1.5.0.zip";

    struct Case
    {
        juce::String version, url;
        bool opens;
    };
    // A stored pair is published without the document's checks, so the address is checked here.
    const Case cases[] = {
        { "1.5.0", good, true },
        { "1.5.0", "https://elsewhere.example/Vorn-1.5.0.zip", false },
        { "1.5.0", good + "\"><script>", false },
        { "1.5.0", "file:///etc/passwd", false },
        { "1.4.7", good, false },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.url);
        host.opened.clear();
        processor->updateChecker->publishUpdate (c.version, c.url);
        EXPECT_EQ (callPage (host, "update").completions, 1);
        EXPECT_EQ (host.opened, c.opens ? juce::StringArray { c.url } : juce::StringArray());
    }
}

TEST_F (NativeFunctionTest, KitsAndExchangeAnswerThroughTheirObjects)
{
    const auto kits = callPage (host, "kits", { "list" });
    EXPECT_EQ (kits.completions, 1);
    EXPECT_EQ (kits.value["factory"].size(), (int) processor->factoryKits().size());
    EXPECT_EQ (kits.value["name"].toString(), processor->factoryKits().front().name);

    // An unknown command still completes and answers with a msg, so the page is not left waiting.
    const auto exchange = callPage (host, "exchange", { "no such command" });
    EXPECT_EQ (exchange.completions, 1);
    EXPECT_TRUE (exchange.value.hasProperty ("msg"));
}

TEST_F (NativeFunctionTest, PanelNoteWritesOneLineToStandardError)
{
    testing::internal::CaptureStderr();
    // fromUTF8 is needed because the text holds bytes beyond ASCII, which must reach the stream
    // unchanged. Without an argument the prefix and line end are still written.
    const auto withText = callPage (host, "panelNote", { juce::String::fromUTF8 ("tick \xc3\xa9") });
    const auto withoutText = callPage (host, "panelNote");
    const auto written = testing::internal::GetCapturedStderr();
    EXPECT_EQ (written, "Kestrune panel: tick \xc3\xa9\nKestrune panel: \n");
    EXPECT_EQ (withText.completions + withoutText.completions, 2);
}

TEST_F (NativeFunctionTest, DragMidiDragsTheWrittenPatternFile)
{
    // The reply passes on what the host says about the drop; the file is written in both cases.
    for (bool dropped : { true, false })
    {
        host.dropped = dropped;
        host.drags.clear();
        const auto reply = callPage (host, "dragMidi");
        EXPECT_EQ (reply.completions, 1);
        // An empty var also converts to false, so the type check tells a real answer from none.
        EXPECT_TRUE (reply.value.isBool());
        EXPECT_EQ ((bool) reply.value, dropped);
        ASSERT_EQ (host.drags.size(), 1u);
        EXPECT_EQ (host.drags[0].getFileName(), "Vorn pattern.mid");
        juce::MemoryBlock bytes;
        ASSERT_TRUE (host.drags[0].loadFileAsData (bytes));
        EXPECT_TRUE (bytes.toString().startsWith ("MThd"));
    }

    // A folder that cannot be made leaves no file: nothing to drag.
    const auto blocker = juce::File::createTempFile ("blocker");
    // createTempFile only picks an unused name, so the file is made here. Being a plain file, it
    // cannot serve as the folder for the pattern.
    ASSERT_TRUE (blocker.create());
    // The old folder is removed while the member still holds its path.
    processor->dragMidiFolder.deleteRecursively();
    processor->dragMidiFolder = blocker;
    host.drags.clear();
    const auto reply = callPage (host, "dragMidi");
    EXPECT_EQ (reply.completions, 1);
    EXPECT_FALSE ((bool) reply.value);
    EXPECT_TRUE (reply.value.isBool());
    EXPECT_TRUE (host.drags.empty());
}
