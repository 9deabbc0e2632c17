#include "engine/MasterChain.h"

#include "engine/EngineState.h"

#include <algorithm>
#include <cmath>

namespace
{
constexpr float silentLevelDb = -120.0f; // for an envelope at or below 1e-9
constexpr float kneeWidthDb = 6.0f;

// In silence the envelope and the gain change decay toward 0 and would end in subnormal
// numbers, which are slow, without ever reaching it. Far below where either matters (an
// envelope under 1e-9 reads as -120 dB; the make-up is never that small) they become 0.
float settle (float x)
{
    return std::fabs (x) < 0x1p-100f ? 0.0f : x;
}
} // namespace

void masterChainInit (EngineState& s)
{
    s.masterDriveCached = -1.0f; // the first render with a master drive computes its compensation
    s.compEnvDecay = std::exp (-1.0f / (0.035f * s.sampleRate));
    s.compGainAttack = std::exp (-1.0f / (0.003f * s.sampleRate));
    s.compGainRelease = std::exp (-1.0f / (0.12f * s.sampleRate));
    s.compGainDb = 0.0f;
    s.compEnvelope = 0.0f;
}

void masterDriveUpdate (EngineState& s, int32_t curve, float drive)
{
    if (drive != s.masterDriveCached || curve != s.masterDriveCurve) // also true when either is NaN
    {
        s.masterDriveCurve = curve;
        s.masterDriveCached = drive;
        s.masterDriveComp = drive < minimumDrive ? 1.0f : driveCompensation (drive, curve);
    }
}

CompressorSettings compressorSettings (float q)
{
    // An amount of 0.5 gives ratio 3.5, threshold 1 dB, slope about 0.714 and make-up 2.75 dB.
    const float ratio = 2.0f + 3.0f * q;
    return { 10.0f - 18.0f * q, 1.0f - 1.0f / ratio, 2.2f * q + 6.6f * (q * q) };
}

void compressorProcess (EngineState& s, const CompressorSettings& c, float& left, float& right)
{
    const float peak = std::max (std::fabs (left), std::fabs (right));
    if (peak > s.compEnvelope)
        s.compEnvelope = peak;
    else
        s.compEnvelope = settle (s.compEnvelope * s.compEnvDecay);

    const float level = s.compEnvelope > 1e-9f ? 20.0f * std::log10 (s.compEnvelope) : silentLevelDb;
    const float over = level - c.thresholdDb;
    const float halfKnee = kneeWidthDb * 0.5f;
    float target = 0.0f;
    if (over >= halfKnee)
        target = -over * c.slope;
    else if (over > -halfKnee)
        target = -((over + halfKnee) * (over + halfKnee) / (kneeWidthDb * 2.0f)) * c.slope;

    const float a = s.compGainDb > target ? s.compGainAttack : s.compGainRelease;
    s.compGainDb = settle (target + (s.compGainDb - target) * a);

    // Silence stays silence whatever the gain.
    if (left == 0.0f && right == 0.0f)
        return;
    const float gain = std::pow (10.0f, (s.compGainDb + c.makeUpDb) / 20.0f);
    left *= gain;
    right *= gain;
}
