/*
 * Holds the ranges, option counts and defaults behind the engine's named parameters, finds entries
 * by name and converts stored steps into working values. A row's position is the parameter's
 * index: the look-ups return it, and raw, value and choice in EngineState are addressed by it. The
 * two tables are numbered separately, so an index makes sense only together with its own table.
 * The look-ups compare names exactly, case included, and scan from the top.
 */
#include "engine/EngineParameters.h"

#include <cmath>
#include <cstring>

// The columns are name, min, max, curve and default step. The default is a step of 0..127, not a
// value: bd_tune's 64 gives about 0.09, because the exact middle, 63.5, is not a step. The
// exponential rows suit ranges that span ratios: for cb_tune, 0.5 to 2, step 64 gives about 1.005,
// where a linear row would give 1.256. The number of rows must equal engineParamCount. Extra rows
// do not compile, and missing ones would leave null names for engineFindParameter to pass to
// strcmp.
const EngineParamInfo engineParamTable[engineParamCount] = {
    { "bd_tune", -12.0f, 12.0f, 0, 64 },
    { "bd_attack", 0.0f, 1.0f, 0, 24 },
    { "bd_decay", 0.1f, 8.0f, 1, 87 },
    { "bd_tone", 0.0f, 6.0f, 0, 42 },
    { "bd_drive", 0.0f, 10.0f, 0, 0 },
    { "bd_level", 0.0f, 2.0f, 0, 64 },
    { "sd_tune", -12.0f, 12.0f, 0, 64 },
    { "sd_decay", 0.1f, 8.0f, 1, 108 },
    { "sd_snappy", 0.0f, 1.0f, 0, 89 },
    { "sd_drive", 0.0f, 10.0f, 0, 0 },
    { "sd_level", 0.0f, 2.0f, 0, 64 },
    { "lt_tune", -2.0f, 2.0f, 0, 64 },
    { "lt_decay", 0.06f, 2.0f, 1, 68 },
    { "lt_drive", 0.0f, 10.0f, 0, 0 },
    { "lt_level", 0.0f, 2.0f, 0, 64 },
    { "mt_tune", -2.0f, 2.0f, 0, 64 },
    { "mt_decay", 0.06f, 2.0f, 1, 56 },
    { "mt_drive", 0.0f, 10.0f, 0, 0 },
    { "mt_level", 0.0f, 2.0f, 0, 64 },
    { "ht_tune", -2.0f, 2.0f, 0, 64 },
    { "ht_decay", 0.06f, 2.0f, 1, 53 },
    { "ht_drive", 0.0f, 10.0f, 0, 0 },
    { "ht_level", 0.0f, 2.0f, 0, 64 },
    { "lc_tune", -2.0f, 2.0f, 0, 64 },
    { "lc_decay", 0.06f, 2.0f, 1, 58 },
    { "lc_drive", 0.0f, 10.0f, 0, 0 },
    { "lc_level", 0.0f, 2.0f, 0, 64 },
    { "mc_tune", -2.0f, 2.0f, 0, 64 },
    { "mc_decay", 0.06f, 2.0f, 1, 36 },
    { "mc_drive", 0.0f, 10.0f, 0, 0 },
    { "mc_level", 0.0f, 2.0f, 0, 64 },
    { "hc_tune", -2.0f, 2.0f, 0, 64 },
    { "hc_decay", 0.06f, 2.0f, 1, 34 },
    { "hc_drive", 0.0f, 10.0f, 0, 0 },
    { "hc_level", 0.0f, 2.0f, 0, 64 },
    { "rs_tune", -12.0f, 12.0f, 0, 64 },
    { "rs_decay", 0.005f, 0.2f, 1, 40 },
    { "rs_drive", 0.0f, 10.0f, 0, 0 },
    { "rs_level", 0.0f, 2.0f, 0, 64 },
    { "cl_tune", -12.0f, 12.0f, 0, 64 },
    { "cl_decay", 0.0f, 1.0f, 0, 64 },
    { "cl_drive", 0.0f, 10.0f, 0, 0 },
    { "cl_level", 0.0f, 2.0f, 0, 64 },
    { "ma_tune", -12.0f, 12.0f, 0, 64 },
    { "ma_attack", 0.0f, 1.0f, 0, 32 },
    { "ma_decay", 0.01f, 0.3f, 1, 51 },
    { "ma_drive", 0.0f, 10.0f, 0, 0 },
    { "ma_level", 0.0f, 2.0f, 0, 64 },
    { "cp_tune", -12.0f, 12.0f, 0, 64 },
    { "cp_decay", 0.35f, 2.8f, 1, 64 },
    { "cp_drive", 0.0f, 10.0f, 0, 0 },
    { "cp_level", 0.0f, 2.0f, 0, 64 },
    { "cb_tune", 0.5f, 2.0f, 1, 64 },
    { "cb_decay", 0.1f, 2.0f, 1, 62 },
    { "cb_drive", 0.0f, 10.0f, 0, 0 },
    { "cb_level", 0.0f, 2.0f, 0, 64 },
    { "ch_tune", 0.5f, 2.0f, 1, 64 },
    { "ch_decay", 0.03f, 0.5f, 1, 47 },
    { "ch_drive", 0.0f, 10.0f, 0, 0 },
    { "ch_level", 0.0f, 2.0f, 0, 64 },
    { "oh_tune", 0.5f, 2.0f, 1, 64 },
    { "oh_decay", 0.08f, 1.5f, 1, 74 },
    { "oh_drive", 0.0f, 10.0f, 0, 0 },
    { "oh_level", 0.0f, 2.0f, 0, 64 },
    { "cy_tune", 0.5f, 2.0f, 1, 64 },
    { "cy_decay", 0.4f, 6.0f, 1, 70 },
    { "cy_drive", 0.0f, 10.0f, 0, 0 },
    { "cy_level", 0.0f, 2.0f, 0, 64 },
    { "master_drive", 0.0f, 10.0f, 0, 0 },
    { "comp", 0.0f, 1.0f, 0, 0 },
    { "volume", 0.0f, 1.0f, 0, 100 },
    { "vel_depth", 0.0f, 1.0f, 0, 127 },
    { "sd_rev", 0.0f, 1.0f, 0, 0 },
    { "sd_dly", 0.0f, 1.0f, 0, 0 },
    { "lt_rev", 0.0f, 1.0f, 0, 0 },
    { "lt_dly", 0.0f, 1.0f, 0, 0 },
    { "mt_rev", 0.0f, 1.0f, 0, 0 },
    { "mt_dly", 0.0f, 1.0f, 0, 0 },
    { "ht_rev", 0.0f, 1.0f, 0, 0 },
    { "ht_dly", 0.0f, 1.0f, 0, 0 },
    { "lc_rev", 0.0f, 1.0f, 0, 0 },
    { "lc_dly", 0.0f, 1.0f, 0, 0 },
    { "mc_rev", 0.0f, 1.0f, 0, 0 },
    { "mc_dly", 0.0f, 1.0f, 0, 0 },
    { "hc_rev", 0.0f, 1.0f, 0, 0 },
    { "hc_dly", 0.0f, 1.0f, 0, 0 },
    { "rs_rev", 0.0f, 1.0f, 0, 0 },
    { "rs_dly", 0.0f, 1.0f, 0, 0 },
    { "cl_rev", 0.0f, 1.0f, 0, 0 },
    { "cl_dly", 0.0f, 1.0f, 0, 0 },
    { "ma_rev", 0.0f, 1.0f, 0, 0 },
    { "ma_dly", 0.0f, 1.0f, 0, 0 },
    { "cp_rev", 0.0f, 1.0f, 0, 0 },
    { "cp_dly", 0.0f, 1.0f, 0, 0 },
    { "cb_rev", 0.0f, 1.0f, 0, 0 },
    { "cb_dly", 0.0f, 1.0f, 0, 0 },
    { "ch_rev", 0.0f, 1.0f, 0, 0 },
    { "ch_dly", 0.0f, 1.0f, 0, 0 },
    { "oh_rev", 0.0f, 1.0f, 0, 0 },
    { "oh_dly", 0.0f, 1.0f, 0, 0 },
    { "cy_rev", 0.0f, 1.0f, 0, 0 },
    { "cy_dly", 0.0f, 1.0f, 0, 0 },
    { "rev_decay", 0.2f, 0.93f, 0, 73 },
    { "rev_tone", 0.0f, 1.0f, 0, 57 },
    { "rev_hpf", 30.0f, 800.0f, 1, 62 },
    { "rev_level", 0.0f, 1.2f, 0, 85 },
    { "dly_fdbk", 0.0f, 0.85f, 0, 52 },
    { "dly_tone", 0.0f, 1.0f, 0, 51 },
    { "dly_hpf", 30.0f, 800.0f, 1, 62 },
    { "dly_level", 0.0f, 1.2f, 0, 85 },
    { "bd_rev", 0.0f, 1.0f, 0, 0 },
    { "bd_dly", 0.0f, 1.0f, 0, 0 },
    { "bd_pan", -1.0f, 1.0f, 0, 64 },
    { "sd_pan", -1.0f, 1.0f, 0, 64 },
    { "lt_pan", -1.0f, 1.0f, 0, 64 },
    { "mt_pan", -1.0f, 1.0f, 0, 64 },
    { "ht_pan", -1.0f, 1.0f, 0, 64 },
    { "lc_pan", -1.0f, 1.0f, 0, 64 },
    { "mc_pan", -1.0f, 1.0f, 0, 64 },
    { "hc_pan", -1.0f, 1.0f, 0, 64 },
    { "rs_pan", -1.0f, 1.0f, 0, 64 },
    { "cl_pan", -1.0f, 1.0f, 0, 64 },
    { "ma_pan", -1.0f, 1.0f, 0, 64 },
    { "cp_pan", -1.0f, 1.0f, 0, 64 },
    { "cb_pan", -1.0f, 1.0f, 0, 64 },
    { "ch_pan", -1.0f, 1.0f, 0, 64 },
    { "oh_pan", -1.0f, 1.0f, 0, 64 },
    { "cy_pan", -1.0f, 1.0f, 0, 64 },
};

