#include "engine/Engine.h"

#include <benchmark/benchmark.h>

#include <cstdlib>

namespace
{
struct Engine
{
    Engine() : s (static_cast<EngineState*> (std::calloc (1, sizeof (EngineState)))) { engineInit (*s, engineSampleRate); }
    ~Engine() { std::free (s); }
    EngineState* s;
};

void voiceOutputStage (benchmark::State& state)
{
    Engine e;
    engineSetParameter (*e.s, "bd_drive", "40");
    engineSetParameter (*e.s, "bd_dist_type", std::to_string (state.range (0)).c_str());
    engineUpdateDriveCaches (*e.s);
    float x = 0.0f;
    for (auto _ : state)
    {
        x = engineVoiceOutput (*e.s, 0, x * 0.5f + 0.3f);
        benchmark::DoNotOptimize (x);
    }
    state.SetItemsProcessed (state.iterations());
}
BENCHMARK (voiceOutputStage)->DenseRange (0, 6);

void metalBankStep (benchmark::State& state)
{
    Engine e;
    for (auto _ : state)
        benchmark::DoNotOptimize (metalRender (e.s->metalBank));
    state.SetItemsProcessed (state.iterations());
}
BENCHMARK (metalBankStep);
} // namespace

BENCHMARK_MAIN();
