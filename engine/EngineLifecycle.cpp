/*
 * Sets up the engine record, resets it while keeping the settings, and takes in parameter, mute
 * and fade requests. engineInit loads the defaults and looks up table positions by name once, so
 * that later code can use the stored indices. engineReset saves the settings, wipes the record,
 * runs engineInit again and puts the settings back. A parameter change writes the raw step and its
 * converted value together and then refreshes the effects. Mute and fade requests only set fade
 * rates, which engineVoiceOutput carries out sample by sample.
 */
#include "engine/Engine.h"
#include "engine/Delay.h"
#include "engine/Effects.h"
#include "engine/MasterChain.h"
#include "engine/Voices.h"

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace
{
// The position here is the voice number used throughout, and also the voice's bit in the mute
// mask.
const char* const voiceIds[engineVoiceCount] = { "bd", "sd", "lt", "mt", "ht", "lc", "mc", "hc",
                                                  "rs", "cl", "ma", "cp", "cb", "ch", "oh", "cy" };

constexpr float defaultTempo = 120.0f;
constexpr float minimumTempo = 20.0f; // a "dly_bpm" of this or less is ignored

// A value text, rounded half up and clamped to lo..hi. The clamp happens in double before
// the conversion to int, so a number however far outside the range (or infinite) lands on
// the nearest end; a text that is not a number, NaN included, reads as 0.
int32_t indexFromText (const char* text, int32_t lo, int32_t hi)
{
    double v = std::atof (text);
    if (std::isnan (v))
        v = 0.0;
    v += 0.5;
    if (v < (double) lo)
        v = (double) lo;
    if (v > (double) hi)
        v = (double) hi;
    // Truncation rounds down here because both callers pass 0 as lo, so v is not negative: "63.5"
    // gives 64 and "63.4" gives 63.
    return (int32_t) v;
}

bool isDefaultRequest (const char* text)
{
    return std::strcmp (text, "default") == 0;
}

float fadeOutRate (const EngineState& s)
{
    // At 44.1 kHz the step is about -0.0113, so a voice at full level is silent on the 89th
    // sample.
    return -1.0f / (0.002f * s.sampleRate); // linear to silence in 2 ms
}

void startFade (EngineState& s, int32_t voice)
{
    VoiceOutputStage& out = s.voiceOut[voice];
    // A fade already running keeps its rate, and a voice at level 0 has nothing to fade, so
    // repeated calls change nothing.
    if (out.fadeLevel > 0.0f && out.fadeRate == 0.0f)
        out.fadeRate = fadeOutRate (s);
}
} // namespace

void engineInit (EngineState& s, float sampleRate)
{
    // Must come first: engineUpdateEffects and effectsInit read the rate from the record.
    s.sampleRate = sampleRate;

    for (int32_t i = 0; i < engineParamCount; ++i)
    {
        s.raw[i] = engineParamTable[i].defaultRaw;
        s.value[i] = engineRawToValue (i, s.raw[i]);
    }
    for (int32_t i = 0; i < engineChoiceCount; ++i)
        s.choice[i] = engineChoiceTable[i].defaultIndex;

    // The order must match VoiceParamSlot, since the slot number picks the pattern: voice 1 with
    // slotDrive gives "sd_drive".
    static const char* const fields[voiceParamSlotCount] = { "%s_tune", "%s_decay", "%s_drive", "%s_level",
                                                             "%s_dist_type", "%s_rev", "%s_dly", "%s_pan" };
    for (int32_t v = 0; v < engineVoiceCount; ++v)
    {
        for (int32_t slot = 0; slot < voiceParamSlotCount; ++slot)
        {
            char name[64];
            std::snprintf (name, sizeof name, fields[slot], voiceIds[v]);
            s.voiceParamIndex[v][slot] = slot == slotDistType ? engineFindChoiceParameter (name) : engineFindParameter (name);
        }

        VoiceOutputStage& out = s.voiceOut[v];
        out.velocityGain = 1.0f;
        out.fadeLevel = 1.0f;
        out.fadeRate = 0.0f;
        out.driveAmount = -1.0f; // the first render computes the drive compensation
    }

    // These names must be spelled as in the tables. A miss would store -1, and engineUpdateEffects
    // uses its indices as array positions without a check.
    s.bdAttackIndex = engineFindParameter ("bd_attack");
    s.bdToneIndex = engineFindParameter ("bd_tone");
    s.sdSnappyIndex = engineFindParameter ("sd_snappy");
    s.maAttackIndex = engineFindParameter ("ma_attack");
    s.masterDistIndex = engineFindChoiceParameter ("master_dist");
    s.hhChokeIndex = engineFindChoiceParameter ("hh_choke");
    s.noteMapIndex = engineFindChoiceParameter ("note_map");
    s.masterDriveIndex = engineFindParameter ("master_drive");
    s.volumeIndex = engineFindParameter ("volume");
    s.velDepthIndex = engineFindParameter ("vel_depth");
    s.compIndex = engineFindParameter ("comp");
    s.dlyPpIndex = engineFindChoiceParameter ("dly_pp");
    s.revDecayIndex = engineFindParameter ("rev_decay");
    s.revToneIndex = engineFindParameter ("rev_tone");
    s.revHpfIndex = engineFindParameter ("rev_hpf");
    s.revLevelIndex = engineFindParameter ("rev_level");
    s.dlyFdbkIndex = engineFindParameter ("dly_fdbk");
    s.dlyToneIndex = engineFindParameter ("dly_tone");
    s.dlyHpfIndex = engineFindParameter ("dly_hpf");
    s.dlyLevelIndex = engineFindParameter ("dly_level");
    s.dlyTimeIndex = engineFindChoiceParameter ("dly_time");

    voicesInit (s);

    s.delayL.tempo = defaultTempo;
    s.tempoCached = defaultTempo;
    // No real setting equals -1, so the first engineUpdateEffects computes both high-passes and
    // the delay time even though the tempo already matches its cache.
    s.revHpfCached = -1.0f;
    s.dlyHpfCached = -1.0f;
    s.dlyTimeCached = -1;
    // effectsInit needs this first: it takes the high-pass frequencies and the delay time from
    // what is set here.
    engineUpdateEffects (s);
    effectsInit (s);

    masterChainInit (s);
}

