#include "engine/Engine.h"

#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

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

// Whole-engine figures. items_per_second is engine samples per CPU second; "realtime" is
// rendered seconds per CPU second.

const char* const voiceIds[engineVoiceCount] = { "bd", "sd", "lt", "mt", "ht", "lc", "mc", "hc",
                                                 "rs", "cl", "ma", "cp", "cb", "ch", "oh", "cy" };

void setVoiceParameter (EngineState& s, const char* id, const char* field, const char* text)
{
    char name[32];
    std::snprintf (name, sizeof name, "%s_%s", id, field);
    engineSetParameter (s, name, text);
}

// Every voice sent to the reverb and the delay, ping-pong, compressor and master drive on.
void setKitEffects (EngineState& s)
{
    for (const char* id : voiceIds)
    {
        setVoiceParameter (s, id, "rev", "40");
        setVoiceParameter (s, id, "dly", "30");
    }
    engineSetParameter (s, "dly_pp", "1");
    engineSetParameter (s, "comp", "64");
    engineSetParameter (s, "master_dist", "3");
    engineSetParameter (s, "master_drive", "25");
}

void triggerKit (EngineState& s)
{
    for (int32_t v = 0; v < engineVoiceCount; ++v)
        engineTrigger (s, v, 100, 1.0f);
}

// Lets every tail die out before an idle measurement.
void settle (EngineState& s)
{
    std::vector<float> left (4096), right (4096);
    for (int i = 0; i < 30 * (int) engineSampleRate / 4096; ++i)
        engineRender (s, left.data(), right.data(), 4096);
}

// Note lengths at 120 BPM, in samples.
constexpr double sixteenthNote = engineSampleRate * 60.0 / 120.0 / 4.0;
constexpr double thirtySecondNote = sixteenthNote / 2.0;

// Renders in calls of range(0) samples. With a hit interval, the whole kit is hit again at
// the first call boundary after each interval falls due.
void renderCalls (benchmark::State& state, EngineState& s, double hitInterval = 0.0)
{
    const auto block = (int32_t) state.range (0);
    std::vector<float> left ((size_t) block), right ((size_t) block);
    double nextHit = 0.0;
    double rendered = 0.0;
    for (auto _ : state)
    {
        if (hitInterval > 0.0 && rendered >= nextHit)
        {
            triggerKit (s);
            nextHit += hitInterval;
        }
        engineRender (s, left.data(), right.data(), block);
        benchmark::DoNotOptimize (left.data());
        benchmark::DoNotOptimize (right.data());
        benchmark::ClobberMemory();
        rendered += block;
    }
    const double samples = (double) state.iterations() * block;
    state.SetItemsProcessed ((int64_t) samples);
    state.counters["realtime"] = benchmark::Counter (samples / engineSampleRate, benchmark::Counter::kIsRate);
}

void fullKit (benchmark::State& state)
{
    Engine e;
    setKitEffects (*e.s);
    renderCalls (state, *e.s, sixteenthNote);
}
BENCHMARK (fullKit)->Arg (64)->Arg (512);

void idleDefault (benchmark::State& state)
{
    Engine e;
    settle (*e.s);
    renderCalls (state, *e.s);
}
BENCHMARK (idleDefault)->Arg (64)->Arg (512);

void idleWithEffects (benchmark::State& state)
{
    Engine e;
    setKitEffects (*e.s);
    triggerKit (*e.s);
    settle (*e.s);
    renderCalls (state, *e.s);
}
BENCHMARK (idleWithEffects)->Arg (64)->Arg (512);

// All sixteen voices at once, each at its longest decay, with the full kit's effects. The
// shortest of them (the claves) dies within a sixteenth even so, hence hits on every
// thirty-second; the hats do not choke each other.
void worstCase (benchmark::State& state)
{
    Engine e;
    setKitEffects (*e.s);
    for (const char* id : voiceIds)
        setVoiceParameter (*e.s, id, "decay", "127");
    engineSetParameter (*e.s, "hh_choke", "0");
    renderCalls (state, *e.s, thirtySecondNote);
}
BENCHMARK (worstCase)->Arg (64)->Arg (512);
} // namespace

int main (int argc, char** argv)
{
    // The record a processor allocates, and every render call walks.
    benchmark::AddCustomContext ("EngineState bytes", std::to_string (sizeof (EngineState)));
    benchmark::Initialize (&argc, argv);
    if (benchmark::ReportUnrecognizedArguments (argc, argv))
        return 1;
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
