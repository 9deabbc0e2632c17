/*
 * Checks the two things the page is told: the full state built by buildStateJson, and the ticks
 * built by buildTick, which carry changes and decide whether they are worth sending. Tests set the
 * processor's parameters and atomics by hand in place of an audio thread, and pass in the clock as
 * a number, so no test waits. What was already sent lives in a TickMemory, so the order and times
 * of the tickAt calls within a test matter.
 */
#include "editor/PageState.h"
#include "processor/UpdateChecker.h"
#include "tests/editor/PageFixture.h"

#include <gtest/gtest.h>

namespace
{
juce::StringArray keysOf (const juce::var& object)
{
    // Keys keep the order in which they were added, so comparing these lists checks order as well.
    // Anything but an object gives an empty list.
    juce::StringArray keys;
    if (auto* o = object.getDynamicObject())
        for (const auto& property : o->getProperties())
            keys.add (property.name.toString());
    return keys;
}

// As a wrapper makes it: JUCE's base class takes its wrapper type from the announcement.
std::unique_ptr<VornProcessor> makeByWrapper (juce::AudioProcessor::WrapperType type)
{
    juce::PluginHostType::jucePlugInClientCurrentWrapperType = type;
    juce::AudioProcessor::setTypeOfNextNewPlugin (type);
    auto processor = std::make_unique<VornProcessor> (type);
    // Both announcements are global, so they are withdrawn before returning; otherwise a processor
    // made later would take this type too.
    juce::AudioProcessor::setTypeOfNextNewPlugin (juce::AudioProcessor::wrapperType_Undefined);
    juce::PluginHostType::jucePlugInClientCurrentWrapperType = juce::AudioProcessor::wrapperType_Undefined;
    return processor;
}

std::shared_ptr<kestrune::Kq10> quietUpdateChecker()
{
    // The real configuration but for the service address; the test publishes the result itself.
    auto config = buildUpdateConfig();
    config.serviceUrl = {};
    return std::make_shared<kestrune::Kq10> (config);
}

class PageStateTest : public PageTest
{
protected:
    // Every call shares the fixture's memory, so a tick is judged against those before it. Tests
    // that need a fresh start make a TickMemory of their own.
    Tick tickAt (juce::uint32 nowMs) { return buildTick (*processor, memory, nowMs); }

    // Sized by the parameter count, which the base fixture's processor can already give, since
    // base members are built first.
    TickMemory memory { (size_t) processor->getParameters().size() };
};
} // namespace

TEST (PageStateObject, KeysFollowTheDeliverableAndTheWrapper)
{
    struct Case
    {
        juce::AudioProcessor::WrapperType wrapper;
        bool standalone;
        juce::StringArray keys;
    };
    const Case cases[] = {
        { juce::AudioProcessor::wrapperType_Undefined, false,
          { "params", "seq", "zoom", "ui", "kits", "view", "touch", "standalone", "gm", "drag" } },
        { juce::AudioProcessor::wrapperType_VST3, false,
          { "params", "seq", "zoom", "ui", "kits", "view", "touch", "standalone", "outputs", "midiout", "gm", "drag", "update" } },
        { juce::AudioProcessor::wrapperType_Standalone, true,
          { "params", "seq", "zoom", "ui", "kits", "view", "touch", "standalone", "gm", "drag", "update" } },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (juce::AudioProcessor::getWrapperTypeDescription (c.wrapper));
        // Must come before the flag is set, because its constructor resets the deliverable to
        // plug-in. Being declared first, it also outlives the processor and the host, so the
        // temporary home is removed last.
        CleanPageSettings clean;
        testRunsAsStandalone = c.standalone;
        auto processor = makeByWrapper (c.wrapper);
        RecordingPageHost host (*processor);

        const auto state = buildStateJson (host);
        EXPECT_EQ (keysOf (state), c.keys);
        EXPECT_EQ ((bool) state["standalone"], c.standalone);
        EXPECT_FALSE ((bool) state["touch"]);
        EXPECT_TRUE ((bool) state["drag"]);
        // A missing key reads as void, whose text is empty, so one line covers wrappers with and
        // without "outputs".
        EXPECT_EQ (state["outputs"].toString(), state.hasProperty ("outputs") ? "main" : "");
        EXPECT_EQ (state["update"].toString(), "");
    }
}

