#pragma once

// The processor's voice tables, in voice order (voice index 0..15).

constexpr int numVoices = 16;

extern const char* const voiceIds[numVoices];
extern const char* const voiceNames[numVoices];
extern const char* const auxBusNames[numVoices];
extern const int gmNoteTable[numVoices];

// The note a voice sends: its General MIDI note, or 36 + voice; -1 outside 0..15.
int voiceToNote (int voice, bool gm);

// The voice a received note plays, or -1. General MIDI also maps some further notes.
int noteToVoice (int note, bool gm);
