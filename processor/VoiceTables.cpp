/*
 * Holds the voice names in voice order and translates between voices and MIDI notes. The plain map
 * is a straight run from 36 to 51. The General MIDI map sends one note per voice but accepts
 * several for some, so a sent note comes back to its voice, while a received note may be answered
 * with a different one.
 */
#include "processor/VoiceTables.h"

const char* const voiceIds[numVoices] = { "bd", "sd", "lt", "mt", "ht", "lc", "mc", "hc",
                                          "rs", "cl", "ma", "cp", "cb", "ch", "oh", "cy" };

const char* const voiceNames[numVoices] = { "Bass Drum", "Snare Drum", "Low Tom",  "Mid Tom",
                                            "Hi Tom",    "Low Conga",  "Mid Conga", "Hi Conga",
                                            "Rim Shot",  "Claves",     "Maracas",  "Hand Clap",
                                            "Cowbell",   "Closed Hat", "Open Hat", "Cymbal" };

const char* const auxBusNames[numVoices] = { "BD", "SD", "LT", "MT", "HT", "LC", "MC", "HC",
                                             "RS", "CL", "MA", "CP", "CB", "CH", "OH", "CY" };

// Claves send 40 rather than General MIDI's 75, which they still receive.
const int gmNoteTable[numVoices] = { 36, 38, 41, 43, 45, 47, 48, 50, 37, 40, 54, 39, 56, 42, 46, 49 };

namespace
{
constexpr int rackFirstNote = 36;

// Received General MIDI notes from 35 upwards; -1 where no voice answers.
constexpr int gmFirstNote = 35;
// Indexed by note minus 35: note 42 is entry 7, voice 13. Each note in gmNoteTable must lead back
// to its own voice here, so change both together.
constexpr int gmReceiveMap[] = {
    0,  0,  8,  1,  11, 9,  2,  13, 3,  13, // 35..44
    4,  14, 5,  6,  15, 7,  15, -1, -1, 10, // 45..54
    -1, 12, 15, -1, 15, -1, -1, 6,  7,  5,  // 55..64
    -1, -1, -1, -1, -1, 10, -1, -1, -1, -1, // 65..74
    9,                                      // 75
};
constexpr int gmReceiveCount = (int) (sizeof gmReceiveMap / sizeof gmReceiveMap[0]);
} // namespace

int voiceToNote (int voice, bool gm)
{
    if (voice < 0 || voice >= numVoices)
        return -1;
    return gm ? gmNoteTable[voice] : rackFirstNote + voice;
}

int noteToVoice (int note, bool gm)
{
    if (! gm)
        return (note >= rackFirstNote && note < rackFirstNote + numVoices) ? note - rackFirstNote : -1;
    // Note 75 gives index 40, the last entry; 34 gives -1 and 76 gives 41, both outside the map.
    const int i = note - gmFirstNote;
    return (i >= 0 && i < gmReceiveCount) ? gmReceiveMap[i] : -1;
}