TEST_F (PageStateTest, StateCarriesEveryParameterAndTheEditorsView)
{
    // Zoom is the page's width over the base width of 1152, here about 0.6997.
    host.width = 806;
    processor->valueTreeState.getParameter ("note_map")->setValueNotifyingHost (1.0f);

    auto state = buildStateJson (host);
    EXPECT_DOUBLE_EQ ((double) state["zoom"], 806.0 / 1152.0);
    EXPECT_TRUE ((bool) state["gm"]);
    EXPECT_EQ (state["ui"]["iface"].toString(), "full");
    EXPECT_EQ (state["kits"]["name"].toString(), processor->factoryKits().front().name);
    EXPECT_EQ (state["kits"]["msg"].toString(), "");
    EXPECT_TRUE (state["view"].isVoid());

    const auto& params = *state["params"].getArray();
    // Both arrays are indexed by the same i below, so a difference in size has to stop the test
    // here.
    ASSERT_EQ (params.size(), processor->getParameters().size());
    ASSERT_EQ (params.size(), 167);
    for (int i = 0; i < params.size(); ++i)
    {
        auto* parameter = dynamic_cast<juce::RangedAudioParameter*> (processor->getParameters()[i]);
        const auto& entry = params.getReference (i);
        SCOPED_TRACE (parameter->getParameterID());
        EXPECT_EQ (entry["id"].toString(), parameter->getParameterID());
        EXPECT_EQ (entry["name"].toString(), parameter->getName (64));
        EXPECT_DOUBLE_EQ ((double) entry["value"], parameter->getValue());
        EXPECT_DOUBLE_EQ ((double) entry["def"], parameter->getDefaultValue());
        // Only choice parameters list their options.
        const auto expectedKeys = dynamic_cast<juce::AudioParameterChoice*> (parameter) != nullptr
                                      ? juce::StringArray { "id", "name", "value", "def", "options" }
                                      : juce::StringArray { "id", "name", "value", "def" };
        EXPECT_EQ (keysOf (entry), expectedKeys);
    }

    // The page's parameters are in the processor's order, so index 5 stays right only while no
    // parameter is put in before it.
    const auto distortion = params.getReference (5);
    EXPECT_EQ (distortion["id"].toString(), "bd_dist_type");
    EXPECT_EQ (distortion["options"].size(), 7);
    EXPECT_EQ (distortion["options"][0].toString(), "Diode");

    callPage (host, "viewState", { "kit view" });
    EXPECT_EQ (buildStateJson (host)["view"].toString(), "kit view");
}

