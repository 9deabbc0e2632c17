/*
 * Checks the distortion curves on single samples, then the output stage that applies them to a
 * voice. The curve tests call applyDrive or distortionCurve with a compensation factor worked out
 * beforehand. The output tests set parameters on an engine, call engineUpdateDriveCaches, and only
 * then call engineVoiceOutput, which works from the cached drive, curve and compensation.
 */
#include "tests/engine/EngineFixture.h"

#include <gtest/gtest.h>

#include <cmath>

namespace
{
// Below the minimum drive the compensation is 1, the value the engine's cache also holds for a
// voice without drive. With no crush state given, Crush quantises each sample and holds nothing.
float drive (float x, float d, int32_t curve, CrushState* crush = nullptr)
{
    return applyDrive (x, d, curve, crush, d < minimumDrive ? 1.0f : driveCompensation (d, curve));
}
} // namespace

TEST (Drive, CurvesMatchTheirReferencePoints)
{
    struct Case
    {
        const char* what;
        float x, d;
        int32_t curve;
        float expected, tolerance;
    };
    // At drive 1 the input is doubled, clipped at 1 and divided by 2 to the power 0.6, giving
    // about 0.66. The knee is therefore at an input of 0.5.
    const float clipCeiling = 1.0f / std::pow (2.0f, 0.6f);
    // The fold row reflects 3.5 at 1 to -1.5, then at -1 to -0.5; its small drive shifts that to
    // -0.4963. Crush at drive 1 has steps of one sixth: 0.3 * 6 rounds to 2. Curve numbers outside
    // the known range must fall back to the diode.
    const Case cases[] = {
        { "diode keeps 0.5", 0.5f, 0.001f, curveDiode, 0.5f, 1e-4f },
        { "diode keeps 0.5", 0.5f, 1.0f, curveDiode, 0.5f, 1e-6f },
        { "diode keeps 0.5", 0.5f, 10.0f, curveDiode, 0.5f, 1e-6f },
        { "diode at full drive", 1.0f, 10.0f, curveDiode, 0.5000454f, 1e-6f },
        { "clip at its knee", 0.5f, 1.0f, curveClip, clipCeiling, 1e-6f },
        { "clip above its knee", 3.0f, 1.0f, curveClip, clipCeiling, 1e-6f },
        { "clip below zero", -0.7f, 1.0f, curveClip, -clipCeiling, 1e-6f },
        { "fold folds twice", 3.5f, 0.001f, curveFold, -0.4963f, 1e-4f },
        { "unknown curve is diode", 1.0f, 10.0f, 9, 0.5000454f, 1e-6f },
        { "negative curve is diode", 1.0f, 10.0f, -1, 0.5000454f, 1e-6f },
        { "bfz has no offset", 0.0f, 2.0f, curveBfz, 0.0f, 1e-6f },
        { "pdist has no offset", 0.0f, 2.0f, curvePdist, 0.0f, 1e-6f },
        { "sat has no offset", 0.0f, 2.0f, curveSat, 0.0f, 0.0f },
        { "crush quantises", 0.3f, 1.0f, curveCrush, 2.0f / 6.0f, 1e-6f },
    };
    for (const auto& c : cases)
        EXPECT_NEAR (c.expected, drive (c.x, c.d, c.curve), c.tolerance) << c.what;
}

TEST (Drive, BelowMinimumDriveEveryCurveIsTransparent)
{
    // The inputs reach past 1 in both directions to show that nothing is clipped, and the match
    // must be exact.
    for (int32_t curve = 0; curve <= 6; ++curve)
        for (float x : { -2.0f, -0.3f, 0.0f, 0.7f, 5.0f })
            EXPECT_EQ (x, drive (x, 0.0005f, curve)) << curve;
}

