/*
 * Checks the plugin's parameter layout against a hand-written id list and the engine's own tables.
 * The first test walks the processor's parameters by index and looks up each id in the engine, and
 * the table that knows the id decides which JUCE parameter class, range and default are expected.
 * The second compares display names and option texts, and the third compares the embedded JSON
 * table with the same engine tables. The tests share only the constants in the anonymous
 * namespace, since those that need a processor build their own.
 */
#include "tests/processor/TestKitProcessor.h"

#include "engine/Engine.h"

#include <gtest/gtest.h>

namespace
{
// The host's parameter order.
const char* const hostOrder[] = {
    "bd_tune", "bd_attack", "bd_decay", "bd_tone", "bd_drive", "bd_dist_type", "bd_level",
    "sd_tune", "sd_decay", "sd_snappy", "sd_drive", "sd_dist_type", "sd_level",
    "lt_tune", "lt_decay", "lt_drive", "lt_dist_type", "lt_level", "mt_tune", "mt_decay", "mt_drive", "mt_dist_type", "mt_level",
    "ht_tune", "ht_decay", "ht_drive", "ht_dist_type", "ht_level", "lc_tune", "lc_decay", "lc_drive", "lc_dist_type", "lc_level",
    "mc_tune", "mc_decay", "mc_drive", "mc_dist_type", "mc_level", "hc_tune", "hc_decay", "hc_drive", "hc_dist_type", "hc_level",
    "rs_tune", "rs_decay", "rs_drive", "rs_dist_type", "rs_level", "cl_tune", "cl_decay", "cl_drive", "cl_dist_type", "cl_level",
    "ma_tune", "ma_attack", "ma_decay", "ma_drive", "ma_dist_type", "ma_level",
    "cp_tune", "cp_decay", "cp_drive", "cp_dist_type", "cp_level", "cb_tune", "cb_decay", "cb_drive", "cb_dist_type", "cb_level",
    "ch_tune", "ch_decay", "ch_drive", "ch_dist_type", "ch_level", "hh_choke",
    "oh_tune", "oh_decay", "oh_drive", "oh_dist_type", "oh_level", "cy_tune", "cy_decay", "cy_drive", "cy_dist_type", "cy_level",
    "master_dist", "master_drive", "comp", "volume", "vel_depth", "note_map",
    "sd_rev", "sd_dly", "lt_rev", "lt_dly", "mt_rev", "mt_dly", "ht_rev", "ht_dly", "lc_rev", "lc_dly", "mc_rev", "mc_dly",
    "hc_rev", "hc_dly", "rs_rev", "rs_dly", "cl_rev", "cl_dly", "ma_rev", "ma_dly", "cp_rev", "cp_dly", "cb_rev", "cb_dly",
    "ch_rev", "ch_dly", "oh_rev", "oh_dly", "cy_rev", "cy_dly",
    "rev_decay", "rev_tone", "rev_hpf", "rev_level", "dly_time", "dly_fdbk", "dly_tone", "dly_hpf", "dly_level",
    "bd_rev", "bd_dly", "bd_pan", "sd_pan", "lt_pan", "mt_pan", "ht_pan", "lc_pan", "mc_pan", "hc_pan",
    "rs_pan", "cl_pan", "ma_pan", "cp_pan", "cb_pan", "ch_pan", "oh_pan", "cy_pan", "dly_pp",
    "mute_bd", "mute_sd", "mute_lt", "mute_mt", "mute_ht", "mute_lc", "mute_mc", "mute_hc",
    "mute_rs", "mute_cl", "mute_ma", "mute_cp", "mute_cb", "mute_ch", "mute_oh", "mute_cy", "fill", "fill_every",
};

// Expected options for ids ending in "_dist_type". The master_dist list has an extra leading
// "Off", so it is written out in full in the second test.
const juce::StringArray distortion { "Diode", "Clip", "SAT", "BFZ", "PDIST", "Fold", "Crush" };
} // namespace

