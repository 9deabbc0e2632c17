/*
 * Sets up the voice records and the metal bank from the state's sample rate, and reports whether a
 * hi-hat's choke fade is running.
 */
#include "engine/Voices.h"

#include "engine/EngineState.h"

void voicesInit (EngineState& s)
{
    const double sr = (double) s.sampleRate;
    bassDrumInit (s.bassDrum, sr);
    snareInit (s.snare, sr);
    clapInit (s.clap, sr);
    for (int32_t i = 0; i < tomVoiceCount; ++i)
        tomInit (s.toms[i], sr, i);
    // The bank is set up before the cymbal, hats and cowbell, which are handed its address inside
    // this state.
    metalInit (s.metalBank, sr);
    cymbalInit (s.cymbal, sr, &s.metalBank);
    hatInit (s.closedHat, sr, &s.metalBank, 0);
    hatInit (s.openHat, sr, &s.metalBank, 1);
    cowbellInit (s.cowbell, sr, &s.metalBank);
    clavesInit (s.claves, sr);
    maracasInit (s.maracas, sr);
    rimShotSetUp (s.rimShot, sr);
}

bool voiceChokeFading (const EngineState& s, int32_t voice)
{
    if (voice == closedHatVoice)
        return s.closedHat.chokeFading;
    if (voice == openHatVoice)
        return s.openHat.chokeFading;
    return false;
}
