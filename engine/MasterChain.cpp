#include "engine/MasterChain.h"

#include "engine/EngineState.h"

#include <cmath>

void masterChainInit (EngineState& s)
{
    s.masterDriveCached = -1.0f; // the first render with a master drive computes its compensation
    s.compEnvDecay = std::exp (-1.0f / (0.035f * s.sampleRate));
    s.compGainAttack = std::exp (-1.0f / (0.003f * s.sampleRate));
    s.compGainRelease = std::exp (-1.0f / (0.12f * s.sampleRate));
    s.compGainDb = 0.0f;
    s.compEnvelope = 0.0f;
}