void engineReset (EngineState& s)
{
    const float sampleRate = s.sampleRate;
    const float tempo = s.delayL.tempo;
    const int32_t muteMask = s.muteMask;
    int32_t raw[engineParamCount];
    int32_t choice[engineChoiceCount];
    std::memcpy (raw, s.raw, sizeof raw);
    std::memcpy (choice, s.choice, sizeof choice);

    // engineInit relies on a zeroed record for the fields it does not name. This also clears the
    // echo and reverb memory, so whatever must survive has been copied out above.
    std::memset (&s, 0, sizeof s);
    engineInit (s, sampleRate);

    for (int32_t i = 0; i < engineParamCount; ++i)
    {
        s.raw[i] = raw[i];
        s.value[i] = engineRawToValue (i, raw[i]);
    }
    std::memcpy (s.choice, choice, sizeof choice);
    s.delayL.tempo = tempo;

    // engineInit derived the filters and the delay time from the defaults, so both are derived
    // again from the restored settings before the delay length is set.
    engineUpdateEffects (s);
    s.delayL.smoothedDelay = delayTargetSamples (s.delayL, s.sampleRate); // no glide after a reset

    s.muteMask = muteMask;
}

int32_t engineSetParameter (EngineState& s, const char* name, const char* text)
{
    if (name == nullptr || text == nullptr)
        return 0;

    // The tempo is in neither table. The text "default" reads as 0 and so leaves the tempo as it
    // is.
    if (std::strcmp (name, "dly_bpm") == 0)
    {
        const float tempo = (float) std::atof (text);
        if (tempo > minimumTempo)
        {
            s.delayL.tempo = tempo;
            engineUpdateEffects (s);
        }
        return 1;
    }

    const bool toDefault = isDefaultRequest (text);

    const int32_t index = engineFindParameter (name);
    if (index >= 0)
    {
        // Both paths give a step in 0..engineRawMax, which engineRawToValue does not check itself.
        const int32_t raw = toDefault ? engineParamTable[index].defaultRaw : indexFromText (text, 0, engineRawMax);
        s.raw[index] = raw;
        s.value[index] = engineRawToValue (index, raw);
    }
    else
    {
        const int32_t choice = engineFindChoiceParameter (name);
        if (choice < 0)
            return 0;
        const EngineChoiceInfo& info = engineChoiceTable[choice];
        s.choice[choice] = toDefault ? info.defaultIndex : indexFromText (text, 0, info.optionCount - 1);
    }

    // Runs whichever parameter changed; the cached frequencies, time option and tempo keep it from
    // recomputing what is still valid.
    engineUpdateEffects (s);
    return 1;
}

void engineSetMuteMask (EngineState& s, int32_t mask)
{
    // Keeps one bit per voice. A mask of 5 mutes voices 0 and 2, bd and lt.
    s.muteMask = mask & 0xFFFF;
    for (int32_t v = 0; v < engineVoiceCount; ++v)
    {
        if ((s.muteMask >> v) & 1)
            startFade (s, v);
        else if (s.voiceOut[v].fadeRate < 0.0f && ! voiceChokeFading (s, v))
            s.voiceOut[v].fadeRate = 0.0f; // holds the level a fade has reached; a choke runs on
    }
}

void engineFadeOutVoice (EngineState& s, int32_t voice)
{
    // The cast turns a negative number into a very large one, so a single comparison rejects both
    // ends.
    if ((uint32_t) voice >= (uint32_t) engineVoiceCount)
        return;
    startFade (s, voice);
}
