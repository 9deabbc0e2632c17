#pragma once

struct EngineState;

// The compressor's time constants for the record's sample rate; part of engineInit.
void masterChainInit (EngineState& s);
