#pragma once

struct EngineState;

// Sets up the reverbs and delay lines; part of engineInit, after engineUpdateEffects.
void effectsInit (EngineState& s);
