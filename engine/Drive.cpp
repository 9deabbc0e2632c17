/*
 * Shapes samples with one of seven distortion curves and keeps each voice's drive settings ready
 * for rendering. engineUpdateDriveCaches stores drive, curve and a compensation factor in the
 * voice's output stage, and voiceOutputStep passes them to applyDrive. The factor must come from
 * driveCompensation for the same drive and curve, because the curves apply it differently.
 */
#include "engine/Drive.h"

#include "engine/EngineState.h"

#include <cmath>

// Applied before the drive, so a changed gain also changes how hard that voice distorts.
const float voiceOutputGains[16] = { 0.3724f, 0.2455f, 0.5164f, 0.5276f, 0.4922f, 0.4713f, 0.4901f, 0.4831f,
                                     0.332f,  3.2696f, 0.7718f, 3.1412f, 0.1531f, 0.0026f, 0.0179f, 4.7153f };

namespace
{
float clampUnit (float x)
{
    return x < -1.0f ? -1.0f : (x > 1.0f ? 1.0f : x);
}

// Curves whose full effect fades in over the first 0.8 of drive.
bool blendsIn (int32_t curve)
{
    return curve == curveSat || curve == curveBfz || curve == curvePdist || curve == curveCrush;
}

constexpr float blendDrive = 0.8f;

float crush (float x, float drive, CrushState* state)
{
    const float e = 1.0f + drive;
    const float steps = 9.0f / e + 1.5f;
    const float q = std::floor (steps * x + 0.5f) / steps;
    // Without a state the sample is only quantised, not held.
    if (state == nullptr)
        return q;

    const float hold = e < 1.0f ? 1.0f : 1.0f + 1.7f * drive;
    state->counter += 1.0f;
    if (state->counter >= hold)
    {
        state->held = q;
        // Keeping the remainder makes fractional holds average out: at drive 1, hold is 2.7 and
        // the gaps run 3, 3, 3, 2 samples.
        state->counter -= hold;
    }
    return state->held;
}
} // namespace

float driveCompensation (float drive, int32_t curve)
{
    const float e = 1.0f + drive;
    switch (curve)
    {
        case curveClip:  return std::pow (e, 0.6f);
        case curveSat:   return std::pow (e, 0.42f);
        case curveBfz:   return std::pow (e, 0.65f);
        case curvePdist: return std::pow (e, 0.45f);
        case curveFold:  return std::pow (e, 0.5f);
        case curveCrush: return 1.0f;
        // Makes an input of 0.5 come out as 0.5 at any drive; the diode curve multiplies by this,
        // while clip, for one, divides.
        default:         return 0.5f / std::tanh (0.5f * drive);
    }
}

float distortionCurve (float x, float drive, int32_t curve, CrushState* crushState, float k)
{
    const float e = 1.0f + drive;
    switch (curve)
    {
        case curveClip:
            return clampUnit (e * x) / k;

        case curveSat:
        {
            const float h = 0.08f * e * x * x + e * x;
            return (0.8775f * h / (1.0f + std::fabs (h)) + 0.35f * x) / k;
        }

        case curveBfz:
        {
            // The bias of 0.22 is removed again at zero input.
            const float h = 2.5f * e * x + 0.22f;
            // The shaped share reaches 1 at drive 1; at drive 0.5 it is 0.65 / 1.15, about 0.57.
            float m = (e - 0.85f) / 1.15f;
            m = m < 0.0f ? 0.0f : (m > 1.0f ? 1.0f : m);
            return ((h / (1.0f + std::fabs (h)) - 0.18032786f) * 1.05f * m + (1.0f - m) * x) / k;
        }

        case curvePdist:
        {
            const float h = clampUnit (e * x + 0.12f);
            // 0.119424 is 0.12 - 0.12^3 / 3, so zero input gives zero.
            return (h - h * h * h / 3.0f - 0.119424f) * 1.0141988f / k;
        }

        case curveFold:
        {
            float g = e * x;
            // One reflection can overshoot the other limit, hence the repeats: 6 becomes -4, then
            // 2, and the next pass gives 0.
            for (int pass = 0; pass < 3; ++pass)
            {
                if (g > 1.0f)
                    g = 2.0f - g;
                if (g < -1.0f)
                    g = -2.0f - g;
            }
            return g / k;
        }

        case curveCrush:
            return crush (x, drive, crushState);

        default:
            if (drive < minimumDrive)
                return x;
            return std::tanh (x * drive) * k;
    }
}

float applyDrive (float x, float drive, int32_t curve, CrushState* crushState, float k)
{
    if (drive < minimumDrive)
        return x;
    const float y = distortionCurve (x, drive, curve, crushState, k);
    // Drive 0.4 gives an even mix of dry and shaped signal.
    if (blendsIn (curve) && drive < blendDrive)
        return x + (y - x) * (drive / blendDrive);
    return y;
}

void engineUpdateDriveCaches (EngineState& s)
{
    for (int32_t v = 0; v < engineVoiceCount; ++v)
    {
        VoiceOutputStage& out = s.voiceOut[v];
        const float d = s.value[s.voiceParamIndex[v][slotDrive]];
        const int32_t t = s.choice[s.voiceParamIndex[v][slotDistType]];
        if (d != out.driveAmount || t != out.distType) // also true when either is NaN
        {
            out.distType = t;
            out.driveAmount = d;
            out.driveComp = d < minimumDrive ? 1.0f : driveCompensation (d, t);
        }
    }
}

float engineVoiceOutput (EngineState& s, int32_t voice, float x)
{
    // Level is read live, but a new drive or curve is heard only after engineUpdateDriveCaches.
    return voiceOutputStep (s.voiceOut[voice], voiceOutputGains[voice], s.value[s.voiceParamIndex[voice][slotLevel]], x);
}
