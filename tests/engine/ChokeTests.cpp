/*
 * Checks how one hat's trigger silences the other under the three choke options. Each test
 * triggers a victim hat, renders it until it sounds, triggers the choker, then looks at what the
 * victim still gives out. Most read the output after the voice's fade; one reads the model ahead
 * of the fade, to show that the envelope itself has stopped. The option is set before the first
 * trigger, and each case starts with a new engine so that no fade carries over.
 */
#include "tests/engine/EngineFixture.h"
#include "tests/engine/VoiceDriver.h"

#include <gtest/gtest.h>

#include <string>

namespace
{
constexpr int closedHat = 13;
constexpr int openHat = 14;
constexpr int fadeSamples = 88; // a 2 ms fade at 44100 Hz; the 89th sample is silent

// Indexed by the option's value and used only in failure messages.
const char* const chokeNames[3] = { "Off", "CH>OH", "Mutual" };

// A failed assertion returns from this helper alone: the test is marked as failed, but its body
// runs on.
void setChoke (EngineState& s, int option)
{
    ASSERT_EQ (1, engineSetParameter (s, "hh_choke", std::to_string (option).c_str()));
}

// Compares exactly, so a faint tail counts as sound. A start at or past the end gives true, so
// callers must render more samples than they skip.
bool allZero (const std::vector<float>& x, size_t from)
{
    for (size_t n = from; n < x.size(); ++n)
        if (x[n] != 0.0f)
            return false;
    return true;
}
} // namespace

TEST (HatChoke, FollowsTheChokeOption)
{
    struct Case
    {
        int option, victim, choker;
        bool chokerMuted;
        bool silenced;
    };
    // Option 1 works one way: the closed hat silences the open hat, but not the reverse. Option 2
    // works both ways.
    const Case cases[] = {
        { 0, openHat, closedHat, false, false }, { 0, closedHat, openHat, false, false },
        { 1, openHat, closedHat, false, true },  { 1, closedHat, openHat, false, false },
        { 2, openHat, closedHat, false, true },  { 2, closedHat, openHat, false, true },
        // A muted hat ignores its trigger and so chokes nothing.
        { 1, openHat, closedHat, true, false },  { 2, closedHat, openHat, true, false },
    };
    for (const Case& c : cases)
    {
        EngineHolder e;
        setChoke (*e, c.option);
        engineTrigger (*e, c.victim, 100, 1.0f);
        // 10 ms, so the victim is well into its sound when the choker arrives.
        renderVoice (*e, c.victim, 441);
        if (c.chokerMuted)
            engineSetMuteMask (*e, 1 << c.choker);
        engineTrigger (*e, c.choker, 100, 1.0f);
        const std::vector<float> out = renderVoice (*e, c.victim, 1000);

        const std::string where = std::string (chokeNames[c.option]) + (c.victim == openHat ? ", open hat" : ", closed hat")
                                  + (c.chokerMuted ? " under a muted choker" : "");
        // The choke must fade the hat, not cut it: even a silenced victim still sounds in the
        // first 40 samples.
        EXPECT_GT (rms (out, 0, 40), 0.0) << where;
        if (c.silenced)
        {
            // Index 87 is the fade's last audible sample and index 88 the first silent one, which
            // pins the length from both sides.
            EXPECT_NE (0.0f, out[fadeSamples - 1]) << where;
            EXPECT_TRUE (allZero (out, fadeSamples)) << where;
        }
        else
        {
            EXPECT_EQ (1.0f, e->voiceOut[c.victim].fadeLevel) << where;
            EXPECT_GT (rms (out, 500, 1000), 0.0) << where;
        }
    }
}

