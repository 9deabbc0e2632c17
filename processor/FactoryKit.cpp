/*
 * Holds the built-in kits as names with lists of parameter ids and values, and turns a kit's
 * source into text. The table is built on first use and shared by reference afterwards, so callers
 * read the same data in the same order. The code here only supplies the values; it applies nothing
 * to a parameter.
 */
#include "processor/FactoryKit.h"

// The custom case leaves the switch to share the final return, so a value outside the enum also
// reads as "custom". The results are string literals, which stay valid for the whole run and must
// not be freed.
const char* kitSourceText (KitSource source)
{
    switch (source)
    {
        case KitSource::factory: return "factory";
        case KitSource::user:    return "user";
        case KitSource::custom:  break;
    }
    return "custom";
}

const std::vector<FactoryKit>& factoryKitTable()
{
    // Initialised once, even if several threads make the first call together. That call allocates
    // the lists, so it does not belong on the audio thread. A kit names only some parameters and
    // the first names none, so code applying a kit has to decide what happens to the rest.
    static const std::vector<FactoryKit> table {
        { "Classic 8", {} },
        { "Long Boom",
          { { "bd_tune", 56 }, { "bd_decay", 104 }, { "bd_tone", 30 }, { "bd_attack", 18 }, { "bd_drive", 18 },
            { "bd_dist_type", 2 }, { "bd_level", 54 }, { "sd_decay", 116 }, { "sd_snappy", 80 }, { "sd_rev", 26 },
            { "cp_rev", 34 }, { "lt_decay", 84 }, { "mt_decay", 74 }, { "ht_decay", 70 }, { "lt_rev", 20 },
            { "mt_rev", 20 }, { "ht_rev", 20 }, { "cy_decay", 86 }, { "oh_decay", 82 }, { "rev_decay", 92 },
            { "rev_tone", 44 }, { "rev_level", 80 }, { "comp", 36 }, { "volume", 84 } } },
        { "Electro Funk",
          { { "bd_tune", 70 }, { "bd_decay", 66 }, { "bd_attack", 64 }, { "bd_tone", 56 }, { "sd_tune", 74 },
            { "sd_decay", 84 }, { "sd_snappy", 108 }, { "sd_drive", 22 }, { "sd_dist_type", 1 }, { "ch_decay", 36 },
            { "ch_tune", 72 }, { "oh_decay", 60 }, { "cp_level", 70 }, { "cp_dly", 34 }, { "cb_dly", 28 },
            { "cl_dly", 24 }, { "dly_time", 2 }, { "dly_pp", 1 }, { "dly_fdbk", 46 }, { "dly_level", 78 },
            { "ch_pan", 54 }, { "oh_pan", 74 }, { "cb_pan", 80 }, { "cl_pan", 46 }, { "master_drive", 14 },
            { "comp", 30 }, { "volume", 88 } } },
        { "Trap Room",
          { { "bd_tune", 50 }, { "bd_decay", 108 }, { "bd_tone", 24 }, { "bd_drive", 30 }, { "bd_dist_type", 0 },
            { "bd_level", 56 }, { "sd_tune", 84 }, { "sd_decay", 78 }, { "sd_snappy", 96 }, { "sd_rev", 40 },
            { "cp_rev", 48 }, { "cp_decay", 70 }, { "rs_rev", 30 }, { "ch_decay", 24 }, { "ch_tune", 82 },
            { "oh_decay", 56 }, { "oh_tune", 78 }, { "ch_pan", 44 }, { "oh_pan", 84 }, { "rev_decay", 104 },
            { "rev_hpf", 74 }, { "rev_level", 92 }, { "comp", 42 }, { "volume", 76 } } },
        { "Cowbell Fever",
          { { "cb_level", 78 }, { "cb_tune", 74 }, { "cb_decay", 76 }, { "cb_dly", 40 }, { "cb_pan", 76 },
            { "lc_level", 72 }, { "mc_level", 72 }, { "hc_level", 72 }, { "lc_tune", 70 }, { "mc_tune", 70 },
            { "hc_tune", 72 }, { "lc_pan", 36 }, { "mc_pan", 60 }, { "hc_pan", 90 }, { "cl_level", 72 },
            { "cl_pan", 48 }, { "ma_level", 72 }, { "ma_pan", 84 }, { "rs_level", 70 }, { "rs_pan", 52 },
            { "dly_time", 7 }, { "dly_fdbk", 56 }, { "dly_level", 80 }, { "comp", 20 }, { "volume", 96 } } },
    };
    // The reference stays valid until the program shuts down, so callers need no copy.
    return table;
}