TEST (ParameterLayout, HoldsTheHostParametersInOrderWithTheEngineDefaults)
{
    TestKitProcessor p;
    const auto& params = p.getParameters();
    // A wrong count has to stop the test here, because the loop below indexes params up to 166.
    ASSERT_EQ (167, params.size());
    // Ties the length of hostOrder to the literal 167 used as the loop bound, so adding an id
    // without changing the count fails to compile.
    static_assert (sizeof hostOrder / sizeof hostOrder[0] == 167);

    EngineState* engine = static_cast<EngineState*> (std::calloc (1, sizeof (EngineState)));
    engineInit (*engine, engineSampleRate);

    // The totals checked at the end add up to 166, not 167: 128 ints, 21 choices and 17 bools. The
    // one left over is fill_every, a choice parameter that neither engine table knows, so no
    // counter includes it.
    int choices = 0, ints = 0, bools = 0;
    for (int i = 0; i < 167; ++i)
    {
        auto* ranged = dynamic_cast<juce::RangedAudioParameter*> (params[i]);
        ASSERT_NE (nullptr, ranged);
        const juce::String id (hostOrder[i]);
        EXPECT_EQ (id, ranged->getParameterID()) << i;
        EXPECT_EQ (1, ranged->getVersionHint()) << id;
        const float def = parameterDefault (*ranged);

        // A negative index means the engine table has no such id. The integer table is asked
        // first, then the choice table, and an id found in neither falls through to the last
        // branch.
        if (const int e = engineFindParameter (hostOrder[i]); e >= 0)
        {
            ++ints;
            auto* intParam = dynamic_cast<juce::AudioParameterInt*> (ranged);
            ASSERT_NE (nullptr, intParam) << id;
            EXPECT_EQ (0, intParam->getRange().getStart()) << id;
            EXPECT_EQ (127, intParam->getRange().getEnd()) << id;
            // The default is compared on the parameter's plain scale, in the units of defaultRaw,
            // not as a normalised value from 0 to 1.
            EXPECT_EQ ((float) engineParamTable[e].defaultRaw, def) << id;
        }
        else if (const int c = engineFindChoiceParameter (hostOrder[i]); c >= 0)
        {
            ++choices;
            auto* choice = dynamic_cast<juce::AudioParameterChoice*> (ranged);
            ASSERT_NE (nullptr, choice) << id;
            EXPECT_EQ (engineChoiceTable[c].optionCount, choice->choices.size()) << id;
            EXPECT_EQ ((float) engineChoiceTable[c].defaultIndex, def) << id;
            if (id.endsWith ("_dist_type"))
            {
                EXPECT_EQ (distortion, choice->choices) << id;
            }
        }
        else
        {
            // Reached by the last 18 ids: sixteen mutes, fill and fill_every. The cast yields null
            // for fill_every, which adds 0, while its default must still be 0, meaning "Off".
            bools += dynamic_cast<juce::AudioParameterBool*> (ranged) != nullptr;
            EXPECT_EQ (0.0f, def) << id;
        }
    }
    std::free (engine);
    EXPECT_EQ (128, ints);
    EXPECT_EQ (21, choices);
    EXPECT_EQ (17, bools);
}

TEST (ParameterLayout, NamesAndOptionTexts)
{
    TestKitProcessor p;
    struct Case
    {
        const char* id;
        const char* name;
    };
    const Case cases[] = { { "bd_tune", "BD Tune" },          { "sd_dist_type", "SD Distortion" }, { "oh_pan", "OH Pan" },
                           { "sd_snappy", "SD Snappy" },     { "cy_dly", "CY Dly" },             { "hh_choke", "Choke" },
                           { "master_dist", "Master Dist" }, { "vel_depth", "Velocity" },        { "rev_hpf", "REV HPF" },
                           { "dly_pp", "DLY Ping-Pong" },    { "mute_hc", "Mute Hi Conga" },     { "fill", "Fill" },
                           { "fill_every", "Fill every" },   { "note_map", "Note Map" },         { "dly_fdbk", "DLY Fdbk" } };
    for (const auto& c : cases)
        EXPECT_EQ (juce::String (c.name), findRangedParameter (p, c.id)->getName (100)) << c.id;

    // The id must name a choice parameter, because the result of the cast is dereferenced at once.
    auto options = [&] (const char* id) { return dynamic_cast<juce::AudioParameterChoice*> (findRangedParameter (p, id))->choices; };
    EXPECT_EQ ((juce::StringArray { "Off", "CH>OH", "Mutual" }), options ("hh_choke"));
    EXPECT_EQ ((juce::StringArray { "Off", "Diode", "Clip", "SAT", "BFZ", "PDIST", "Fold", "Crush" }), options ("master_dist"));
    EXPECT_EQ ((juce::StringArray { "Rack 36", "GM" }), options ("note_map"));
    // Order matters as much as the texts, since a choice parameter's value is an index into this
    // list. The 1/64T, 1/64 and 1/32T entries therefore belong at the end, not in order of
    // duration.
    EXPECT_EQ ((juce::StringArray { "1/32", "1/16T", "1/16", "1/8T", "1/16.", "1/8", "1/4T", "1/8.", "1/4", "1/2T", "1/4.",
                                    "1/2", "1/2.", "1/64T", "1/64", "1/32T" }),
               options ("dly_time"));
    // A choice with two options rather than a bool, so the first test counts it among the 21
    // choices.
    EXPECT_EQ ((juce::StringArray { "Off", "On" }), options ("dly_pp"));
    EXPECT_EQ ((juce::StringArray { "Off", "2 bars", "4 bars", "8 bars", "16 bars" }), options ("fill_every"));
}

TEST (ParameterLayout, EmbeddedTableListsTheEngineParameters)
{
    const auto table = juce::JSON::parse (parameterTableJson());
    ASSERT_TRUE (table.isArray());
    // 149 is the 128 integer and 21 choice parameters known to the engine. The 18 ids that follow
    // dly_pp in the host order have no entry here.
    ASSERT_EQ (149, table.size());
    EXPECT_EQ (juce::String ("bd_tune"), table[0]["key"].toString());
    EXPECT_EQ (juce::String ("dly_pp"), table[148]["key"].toString());
    // The documented defaults agree with the engine's.
    for (const auto& entry : *table.getArray())
    {
        // Kept in a local so that the pointers from toRawUTF8 stay valid during both lookups.
        const auto key = entry["key"].toString();
        const int e = engineFindParameter (key.toRawUTF8());
        const int c = engineFindChoiceParameter (key.toRawUTF8());
        // Must abort on an unknown key, because the next line would otherwise index
        // engineChoiceTable with a negative number.
        ASSERT_TRUE (e >= 0 || c >= 0) << key;
        EXPECT_EQ (e >= 0 ? engineParamTable[e].defaultRaw : engineChoiceTable[c].defaultIndex, (int) entry["default"]) << key;
    }
}
