/*
 * Checks how the engine record is set up, reset and muted, mostly by reading its fields directly.
 * A mute or a fade-out gives the voice a negative fade rate, and the level then moves step by step
 * as samples pass through the output stage. The fade tests therefore start the fade first and push
 * single samples through afterwards, so the number of calls is the elapsed time in samples.
 */
#include "tests/engine/EngineFixture.h"

#include <gtest/gtest.h>

#include <string>

namespace
{
const char* const ids[16] = { "bd", "sd", "lt", "mt", "ht", "lc", "mc", "hc",
                              "rs", "cl", "ma", "cp", "cb", "ch", "oh", "cy" };

// Drives a voice's output stage with a constant raw sample and returns the fade level.
float stepStage (EngineState& s, int voice)
{
    // The returned sample is dropped; the call is made to move the fade on by one sample.
    engineVoiceOutput (s, voice, 0.5f);
    return s.voiceOut[voice].fadeLevel;
}
} // namespace

TEST (EngineLifecycle, InitLinksEveryVoiceToItsOwnParameters)
{
    EngineHolder e;
    const char* const fields[8] = { "tune", "decay", "drive", "level", "dist_type", "rev", "dly", "pan" };
    for (int v = 0; v < 16; ++v)
    {
        for (int slot = 0; slot < 8; ++slot)
        {
            // The dist_type slot indexes the choice table and the other seven the parameter table,
            // so slotDistType has to match the place of dist_type in fields.
            const int32_t index = e->voiceParamIndex[v][slot];
            ASSERT_GE (index, 0) << ids[v] << " " << fields[slot];
            const char* name = slot == slotDistType ? engineChoiceTable[index].name : engineParamTable[index].name;
            EXPECT_EQ (std::string (ids[v]) + "_" + fields[slot], name);
        }
        EXPECT_EQ (1.0f, e->voiceOut[v].velocityGain);
        EXPECT_EQ (1.0f, e->voiceOut[v].fadeLevel);
        EXPECT_EQ (0.0f, e->voiceOut[v].fadeRate);
        EXPECT_EQ (-1.0f, e->voiceOut[v].driveAmount);
    }
    EXPECT_STREQ ("master_dist", engineChoiceTable[e->masterDistIndex].name);
    EXPECT_STREQ ("dly_time", engineChoiceTable[e->dlyTimeIndex].name);
    EXPECT_STREQ ("comp", engineParamTable[e->compIndex].name);
    EXPECT_EQ (120.0f, e->delayL.tempo);
    EXPECT_EQ (44100.0f, e->sampleRate);
}

TEST (EngineLifecycle, ResetKeepsParametersTempoAndMutesAndClearsTheRest)
{
    EngineHolder e;
    engineSetParameter (*e, "bd_tune", "3");
    engineSetParameter (*e, "sd_level", "120");
    engineSetParameter (*e, "dly_time", "11");
    engineSetParameter (*e, "dly_bpm", "93.5");
    // Bits 0 and 15 mute the first and the last voice.
    engineSetMuteMask (*e, 0x8001);

    // Signal state that a reset must clear.
    e->voiceOut[3].velocityGain = 0.25f;
    e->voiceOut[3].crush = { 0.75f, 2.0f };
    e->compGainDb = -6.0f;
    e->compEnvelope = 0.5f;
    e->masterCrushL = { 0.1f, 1.0f };

    engineReset (*e);

    EXPECT_EQ (3, e->raw[engineFindParameter ("bd_tune")]);
    EXPECT_EQ (120, e->raw[engineFindParameter ("sd_level")]);
    // The converted value has to survive together with the raw value it was derived from.
    EXPECT_EQ (engineRawToValue (engineFindParameter ("sd_level"), 120), e->value[engineFindParameter ("sd_level")]);
    EXPECT_EQ (11, e->choice[engineFindChoiceParameter ("dly_time")]);
    EXPECT_EQ (93.5f, e->delayL.tempo);
    EXPECT_EQ (0x8001, e->muteMask);

    EXPECT_EQ (1.0f, e->voiceOut[3].velocityGain);
    EXPECT_EQ (0.0f, e->voiceOut[3].crush.held);
    EXPECT_EQ (0.0f, e->voiceOut[3].crush.counter);
    EXPECT_EQ (-1.0f, e->voiceOut[3].driveAmount);
    EXPECT_EQ (0.0f, e->compGainDb);
    EXPECT_EQ (0.0f, e->compEnvelope);
    EXPECT_EQ (0.0f, e->masterCrushL.held);
    EXPECT_EQ (-1.0f, e->masterDriveCached);
}