TEST_F (PageStateTest, SequencerStateIsReadFromThePatternAndTheParameters)
{
    LaneEdit edit;
    edit.lane = 2;
    // The page gets 64 steps as two 32-bit halves. Bits 31 and 63 are the top bit of each half, so
    // "lo" and "hi" both read 2147483648, a value that would turn negative in a signed 32-bit
    // integer.
    edit.steps = (1ull << 31) | (1ull << 63);
    edit.accents = 1ull << 63;
    edit.length = 64;
    edit.rate = 5;
    edit.hasFills = true;
    // The first and last of the sixteen fill steps, with the accent on the last.
    edit.fill = 0x8001;
    edit.fillAccent = 0x8000;
    processor->sequencer.setLane (edit);
    processor->sequencer.setSolos (0x0102);
    processor->sequencer.start();
    // Mutes are separate parameters that the state gathers into one mask: voice 5 gives bit 5, or
    // 32.
    processor->valueTreeState.getParameter ("mute_" + processor->getVoiceId (5))->setValueNotifyingHost (1.0f);

    auto* fillEvery = processor->valueTreeState.getParameter ("fill_every");
    // "every" is not the parameter's own value: 4 is reported as 16 further down, and the lowest
    // setting as 0.
    fillEvery->setValueNotifyingHost (fillEvery->convertTo0to1 (4.0f));

    auto seq = buildStateJson (host)["seq"];
    EXPECT_EQ (keysOf (seq), (juce::StringArray { "lo", "hi", "length", "rate", "mutes", "solos", "bpm", "swing", "alo", "ahi",
                                                  "accent", "vel", "enabled", "playing", "fill", "facc", "fvel", "every" }));
    EXPECT_EQ ((juce::int64) seq["lo"][2], (juce::int64) 2147483648);
    EXPECT_EQ ((juce::int64) seq["hi"][2], (juce::int64) 2147483648);
    EXPECT_EQ ((juce::int64) seq["alo"][2], 0);
    EXPECT_EQ ((juce::int64) seq["ahi"][2], (juce::int64) 2147483648);
    EXPECT_EQ ((int) seq["length"][2], 64);
    EXPECT_EQ ((int) seq["rate"][2], 5);
    EXPECT_EQ ((int) seq["fill"][2], 0x8001);
    EXPECT_EQ ((int) seq["facc"][2], 0x8000);
    // Velocities are text with two characters a step, so 128 for the lane and 32 for the fill. The
    // edit above set none of them.
    EXPECT_EQ (seq["vel"][2].toString(), juce::String::repeatedString ("6e", 64));
    EXPECT_EQ (seq["fvel"][2].toString(), juce::String::repeatedString ("6e", 16));
    EXPECT_EQ ((int) seq["mutes"], 1 << 5);
    EXPECT_EQ ((int) seq["solos"], 0x0102);
    EXPECT_EQ ((int) seq["every"], 16);
    EXPECT_DOUBLE_EQ ((double) seq["bpm"], defaultPatternBpm);
    // What the audio thread reports, not what the pattern asks for.
    EXPECT_FALSE ((bool) seq["playing"]);
    processor->sequencer.runningPublished.store (true);
    EXPECT_TRUE ((bool) buildStateJson (host)["seq"]["playing"]);

    fillEvery->setValueNotifyingHost (0.0f);
    EXPECT_EQ ((int) buildStateJson (host)["seq"]["every"], 0);
}

TEST_F (PageStateTest, FirstTickCarriesEverythingThenOnlyWhatChanged)
{
    const auto first = tickAt (5000);
    EXPECT_TRUE (first.send);
    // No "upd" here, as this processor was made without an update checker.
    EXPECT_EQ (keysOf (first.payload), (juce::StringArray { "pos", "playing", "fill", "fpos", "host", "bpm", "peak", "hits", "params", "kit" }));
    EXPECT_EQ (first.payload["pos"].size(), 16);
    // -1 stands for no position while the sequencer is stopped.
    EXPECT_EQ ((int) first.payload["pos"][0], -1);
    EXPECT_EQ (keysOf (first.payload["params"]).size(), 167);
    EXPECT_EQ (first.payload["kit"]["name"].toString(), processor->factoryKits().front().name);
    EXPECT_FALSE ((bool) first.payload["kit"]["edited"]);

    const auto second = tickAt (5016);
    // "params" stays as an empty object when nothing changed, while "kit" is left out altogether.
    EXPECT_EQ (keysOf (second.payload), (juce::StringArray { "pos", "playing", "fill", "fpos", "host", "bpm", "peak", "hits", "params" }));
    EXPECT_TRUE (keysOf (second.payload["params"]).isEmpty());

    // An edit away from the kit: the value and, once, the kit's edited flag.
    callPage (host, "setParam", { "bd_decay", 0.0 });
    const auto third = tickAt (5032);
    EXPECT_EQ (keysOf (third.payload["params"]), juce::StringArray { "bd_decay" });
    EXPECT_DOUBLE_EQ ((double) third.payload["params"]["bd_decay"], 0.0);
    EXPECT_TRUE ((bool) third.payload["kit"]["edited"]);
    EXPECT_FALSE (tickAt (5048).payload.hasProperty ("kit"));

    // Moved away and back between two ticks: nothing to send.
    auto* tune = processor->valueTreeState.getParameter ("bd_tune");
    // Values are compared with the last ones sent, so the exact float has to be put back for the
    // move to go unseen.
    const float tuneValue = tune->getValue();
    tune->setValueNotifyingHost (0.0f);
    tune->setValueNotifyingHost (tuneValue);
    EXPECT_TRUE (keysOf (tickAt (5064).payload["params"]).isEmpty());

    // A new editor starts from nothing sent.
    TickMemory reopened ((size_t) processor->getParameters().size());
    EXPECT_EQ (keysOf (buildTick (*processor, reopened, 5080).payload["params"]).size(), 167);
}