// The option count limits what engineSetParameter stores, to 0..count - 1, so it must fit the code
// that reads the choice. The voices' 7 matches the curves 0 to 6 of DistortionCurve, and the 16 of
// dly_time matches delayTimeOptionCount. As above, the number of rows must equal
// engineChoiceCount.
const EngineChoiceInfo engineChoiceTable[engineChoiceCount] = {
    { "bd_dist_type", 7, 0 },
    { "sd_dist_type", 7, 0 },
    { "lt_dist_type", 7, 0 },
    { "mt_dist_type", 7, 0 },
    { "ht_dist_type", 7, 0 },
    { "lc_dist_type", 7, 0 },
    { "mc_dist_type", 7, 0 },
    { "hc_dist_type", 7, 0 },
    { "rs_dist_type", 7, 0 },
    { "cl_dist_type", 7, 0 },
    { "ma_dist_type", 7, 0 },
    { "cp_dist_type", 7, 0 },
    { "cb_dist_type", 7, 0 },
    { "ch_dist_type", 7, 0 },
    { "hh_choke", 3, 1 },
    { "oh_dist_type", 7, 0 },
    { "cy_dist_type", 7, 0 },
    { "master_dist", 8, 0 },
    { "note_map", 2, 0 },
    { "dly_time", 16, 7 },
    { "dly_pp", 2, 0 },
};

