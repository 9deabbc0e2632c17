/*
 * Routes calls by voice number to the matching voice model, so that callers need not know the
 * separate record types. voicesInit prepares the records once; after that the query and render
 * functions pick a record from the same shared state. Unknown numbers count as inactive and render
 * as 0.
 */
#include "engine/Voices.h"

#include "engine/EngineState.h"

void voicesInit (EngineState& s)
{
    const double sr = (double) s.sampleRate;
    bassDrumInit (s.bassDrum, sr);
    snareInit (s.snare, sr);
    clapInit (s.clap, sr);
    // The index selects the base note, the noise seeds and whether the voice is a conga.
    for (int32_t i = 0; i < tomVoiceCount; ++i)
        tomInit (s.toms[i], sr, i);
    metalInit (s.metalBank, sr);
    // The cymbal, the hats and the cowbell receive the address of the bank inside this state, so
    // they all share one bank.
    cymbalInit (s.cymbal, sr, &s.metalBank);
    hatInit (s.closedHat, sr, &s.metalBank, 0);
    hatInit (s.openHat, sr, &s.metalBank, 1);
    cowbellInit (s.cowbell, sr, &s.metalBank);
    clavesInit (s.claves, sr);
    maracasInit (s.maracas, sr);
    rimShotSetUp (s.rimShot, sr);
}

bool voiceIsActive (const EngineState& s, int32_t voice)
{
    switch (voice)
    {
        case bassDrumVoice:  return s.bassDrum.active;
        case snareVoice:     return s.snare.active;
        case rimShotVoice:   return s.rimShot.active;
        case clavesVoice:    return s.claves.active;
        case maracasVoice:   return s.maracas.active;
        case clapVoice:      return s.clap.active;
        case cowbellVoice:   return s.cowbell.active;
        case closedHatVoice: return s.closedHat.active;
        case openHatVoice:   return s.openHat.active;
        case cymbalVoice:    return s.cymbal.active;
        default:
            // The six toms and congas take numbers 2 to 7 but only the first has a name, so a
            // range check replaces the cases. Number 4 reads s.toms[2].
            if (voice >= firstTomVoice && voice < firstTomVoice + tomVoiceCount)
                return s.toms[voice - firstTomVoice].active;
            return false;
    }
}

float voiceRenderSample (EngineState& s, int32_t voice, double metalSample)
{
    switch (voice)
    {
        case bassDrumVoice:  return bassDrumRender (s.bassDrum);
        case snareVoice:     return snareRender (s.snare);
        case rimShotVoice:   return rimShotRender (s.rimShot);
        case clavesVoice:    return clavesRender (s.claves);
        case maracasVoice:   return maracasRender (s.maracas);
        case clapVoice:      return clapRender (s.clap);
        // The record's bank pointer would dangle in a byte copy of the state; the bank is
        // reached through the state instead.
        case cowbellVoice:   return cowbellRender (s.cowbell, s.metalBank);
        // The shared bank's sample comes in as an argument, so rendering several metal voices does
        // not advance the bank more than once.
        case closedHatVoice: return hatRender (s.closedHat, metalSample);
        case openHatVoice:   return hatRender (s.openHat, metalSample);
        case cymbalVoice:    return cymbalRender (s.cymbal, metalSample);
        default:
            if (voice >= firstTomVoice && voice < firstTomVoice + tomVoiceCount)
                return tomRender (s.toms[voice - firstTomVoice]);
            return 0.0f;
    }
}

// A hat's flag is raised when the other hat's trigger chokes it, and cleared when the hat itself
// is triggered.
bool voiceChokeFading (const EngineState& s, int32_t voice)
{
    if (voice == closedHatVoice)
        return s.closedHat.chokeFading;
    if (voice == openHatVoice)
        return s.openHat.chokeFading;
    return false;
}