TEST (EngineLifecycle, MuteFadesLinearlyToSilenceInTwoMilliseconds)
{
    EngineHolder e;
    engineSetMuteMask (*e, 1 << 2);
    // Two milliseconds at 44,100 Hz are 88.2 samples, so each sample takes 1 / 88.2 off the level.
    EXPECT_FLOAT_EQ (-1.0f / 88.2f, e->voiceOut[2].fadeRate);

    for (int n = 1; n <= 88; ++n)
    {
        const float level = stepStage (*e, 2);
        EXPECT_NEAR (1.0f - n / 88.2f, level, 1e-5f) << "sample " << n;
        EXPECT_GT (level, 0.0f) << "sample " << n;
    }
    // After 88 steps 0.2 / 88.2, about 0.0023, is left. That is less than one step, so the level
    // has to stop at zero instead of going negative.
    EXPECT_EQ (0.0f, engineVoiceOutput (*e, 2, 0.5f)); // the 89th sample is silent
    EXPECT_EQ (0.0f, e->voiceOut[2].fadeLevel);
    EXPECT_EQ (0.0f, e->voiceOut[2].fadeRate);

    // It stays silent after the mute is lifted, until a trigger restores the level.
    engineSetMuteMask (*e, 0);
    EXPECT_EQ (0.0f, engineVoiceOutput (*e, 2, 0.5f));

    // Other voices were never touched.
    EXPECT_EQ (1.0f, e->voiceOut[1].fadeLevel);
    EXPECT_EQ (0.0f, e->voiceOut[1].fadeRate);
}

TEST (EngineLifecycle, UnmutingDuringAFadeHoldsTheLevelReached)
{
    EngineHolder e;
    engineSetMuteMask (*e, 1);
    for (int n = 0; n < 30; ++n)
        stepStage (*e, 0);
    // Thirty steps leave about 1 - 30 / 88.2 = 0.66.
    const float reached = e->voiceOut[0].fadeLevel;

    engineSetMuteMask (*e, 0);
    for (int n = 0; n < 30; ++n)
        EXPECT_EQ (reached, stepStage (*e, 0));

    // Muting again continues the fade from there.
    engineSetMuteMask (*e, 1);
    EXPECT_LT (stepStage (*e, 0), reached);
}

TEST (EngineLifecycle, FadeOutDoesNotRestartAFadeAndIgnoresUnknownVoices)
{
    EngineHolder e;
    engineFadeOutVoice (*e, 14);
    EXPECT_EQ (0, e->muteMask);
    for (int n = 0; n < 40; ++n)
        stepStage (*e, 14);
    // The level is now near 1 - 40 / 88.2 = 0.55, so a restart from 1 would show as a jump.
    const float reached = e->voiceOut[14].fadeLevel;
    engineFadeOutVoice (*e, 14);
    engineSetMuteMask (*e, 1 << 14); // an ongoing fade is not restarted by a mute either
    EXPECT_EQ (reached, e->voiceOut[14].fadeLevel);
    EXPECT_LT (stepStage (*e, 14), reached);

    // The values lie on both sides of the range 0 to 15 and end with the smallest int, written as
    // a subtraction because 2147483648 does not fit an int.
    for (int voice : { -1, 16, 17, 1000, -2147483647 - 1 })
    {
        EngineHolder other;
        const auto before = other.snapshot();
        engineFadeOutVoice (*other, voice);
        EXPECT_TRUE (other.equals (before)) << voice;
    }
}

TEST (EngineLifecycle, MuteMaskKeepsOnlySixteenBits)
{
    EngineHolder e;
    // The low sixteen bits are 0x0003, which mutes voices 0 and 1 and leaves voice 2 as it was.
    engineSetMuteMask (*e, 0x7FFF0003);
    EXPECT_EQ (0x0003, e->muteMask);
    EXPECT_LT (e->voiceOut[0].fadeRate, 0.0f);
    EXPECT_LT (e->voiceOut[1].fadeRate, 0.0f);
    EXPECT_EQ (0.0f, e->voiceOut[2].fadeRate);
}
