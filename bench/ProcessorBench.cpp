// The processor's audio callback beside the engine alone playing the same notes. The glue
// (parameters, MIDI, output set-up) and the rate conversion should add little to the engine.
// Run by hand: bench/vorn_processor_bench; the closing table gives processor / engine.

#include "engine/Engine.h"
#include "processor/KitValues.h"
#include "processor/VoiceTables.h"
#include "processor/VornProcessor.h"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <memory>
#include <string>
#include <vector>

namespace
{
// A sixteenth lasts 15 / 120 = 0.125 seconds at this tempo, which is 5512.5 samples at 44100 Hz
// and 6000 at 48000 Hz.
constexpr double tempo = 120.0;
constexpr double engineRate = 44100.0;
// Used for the MIDI notes and for the direct engine triggers, so both sides play the same
// loudness.
constexpr int velocity = 100;

// Takes the value in the parameter's own range, such as 40 for a send, and normalises it for the
// host call. The id must belong to an existing parameter, because the lookup result is
// dereferenced directly.
void setParameter (VornProcessor& p, const juce::String& id, float value)
{
    auto* parameter = findRangedParameter (p, id);
    parameter->setValueNotifyingHost (parameter->convertTo0to1 (value));
}

// All sixteen voices on every sixteenth note, every voice sent to the reverb and the delay,
// ping-pong, compressor and master drive on, as the engine benchmark's full kit.
std::unique_ptr<VornProcessor> busyProcessor (double rate, int block, bool aux)
{
    auto p = std::make_unique<VornProcessor>();
    for (int v = 0; v < numVoices; ++v)
    {
        setParameter (*p, juce::String (voiceIds[v]) + "_rev", 40.0f);
        setParameter (*p, juce::String (voiceIds[v]) + "_dly", 30.0f);
    }
    setParameter (*p, "dly_pp", 1.0f);
    setParameter (*p, "comp", 64.0f);
    setParameter (*p, "master_dist", 3.0f);
    setParameter (*p, "master_drive", 25.0f);

    if (aux)
    {
        juce::AudioProcessor::BusesLayout layout;
        // The bound is inclusive: one main bus comes first and then one bus per voice, so sixteen
        // voices give 17 stereo buses, or 34 channels.
        for (int b = 0; b <= numVoices; ++b)
            layout.outputBuses.add (juce::AudioChannelSet::stereo());
        p->setBusesLayout (layout);
        p->separateOutputs.store (true);
    }
    // The bus layout and the output switch are set before this call, so the processor prepares for
    // the channels it will render.
    p->prepareToPlay (rate, block);
    return p;
}

// Where the k-th sixteenth note falls, in samples at a rate.
int64_t sixteenthAt (int64_t k, double rate)
{
    // Each position is worked out from k instead of adding up a rounded step, so rounding never
    // accumulates. At 44100 Hz the results run 0, 5512, 11025, 16537.
    return (int64_t) std::floor ((double) k * rate * 15.0 / tempo);
}

// Reports seconds of audio rendered per CPU second. 1000 iterations of 64 samples at 48000 Hz make
// 1.333 seconds, which kIsRate then divides by the measured time. RatioReporter finds the counter
// by this exact name.
void setAudioSeconds (benchmark::State& state, int block, double rate)
{
    const double seconds = (double) state.iterations() * block / rate;
    state.counters["realtime"] = benchmark::Counter (seconds, benchmark::Counter::kIsRate);
}

void processorBlocks (benchmark::State& state, double rate, int block, bool aux)
{
    auto p = busyProcessor (rate, block, aux);
    // The channel count is read after busyProcessor has applied the layout, so the buffer covers
    // the separate outputs too.
    juce::AudioBuffer<float> buffer (p->getTotalNumOutputChannels(), block);
    juce::MidiBuffer midi;
    // Reserving space here keeps buffer growth out of the timed loop.
    midi.ensureSize (4096);
    int64_t position = 0, next = 0;
    for (auto _ : state)
    {
        // Events from the previous block must go, or they would be played again.
        midi.clear();
        // Queues the sixteenths that start before the block ends and leaves the first later one in
        // next for a following block. With 512-sample blocks at 44100 Hz, the hit at 5512 falls in
        // the block starting at 5120, at offset 392.
        for (int64_t at = sixteenthAt (next, rate); at < position + block; at = sixteenthAt (++next, rate))
            for (int v = 0; v < numVoices; ++v)
                midi.addEvent (juce::MidiMessage::noteOn (1, 36 + v, (juce::uint8) velocity), (int) (at - position));
        p->processBlock (buffer, midi);
        benchmark::DoNotOptimize (buffer.getArrayOfWritePointers());
        benchmark::ClobberMemory();
        position += block;
    }
    setAudioSeconds (state, block, rate);
}

// Plays the same notes straight on a copied engine, without MIDI or rate conversion, as the
// baseline for the ratio. The aux flag only selects the render call here.
void engineBlocks (benchmark::State& state, int block, bool aux)
{
    // The processor's own engine after its first block, so the kit and tempo are the same.
    auto p = busyProcessor (engineRate, block, false);
    {
        juce::AudioBuffer<float> buffer (2, block);
        juce::MidiBuffer none;
        p->processBlock (buffer, none);
    }
    // The loop works on its own copy, made and freed without constructor or destructor, which
    // relies on EngineState being trivially copyable.
    auto* engine = static_cast<EngineState*> (std::malloc (sizeof (EngineState)));
    std::memcpy (engine, p->engine.get(), sizeof (EngineState));

    std::vector<float> left ((size_t) block), right ((size_t) block);
    std::vector<std::vector<float>> voices (numVoices, std::vector<float> ((size_t) block));
    float* voicePointers[numVoices];
    for (int v = 0; v < numVoices; ++v)
        voicePointers[v] = voices[(size_t) v].data();

    const juce::ScopedNoDenormals noDenormals; // as the processor renders
    int64_t position = 0, next = 0;
    for (auto _ : state)
    {
        int done = 0;
        // Splits the block at the sixteenths so that hits land on their exact sample. The
        // 512-sample block at 5120 renders 392 samples, triggers the kit, then renders the other
        // 120.
        while (done < block)
        {
            // Hits that are due fire before their sample is rendered. Afterwards the next hit lies
            // beyond the current sample, so count below is at least 1 and the loop must advance.
            while (sixteenthAt (next, engineRate) <= position + done)
            {
                for (int v = 0; v < numVoices; ++v)
                    engineTrigger (*engine, v, velocity, 1.0f);
                ++next;
            }
            const int count = (int) std::min<int64_t> (block - done, sixteenthAt (next, engineRate) - position - done);
            if (aux)
            {
                float* at[numVoices];
                // The voice pointers move along with the main outputs, so the second part of a
                // split block does not overwrite the first.
                for (int v = 0; v < numVoices; ++v)
                    at[v] = voicePointers[v] + done;
                engineRenderSeparate (*engine, left.data() + done, right.data() + done, 0xFFFF, count, at);
            }
            else
            {
                engineRender (*engine, left.data() + done, right.data() + done, count);
            }
            done += count;
        }
        benchmark::DoNotOptimize (left.data());
        benchmark::ClobberMemory();
        position += block;
    }
    setAudioSeconds (state, block, engineRate);
    std::free (engine);
}

// Forms the last field of the benchmark names. The reporter pairs processor and engine runs by it
// and reads at most 15 characters.
std::string outputsName (bool aux)
{
    return aux ? "aux16" : "main";
}

// Prints the console table, then processor / engine CPU time per second of audio, from the
// median of the repetitions (run with --benchmark_repetitions on a busy machine).
class RatioReporter : public benchmark::ConsoleReporter
{
public:
    void ReportRuns (const std::vector<Run>& runs) override
    {
        ConsoleReporter::ReportRuns (runs);
        for (const auto& run : runs)
        {
            // Runs without the counter, such as failed ones, cannot take part in the ratios.
            const auto c = run.counters.find ("realtime");
            if (c == run.counters.end())
                continue;
            // Single repetitions and the library's own median share the same run name, so both
            // maps use the same keys.
            if (run.run_type == Run::RT_Iteration)
                repetitions[run.run_name.str()].push_back (c->second.value);
            else if (run.aggregate_name == "median")
                medians[run.run_name.str()] = c->second.value;
        }
    }