TEST_F (PageStateTest, IdleTicksGoForOneSecondThenEveryFifteenth)
{
    ASSERT_TRUE (tickAt (10000).send);
    // The second after a change: ticks that bring nothing new go at one in levelTickInterval.
    std::vector<int> sent, expected;
    // 62 ticks of 16 ms end at 992 ms, just inside the second that follows the change at 10000.
    for (int i = 1; i <= 62; ++i)
    {
        if (tickAt (10000 + 16 * (juce::uint32) i).send)
            sent.push_back (i);
        if (i % levelTickInterval == 0)
            expected.push_back (i);
    }
    EXPECT_EQ (sent, expected);

    sent.clear();
    // More than a second after the change. These calls are 1 ms apart, which shows that the
    // spacing is counted in ticks and not in time.
    for (int i = 1; i <= 45; ++i)
        if (tickAt (11000 + (juce::uint32) i).send)
            sent.push_back (i);
    EXPECT_EQ (sent, (std::vector<int> { 15, 30, 45 }));

    // A trigger is news: sent at once and reported once; the tick after brings nothing new.
    processor->triggeredVoices.fetch_or (1 << 3);
    // Building the tick takes the trigger bits and clears them; left in place, the same hit would
    // be reported again. Voice 3 is bit 3, hence 8.
    const auto hit = tickAt (12000);
    EXPECT_TRUE (hit.send);
    EXPECT_EQ ((int) hit.payload["hits"], 8);
    const auto after = tickAt (12016);
    EXPECT_FALSE (after.send);
    EXPECT_EQ ((int) after.payload["hits"], 0);
    EXPECT_EQ (processor->triggeredVoices.load(), 0);

    // A level alone waits for the tick that the interval lets through, which carries the
    // loudest peak held back.
    processor->outputPeak.store (0.25f);
    juce::uint32 t = 12032;
    // Starts at 2 because the tick at 12016 was already the first quiet one after the hit.
    for (int held = 2; held < levelTickInterval; ++held, t += 16)
    {
        EXPECT_FALSE (tickAt (t).send) << t;
        processor->outputPeak.store (0.125f);
    }
    // An earlier held tick took the 0.25, and only 0.125 is waiting now, so the larger value must
    // come from the memory. Sending it clears it, and the next tick reads 0.
    const auto loud = tickAt (t);
    EXPECT_TRUE (loud.send);
    EXPECT_DOUBLE_EQ ((double) loud.payload["peak"], 0.25);
    EXPECT_DOUBLE_EQ ((double) tickAt (t + 16).payload["peak"], 0.0);
    EXPECT_FALSE (tickAt (t + 1010).send);
    EXPECT_TRUE (isIdle (memory, t + 1010));

    // After a long silence a level goes at once.
    for (t += 1026; t < 14000; t += 16)
        tickAt (t);
    processor->outputPeak.store (0.5f);
    EXPECT_TRUE (tickAt (14000).send);

    // The millisecond counter wraps; the window is measured across the wrap.
    TickMemory wrapping ((size_t) processor->getParameters().size());
    // 0xffffff00 lies 256 ms before the wrap. 0x100 is then 512 ms after the change, still inside
    // the second, and 0x400 is 1280 ms after it, outside.
    ASSERT_TRUE (buildTick (*processor, wrapping, 0xffffff00u).send);
    for (int i = 1; i < levelTickInterval; ++i)
        EXPECT_FALSE (buildTick (*processor, wrapping, 0xffffff00u + 16 * (juce::uint32) i).send);
    EXPECT_TRUE (buildTick (*processor, wrapping, 0x00000100u).send);
    EXPECT_FALSE (isIdle (wrapping, 0x00000100u));
    EXPECT_TRUE (isIdle (wrapping, 0x00000400u));

    // A slow timer's call stands for several ticks: still four idle ticks a second.
    TickMemory slow ((size_t) processor->getParameters().size());
    ASSERT_TRUE (buildTick (*processor, slow, 20000).send);
    int slowSent = 0;
    // The loop makes 60 calls of four ticks each, 240 in all, and one in fifteen gives 16. A count
    // restarted from zero at each send would go out on every fourth call, 15 times, so the
    // remainder has to be carried over.
    for (juce::uint32 t = 21067; t < 25067; t += 67)
        slowSent += buildTick (*processor, slow, t, 4).send ? 1 : 0;
    EXPECT_EQ (slowSent, 16);
    // Still measured from the change at 20000: the idle ticks sent since then have not moved the
    // window.
    EXPECT_FALSE (isIdle (slow, 20900));
    EXPECT_TRUE (isIdle (slow, 21001));
}