TEST (Drive, SoftCurvesBlendInOverTheFirstPointEight)
{
    for (int32_t curve : { curveSat, curveBfz, curvePdist, curveCrush })
    {
        const float k = driveCompensation (0.4f, curve);
        for (float x : { -0.9f, -0.2f, 0.35f, 0.8f })
        {
            const float full = distortionCurve (x, 0.4f, curve, nullptr, k);
            // Drive 0.4 is half of 0.8, so the result is half dry input and half curve.
            EXPECT_NEAR ((x + full) * 0.5f, applyDrive (x, 0.4f, curve, nullptr, k), 1e-6f) << curve << " " << x;
        }
    }
    // The others apply in full at once.
    for (int32_t curve : { curveDiode, curveClip, curveFold })
    {
        const float k = driveCompensation (0.4f, curve);
        EXPECT_EQ (distortionCurve (0.8f, 0.4f, curve, nullptr, k), applyDrive (0.8f, 0.4f, curve, nullptr, k)) << curve;
    }
}

TEST (Drive, CrushHoldsEachValueForItsHoldLength)
{
    // At drive 1 the hold length is 2.7 samples: new values on samples 3, 6, 9, 11, 14 ...
    CrushState crush { 0.0f, 0.0f };
    const float k = driveCompensation (1.0f, curveCrush);
    // Slots left at zero would fail the final comparison, so a missing update is noticed.
    int updates[5] = {};
    int count = 0;
    float previous = 0.0f;
    for (int n = 1; n <= 14 && count < 5; ++n)
    {
        const float x = 0.05f + 0.17f * n; // each sample quantises to a new step
        const float y = applyDrive (x, 1.0f, curveCrush, &crush, k);
        if (n <= 2)
        {
            // Until the first hold ends the output is the state's initial zero, although sample 1
            // would already quantise to 1 / 6.
            EXPECT_EQ (0.0f, y) << "sample " << n;
        }
        if (y != previous)
        {
            EXPECT_FLOAT_EQ (std::floor (6.0f * x + 0.5f) / 6.0f, y) << "sample " << n;
            updates[count++] = n;
        }
        previous = y;
    }
    // Multiples of 2.7 are 2.7, 5.4, 8.1, 10.8 and 13.5, each rounded up to a whole sample. The
    // fraction left after each hold must carry over; restarting from zero would give 3, 6, 9, 12,
    // 15.
    const int expected[5] = { 3, 6, 9, 11, 14 };
    for (int i = 0; i < 5; ++i)
        EXPECT_EQ (expected[i], updates[i]);
}

TEST (OutputStage, WithoutDriveItIsAPureGain)
{
    EngineHolder e;
    engineUpdateDriveCaches (*e);
    e->voiceOut[0].velocityGain = 0.8f;
    const float level = e->value[e->voiceParamIndex[0][slotLevel]];
    EXPECT_FLOAT_EQ (0.25f * 0.3724f * level * 0.8f, engineVoiceOutput (*e, 0, 0.25f));
    // An input of -3 must come through unclipped. The velocity gain of this voice is left alone,
    // so the product has no factor for it.
    EXPECT_FLOAT_EQ (-3.0f * 4.7153f * level, engineVoiceOutput (*e, 15, -3.0f));
}

TEST (OutputStage, DriveCacheFollowsDriveAndCurve)
{
    EngineHolder e;
    engineSetParameter (*e, "sd_drive", "127");
    engineSetParameter (*e, "sd_dist_type", "1");
    engineUpdateDriveCaches (*e);
    EXPECT_EQ (10.0f, e->voiceOut[1].driveAmount);
    EXPECT_EQ (curveClip, e->voiceOut[1].distType);
    // Drive 127 maps to 10, and Clip's compensation is 1 plus the drive, to the power 0.6: about
    // 4.2.
    EXPECT_FLOAT_EQ (std::pow (11.0f, 0.6f), e->voiceOut[1].driveComp);
    EXPECT_EQ (1.0f, e->voiceOut[0].driveComp); // no drive: compensation 1

    // A loud sample is clipped and compensated, then scaled by level and velocity gain.
    const float level = e->value[e->voiceParamIndex[1][slotLevel]];
    // An input of 40 is far past the knee, so the clip gives exactly 1 and hides any gain applied
    // ahead of it.
    EXPECT_FLOAT_EQ (1.0f / std::pow (11.0f, 0.6f) * level, engineVoiceOutput (*e, 1, 40.0f));
}
