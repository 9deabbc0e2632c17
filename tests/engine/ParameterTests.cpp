/*
 * Checks the path from a parameter's name and text to the numbers stored in the engine. A name is
 * looked up in one of two tables, continuous or choice, and its text becomes a clamped integer; a
 * continuous parameter also gets a converted value, which has to stay in step with that integer.
 * The delay tempo goes its own way and is stored as a float in the delay line. The setter's return
 * value tells whether the name was known, not whether the text was usable.
 */
#include "tests/engine/EngineFixture.h"

#include <gtest/gtest.h>

#include <cmath>
#include <string>

namespace
{
int32_t rawOf (EngineState& s, const char* name)
{
    return s.raw[engineFindParameter (name)];
}

int32_t choiceOf (EngineState& s, const char* name)
{
    return s.choice[engineFindChoiceParameter (name)];
}
} // namespace

TEST (EngineParameters, TextBecomesClampedRoundedValue)
{
    struct Case
    {
        const char* name;
        const char* text;
        int32_t expected;
    };
    // Halves round up, as 64.5 gives 65 and 3.5 gives 4. Values such as 1e12 and 1e300 exceed an
    // int32_t, so they have to be clamped before the conversion, which would otherwise be
    // undefined. Infinities go to the ends of the range, while nan and text without a number give
    // 0.
    const Case cases[] = {
        { "bd_tune", "64.5", 65 },   { "bd_tune", "64.49", 64 },  { "bd_tune", "-3", 0 },
        { "bd_tune", "200", 127 },   { "bd_tune", "default", 64 }, { "bd_tune", "1e12", 127 },
        { "bd_tune", "-1e12", 0 },   { "bd_tune", "inf", 127 },    { "bd_tune", "-inf", 0 },
        { "bd_tune", "nan", 0 },     { "bd_tune", "abc", 0 },      { "bd_tune", "", 0 },
        { "bd_tune", "-0.4", 0 },    { "bd_tune", "126.6", 127 },  { "volume", "default", 100 },
        { "dly_time", "3.5", 4 },    { "dly_time", "99", 15 },     { "dly_time", "default", 7 },
        { "dly_time", "-1e300", 0 }, { "dly_time", "inf", 15 },    { "dly_time", "nan", 0 },
        { "hh_choke", "2", 2 },      { "hh_choke", "7", 2 },       { "master_dist", "7.2", 7 },
    };

    for (const auto& c : cases)
    {
        EngineHolder e;
        EXPECT_EQ (1, engineSetParameter (*e, c.name, "17")); // away from every expected value
        EXPECT_EQ (1, engineSetParameter (*e, c.name, c.text));
        // The lookup gives -1 for a choice parameter, which tells the two kinds apart and selects
        // the array to read.
        const bool continuous = engineFindParameter (c.name) >= 0;
        const int32_t got = continuous ? rawOf (*e, c.name) : choiceOf (*e, c.name);
        EXPECT_EQ (c.expected, got) << c.name << " = \"" << c.text << "\"";
        if (continuous)
        {
            const int32_t i = engineFindParameter (c.name);
            EXPECT_EQ (engineRawToValue (i, got), e->value[i]) << c.name;
        }
    }
}

TEST (EngineParameters, RawMapsLinearlyOrExponentially)
{
    struct Case
    {
        const char* name;
        int32_t raw;
        float expected;
    };
    // Linear entries add a share of the range: raw 64 of bd_tune gives about 0.09. Exponential
    // ones multiply: raw 64 of cb_tune gives 0.5 * 4^(64 / 127), about 1.005.
    const Case cases[] = {
        { "bd_tune", 0, -12.0f },     { "bd_tune", 127, 12.0f },   { "bd_tune", 64, -12.0f + 24.0f * 64.0f / 127.0f },
        { "bd_decay", 0, 0.1f },      { "bd_decay", 127, 8.0f },   { "rev_hpf", 0, 30.0f },
        { "rev_hpf", 127, 800.0f },   { "cb_tune", 64, 0.5f * std::pow (4.0f, 64.0f / 127.0f) },
        { "rs_decay", 40, 0.005f * std::pow (40.0f, 40.0f / 127.0f) },
    };
    for (const auto& c : cases)
        EXPECT_NEAR (c.expected, engineRawToValue (engineFindParameter (c.name), c.raw), 1e-5f * std::fabs (c.expected) + 1e-6f)
            << c.name << " raw " << c.raw;

    // The default cowbell tune sits near a factor of one, the default rim shot decay near 16 ms.
    EXPECT_NEAR (1.0f, engineRawToValue (engineFindParameter ("cb_tune"), 64), 0.01f);
    EXPECT_NEAR (0.0160f, engineRawToValue (engineFindParameter ("rs_decay"), 40), 0.0005f);
}

TEST (EngineParameters, DelayTempoAcceptsOnlyTempiAboveTwenty)
{
    struct Case
    {
        const char* text;
        float expected;
    };
    // The limit itself is refused: 20 leaves the initial 120, while 20.5 is taken.
    const Case cases[] = { { "20", 120.0f }, { "20.5", 20.5f }, { "abc", 120.0f }, { "-140", 120.0f },
                           { "nan", 120.0f }, { "140.000000", 140.0f } };
    for (const auto& c : cases)
    {
        EngineHolder e;
        EXPECT_EQ (1, engineSetParameter (*e, "dly_bpm", c.text));
        EXPECT_EQ (c.expected, e->delayL.tempo) << c.text;
    }
}

TEST (EngineParameters, UnknownNamesChangeNothing)
{
    // The names are near misses in length or case, so a prefix match or a case-blind comparison
    // would be caught.
    for (const char* name : { "bd_tunes", "BD_TUNE", "Bd_tune", "bd", "", "dly_BPM", "mute_bd", "fill" })
    {
        EngineHolder e;
        const auto before = e.snapshot();
        EXPECT_EQ (0, engineSetParameter (*e, name, "12")) << name;
        EXPECT_TRUE (e.equals (before)) << name;
    }
}

TEST (EngineParameters, LookupsFindEveryTableEntryByExactName)
{
    for (int32_t i = 0; i < engineParamCount; ++i)
        EXPECT_EQ (i, engineFindParameter (engineParamTable[i].name));
    for (int32_t i = 0; i < engineChoiceCount; ++i)
        EXPECT_EQ (i, engineFindChoiceParameter (engineChoiceTable[i].name));
    // Each lookup searches its own table only, and a shortened name does not match.
    EXPECT_EQ (-1, engineFindParameter ("bd_dist_type"));
    EXPECT_EQ (-1, engineFindChoiceParameter ("bd_tune"));
    EXPECT_EQ (-1, engineFindParameter ("bd_tun"));
}