// Choked during its attack, the open hat must not come back when a mute or solo change
// arrives within the fade.
TEST (HatChoke, AChokedHatStaysSilentThroughMuteChanges)
{
    struct Case
    {
        const char* name;
        int masks[2];
        int count;
    };
    // Only the first count masks are applied, one after another with no rendering in between.
    const Case cases[] = {
        { "mutes cleared", { 0 }, 1 },
        { "another voice muted", { 1 << 0 }, 1 },
        { "open hat muted then unmuted", { 1 << openHat, 0 }, 2 },
    };
    for (const Case& c : cases)
    {
        EngineHolder e;
        setChoke (*e, 1);
        engineTrigger (*e, openHat, 100, 1.0f);
        renderVoice (*e, openHat, 88); // 2 ms into its 6 ms rise
        engineTrigger (*e, closedHat, 100, 1.0f);
        // 40 of the 88 fade samples, so the mask changes below land in the middle of the fade.
        std::vector<float> out = renderVoice (*e, openHat, 40);
        for (int i = 0; i < c.count; ++i)
            engineSetMuteMask (*e, c.masks[i]);
        const std::vector<float> rest = renderVoice (*e, openHat, 22050);
        // Joined to the first 40 samples, so that fadeSamples still counts from the choke.
        out.insert (out.end(), rest.begin(), rest.end());

        EXPECT_TRUE (allZero (out, fadeSamples)) << c.name;
        EXPECT_EQ (0.0f, e->voiceOut[openHat].fadeLevel) << c.name;
    }
}

// Even rendered past its fade, a choked hat's model makes no new sound: its envelope has lost
// its target as well as its level.
TEST (HatChoke, AChokedModelDoesNotRiseAgain)
{
    for (int option : { 1, 2 })
    {
        const int victim = option == 1 ? openHat : closedHat;
        const int choker = option == 1 ? closedHat : openHat;
        EngineHolder choked, free;
        setChoke (*choked, option);
        engineTrigger (*choked, victim, 100, 1.0f);
        engineTrigger (*free, victim, 100, 1.0f);
        renderVoice (*choked, victim, 20);
        renderVoice (*free, victim, 20);
        engineTrigger (*choked, choker, 100, 1.0f);
        // Triggering the choker may retune the shared metal bank, and the free engine has had no
        // such trigger. Without equal tunes the two levels would not be comparable.
        metalSetTune (free->metalBank, choked->metalBank.tune); // the same bank either way

        std::vector<float> chokedRaw, freeRaw;
        for (int n = 0; n < 4410; ++n)
        {
            chokedRaw.push_back (voiceRenderSample (*choked, victim, metalRender (choked->metalBank)));
            freeRaw.push_back (voiceRenderSample (*free, victim, metalRender (free->metalBank)));
        }
        EXPECT_GT (rms (freeRaw, 2205, 4410), 0.0) << chokeNames[option];
        // From 50 to 100 ms after the choke the choked model must be 80 dB below the free one; the
        // check before it makes sure that the free one still sounds.
        EXPECT_LT (rms (chokedRaw, 2205, 4410), 1e-4 * rms (freeRaw, 2205, 4410)) << chokeNames[option];
    }
}

TEST (HatChoke, TheNextTriggerRestoresTheHatAndItsMuteFade)
{
    EngineHolder e;
    setChoke (*e, 1);
    engineTrigger (*e, openHat, 100, 1.0f);
    renderVoice (*e, openHat, 441);
    engineTrigger (*e, closedHat, 100, 1.0f);
    // More than the 88 samples of the fade, so it has ended before the next trigger.
    renderVoice (*e, openHat, 200);
    ASSERT_EQ (0.0f, e->voiceOut[openHat].fadeLevel);

    engineTrigger (*e, openHat, 100, 1.0f);
    EXPECT_GT (rms (renderVoice (*e, openHat, 2000), 1000, 2000), 0.0);

    // An ordinary mute fade again holds where an unmute finds it.
    engineSetMuteMask (*e, 1 << openHat);
    renderVoice (*e, openHat, 30);
    engineSetMuteMask (*e, 0);
    // 30 samples into the mute fade. A choke fade would run on to zero in spite of the unmute, so
    // a level that stays put shows that the new trigger ended the choked state.
    const float held = e->voiceOut[openHat].fadeLevel;
    renderVoice (*e, openHat, 100);
    EXPECT_GT (held, 0.0f);
    EXPECT_EQ (held, e->voiceOut[openHat].fadeLevel);
}