// Gives the row of the first matching name, or -1 for a null or unknown one. engineSetParameter
// takes -1 as the sign to try the choice table next, so a name found in both tables would reach
// only this one.
int32_t engineFindParameter (const char* name)
{
    if (name == nullptr)
        return -1;
    for (int32_t i = 0; i < engineParamCount; ++i)
        if (std::strcmp (engineParamTable[i].name, name) == 0)
            return i;
    return -1;
}

// The result addresses EngineState::choice, not value: 0 is bd_dist_type here but bd_tune in the
// other table.
int32_t engineFindChoiceParameter (const char* name)
{
    if (name == nullptr)
        return -1;
    for (int32_t i = 0; i < engineChoiceCount; ++i)
        if (std::strcmp (engineChoiceTable[i].name, name) == 0)
            return i;
    return -1;
}

// Neither argument is checked. The index must be a valid row, so a caller has to catch the -1 of a
// failed look-up first, and a raw step outside 0..127 would give a value outside min..max.
float engineRawToValue (int32_t index, int32_t raw)
{
    const EngineParamInfo& p = engineParamTable[index];
    const float t = (float) raw / 127.0f;
    // Equal steps multiply the value by equal factors: bd_decay at step 87 is 0.1 * 80^(87/127),
    // about 2.01, and rev_hpf at step 62 is about 149 Hz. The ratio divides by min, so a row whose
    // min is 0 or less is read as linear even when its curve is 1.
    if (p.curve == 1 && p.min > 0.0f)
        return p.min * std::pow (p.max / p.min, t);
    // Step 0 gives min and step 127 gives max; dly_fdbk at step 52 is 0.85 * 52 / 127, about 0.35.
    return p.min + (p.max - p.min) * t;
}