    void Finalize() override
    {
        ConsoleReporter::Finalize();
        // The library's medians go in first. The emplace below does not replace an existing key,
        // so the computed median only fills gaps.
        std::map<std::string, double> realtime = medians;
        for (auto& [name, values] : repetitions)
        {
            std::sort (values.begin(), values.end());
            // An even count takes the upper of the two middle values: with four repetitions, the
            // third smallest.
            realtime.emplace (name, values[values.size() / 2]);
        }
        std::printf ("\nprocessor / engine, CPU time per second of audio:\n");
        for (const auto& [name, processorRealtime] : realtime)
        {
            int rate = 0, block = 0;
            char outputs[16] {};
            // Engine entries do not match the pattern and are skipped here; they are looked up as
            // the partner of a processor entry.
            if (std::sscanf (name.c_str(), "processor/%d/%d/%15s", &rate, &block, outputs) != 3)
                continue;
            // The counter is audio time per CPU time, the inverse of cost, so the cost ratio is
            // engine over processor. An engine at 200 and a processor at 160 give 1.25, or 25
            // percent more CPU time.
            const auto engine = realtime.find ("engine/" + std::to_string (block) + "/" + outputs);
            if (engine != realtime.end() && processorRealtime > 0.0)
                std::printf ("  %6d Hz  block %4d  %-5s  %.3f\n", rate, block, outputs, engine->second / processorRealtime);
        }
    }

private:
    std::map<std::string, std::vector<double>> repetitions;
    std::map<std::string, double> medians;
};
} // namespace

int main (int argc, char** argv)
{
    benchmark::Initialize (&argc, argv);
    // Keeps JUCE's message manager alive while the benchmarks create and destroy processors.
    const juce::ScopedJuceInitialiser_GUI juce;

    for (const bool aux : { false, true })
    {
        for (const int block : { 64, 512 })
        {
            // The closures capture by value because they run after these loop variables are gone.
            // The engine is registered once per block size and output mode, the processor at three
            // rates, which makes 16 benchmarks.
            benchmark::RegisterBenchmark (("engine/" + std::to_string (block) + "/" + outputsName (aux)).c_str(),
                                          [=] (benchmark::State& s) { engineBlocks (s, block, aux); });
            for (const double rate : { 44100.0, 48000.0, 96000.0 })
                benchmark::RegisterBenchmark (("processor/" + std::to_string ((int) rate) + "/" + std::to_string (block) + "/"
                                               + outputsName (aux))
                                                  .c_str(),
                                              [=] (benchmark::State& s) { processorBlocks (s, rate, block, aux); });
        }
    }

    RatioReporter reporter;
    benchmark::RunSpecifiedBenchmarks (&reporter);
    benchmark::Shutdown();
    return 0;
}
