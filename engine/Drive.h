#pragma once

#include <cstdint>

// Sample-and-hold state of the Crush curve: held value first, counter second.
struct CrushState
{
    float held;
    float counter;
};

// Per-voice output stage: mute or choke fade, calibration gain, drive, level, velocity gain.
struct VoiceOutputStage
{
    float velocityGain;
    float fadeLevel;   // 0..1
    float fadeRate;    // added to fadeLevel per processed sample; 0 = no fade
    CrushState crush;
    float driveAmount; // drive value driveComp was computed for; -1 forces a recompute
    float driveComp;
    int32_t distType;  // curve driveComp was computed for
};

// Distortion curves: "Diode", "Clip", "SAT", "BFZ", "PDIST", "Fold", "Crush".
enum DistortionCurve : int32_t
{
    curveDiode = 0,
    curveClip,
    curveSat,
    curveBfz,
    curvePdist,
    curveFold,
    curveCrush
};

// Below this a drive is no drive at all (curve 0's compensation would divide by zero).
constexpr float minimumDrive = 0.001f;

extern const float voiceOutputGains[16];

float driveCompensation (float drive, int32_t curve);
float distortionCurve (float x, float drive, int32_t curve, CrushState* crush, float compensation);
float applyDrive (float x, float drive, int32_t curve, CrushState* crush, float compensation);

struct EngineState;

// Recomputes each voice's drive compensation when its drive or curve changed.
void engineUpdateDriveCaches (EngineState& s);

float engineVoiceOutput (EngineState& s, int32_t voice, float sample);

// engineVoiceOutput with the voice's calibration gain and level value given, so that the
// render loop reads them once per call.
inline float voiceOutputStep (VoiceOutputStage& out, float calibration, float level, float x)
{
    if (out.fadeRate < 0.0f)
    {
        out.fadeLevel += out.fadeRate;
        if (out.fadeLevel <= 0.0f)
        {
            out.fadeLevel = 0.0f;
            out.fadeRate = 0.0f;
        }
    }
    if (out.fadeLevel <= 0.0f)
        return 0.0f;

    x *= calibration;
    if (out.driveAmount >= minimumDrive)
        x = applyDrive (x, out.driveAmount, out.distType, &out.crush, out.driveComp);
    return x * level * out.velocityGain * out.fadeLevel;
}
