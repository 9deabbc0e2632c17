/*
 * Checks that voiceToNote and noteToVoice undo each other for the voices of both maps, the bool
 * argument choosing the General MIDI one, and that input outside a map gives -1.
 */
#include "processor/VoiceTables.h"

#include <gtest/gtest.h>

TEST (VoiceTables, NotesRoundTripInBothMaps)
{
    for (int v = 0; v < numVoices; ++v)
    {
        EXPECT_EQ (v, noteToVoice (voiceToNote (v, false), false)) << v;
        EXPECT_EQ (v, noteToVoice (voiceToNote (v, true), true)) << v;
        EXPECT_EQ (36 + v, voiceToNote (v, false));
    }
    // The maps disagree on purpose: note 40 is voice 9 here, but voice 4 in the rack map, where 36
    // + 4 = 40.
    EXPECT_EQ (40, voiceToNote (9, true));
    EXPECT_EQ (9, noteToVoice (40, true));
    for (int v : { -1, 16, 100 })
    {
        EXPECT_EQ (-1, voiceToNote (v, false));
        EXPECT_EQ (-1, voiceToNote (v, true));
    }
}

TEST (VoiceTables, GeneralMidiReceivesFurtherNotes)
{
    struct Case
    {
        int note, voice;
    };
    // Several notes may share a voice, as 51, 57 and 59 do, so going from note to voice and back
    // need not return the same note.
    const Case cases[] = { { 35, 0 },  { 44, 13 }, { 51, 15 }, { 57, 15 }, { 59, 15 }, { 62, 6 }, { 63, 7 },
                           { 64, 5 },  { 70, 10 }, { 75, 9 },  { 34, -1 }, { 52, -1 }, { 53, -1 }, { 55, -1 },
                           { 58, -1 }, { 60, -1 }, { 61, -1 }, { 65, -1 }, { 74, -1 }, { 76, -1 }, { 0, -1 }, { 127, -1 } };
    for (const auto& c : cases)
        EXPECT_EQ (c.voice, noteToVoice (c.note, true)) << c.note;

    // The rack map answers only its sixteen notes.
    for (int note : { 35, 52, 0, 127, -5 })
        EXPECT_EQ (-1, noteToVoice (note, false)) << note;
}
