#include "engine/Voices.h"

#include "engine/EngineState.h"

void voicesInit (EngineState& s)
{
    // The voice models are set up here as they are built; until then every voice stays
    // idle in its zero-filled record.
    metalInit (s.metalBank, (double) s.sampleRate);
}

bool voiceIsActive (const EngineState&, int32_t)
{
    return false;
}

float voiceRenderSample (EngineState&, int32_t, double)
{
    return 0.0f;
}
