#pragma once

#include "engine/BassDrumVoice.h"
#include "engine/ClapVoice.h"
#include "engine/ClavesVoice.h"
#include "engine/CowbellVoice.h"
#include "engine/CymbalVoice.h"
#include "engine/DelayLine.h"
#include "engine/Drive.h"
#include "engine/EngineParameters.h"
#include "engine/HatVoice.h"
#include "engine/MaracasVoice.h"
#include "engine/MetalBank.h"
#include "engine/ReverbUnit.h"
#include "engine/RimShotVoice.h"
#include "engine/SnareVoice.h"
#include "engine/TomVoice.h"

#include <cstdint>

constexpr int engineVoiceCount = 16;

// Columns of voiceParamIndex.
enum VoiceParamSlot
{
    slotTune = 0,
    slotDecay,
    slotDrive,
    slotLevel,
    slotDistType, // index into the choice table
    slotReverbSend,
    slotDelaySend,
    slotPan,
    voiceParamSlotCount
};

// The engine's single flat record. Its owner allocates it zero-filled; engineInit leaves
// every field it does not name at zero.
struct EngineState
{
    float sampleRate;
    int32_t raw[engineParamCount];
    float value[engineParamCount];
    int32_t choice[engineChoiceCount];
    int32_t voiceParamIndex[engineVoiceCount][voiceParamSlotCount]; // -1 where there is none
    VoiceOutputStage voiceOut[engineVoiceCount];

    int32_t bdAttackIndex;
    int32_t bdToneIndex;
    int32_t sdSnappyIndex;
    int32_t maAttackIndex;
    int32_t masterDistIndex; // choice
    int32_t hhChokeIndex;    // choice
    int32_t noteMapIndex;    // choice; nothing in the engine reads it
    int32_t masterDriveIndex;
    int32_t volumeIndex;
    int32_t velDepthIndex;
    int32_t compIndex;

    CrushState masterCrushL;
    CrushState masterCrushR;
    float masterDriveCached;
    float masterDriveComp;
    int32_t masterDriveCurve;

    float compEnvDecay;
    float compGainAttack;
    float compGainRelease;

    ReverbUnit reverbL;
    DelayLine delayL; // also holds the delay tempo

    float compGainDb;
    float compEnvelope;

    ReverbUnit reverbR;
    DelayLine delayR; // second line, for ping-pong

    int32_t dlyPpIndex; // choice
    int32_t pingPongActive;

    int32_t revDecayIndex;
    int32_t revToneIndex;
    int32_t revHpfIndex;
    int32_t revLevelIndex;
    int32_t dlyFdbkIndex;
    int32_t dlyToneIndex;
    int32_t dlyHpfIndex;
    int32_t dlyLevelIndex;
    int32_t dlyTimeIndex; // choice

    float revHpfCached;
    float dlyHpfCached;
    int32_t dlyTimeCached;
    float tempoCached;

    int32_t muteMask; // bit v set = voice v muted

    BassDrumVoice bassDrum;
    SnareVoice snare;
    ClapVoice clap;
    TomVoice toms[tomVoiceCount]; // lt, mt, ht, lc, mc, hc
    MetalBank metalBank;
    CymbalVoice cymbal;
    HatVoice closedHat;
    HatVoice openHat;
    CowbellVoice cowbell;
    ClavesVoice claves;
    MaracasVoice maracas;
    RimShotVoice rimShot;
};