TEST_F (PageStateTest, TickFollowsTransportFillAndHostTempo)
{
    // Uses up the first tick, which carries everything.
    tickAt (1000);
    auto& sequencer = processor->sequencer;

    auto tick = tickAt (1016).payload;
    EXPECT_DOUBLE_EQ ((double) tick["bpm"], defaultPatternBpm);
    EXPECT_FALSE ((bool) tick["host"]);
    EXPECT_EQ ((int) tick["fpos"], -1);

    sequencer.hostSynced.store (true);
    // Being synced is not enough; "host" turns true only once the host has given a tempo as well.
    EXPECT_FALSE ((bool) tickAt (1032).payload["host"]);
    processor->hostBpm.store (98.5);
    tick = tickAt (1048).payload;
    EXPECT_TRUE ((bool) tick["host"]);
    EXPECT_DOUBLE_EQ ((double) tick["bpm"], 98.5);

    sequencer.fillState.store (2);
    sequencer.fillStep.store (5);
    // The fill's step is held back as -1 until the sequencer is reported as running.
    EXPECT_EQ ((int) tickAt (1064).payload["fpos"], -1);
    sequencer.runningPublished.store (true);
    sequencer.currentStep[4].store (7);
    tick = tickAt (1080).payload;
    EXPECT_EQ ((int) tick["fpos"], 5);
    EXPECT_EQ ((int) tick["fill"], 2);
    EXPECT_TRUE ((bool) tick["playing"]);
    EXPECT_EQ ((int) tick["pos"][4], 7);

    // A running sequencer keeps ticks going long after the last other change: at a fraction
    // of the rate while no step moves, and at once when one does.
    int sent = 0;
    // Twelve ticks, from 5000 to 5176, long after the last change at 1080. A stopped sequencer
    // would be down to one in fifteen by now.
    for (juce::uint32 t = 5000; t < 5192; t += 16)
        sent += tickAt (t).send ? 1 : 0;
    EXPECT_EQ (sent, 12 / levelTickInterval);
    sequencer.currentStep[4].store (8);
    EXPECT_TRUE (tickAt (5192).send);
    EXPECT_FALSE (isIdle (memory, 5192 + 1000));
}

TEST_F (PageStateTest, UpdateResultIsSentWhenItsCounterMoves)
{
    // Set before the first tick, so that tick reports the empty result and later ones have a
    // counter to compare with.
    processor->updateChecker = quietUpdateChecker();
    const auto first = tickAt (1000).payload;
    ASSERT_TRUE (first.hasProperty ("upd"));
    EXPECT_EQ (first["upd"].toString(), "");
    EXPECT_FALSE (tickAt (1016).payload.hasProperty ("upd"));

    // Runs well past the one-second window, so the news below arrives while ticks are being
    // thinned out.
    for (juce::uint32 t = 1032; t < 3000; t += 16)
        tickAt (t);
    processor->updateChecker->publishUpdate ("1.5.0", buildUpdateConfig().downloadPrefix + "Vorn-1.5.0.zip");
    // The idle tick that carries the news is a change, so it goes at once.
    const auto news = tickAt (3001);
    EXPECT_TRUE (news.send);
    EXPECT_EQ (news.payload["upd"].toString(), "1.5.0");
    EXPECT_FALSE (tickAt (3017).payload.hasProperty ("upd"));
    // A page loaded after the news learns of it from the state, since the ticks do not repeat it.
    EXPECT_EQ (buildStateJson (host)["update"].toString(), "1.5.0");
}
