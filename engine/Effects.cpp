#include "engine/Effects.h"

#include "engine/Engine.h"

// The reverb and the delay copy their parameters and set up their lines here once they
// are built; until then both effects stay silent in their zero-filled records.
void engineUpdateEffects (EngineState&) {}

void effectsInit (EngineState&) {}
