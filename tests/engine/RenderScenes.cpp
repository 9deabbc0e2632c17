/*
 * Plays seeded scripts of triggers, parameter changes and render calls into a fresh engine, keeps
 * the samples they write, and stores or reloads such recordings. One Random supplies the events,
 * the call lengths and the separate-output masks, so the order of the draws is part of a scene:
 * adding, dropping or swapping one shifts all that follow. Each round of renderScene applies
 * events first and then makes one render call. Writing and reading build their header through the
 * same function, so a recording is accepted only for a scene of the same kind, seed, rate and
 * length.
 */
#include "tests/engine/RenderScenes.h"

#include "tests/engine/EngineFixture.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <fstream>

// The first scene lasts one second, the others 0.6 s at either rate (26460 / 44100 = 28800 /
// 48000). The name is not in the fixture header; it only picks the file.
const std::vector<RenderScene> renderScenes = {
    { "full-kit", SceneKind::fullKit, 0x5EEDu, 44100.0f, 44100 },
    { "random-1", SceneKind::randomScript, 0x9E3779B97F4A7C15u, 44100.0f, 26460 },
    { "random-2", SceneKind::randomScript, 0x2545F4914F6CDD1Du, 44100.0f, 26460 },
    { "random-3", SceneKind::randomScript, 0xD1B54A32D192ED03u, 44100.0f, 26460 },
    { "random-4", SceneKind::randomScript, 0x8CB92BA72F3D8DD7u, 44100.0f, 26460 },
    { "random-48k-1", SceneKind::randomScript, 0xA0761D6478BD642Fu, 48000.0f, 28800 },
    { "random-48k-2", SceneKind::randomScript, 0xE7037ED1A0B428DBu, 48000.0f, 28800 },
};

namespace
{
// Indexed by voice number, so the order must follow the engine's; setVoice builds names such as
// bd_rev from it.
const char* const voiceIds[engineVoiceCount] = { "bd", "sd", "lt", "mt", "ht", "lc", "mc", "hc",
                                                  "rs", "cl", "ma", "cp", "cb", "ch", "oh", "cy" };

// Sizes the buffers in renderScene, so callLength must not exceed it: exponent 3 gives 1 to 8
// samples, exponent 10 gives 1 to 1024.
constexpr int32_t longestCall = 1024;

// SplitMix64: the same numbers on every platform, unlike the standard distributions.
struct Random
{
    uint64_t state;

    uint64_t next()
    {
        uint64_t z = (state += 0x9E3779B97F4A7C15u);
        z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9u;
        z = (z ^ (z >> 27)) * 0x94D049BB133111EBu;
        return z ^ (z >> 31);
    }

    // Gives 0 to n - 1; n must be above 0. The argument of chance counts in tenths of a percent,
    // so 40 means 4 %.
    int32_t below (int32_t n) { return (int32_t) (next() % (uint64_t) n); }
    bool chance (int32_t percentTimesTen) { return below (1000) < percentTimesTen; }

    // 1..1024, spread evenly over the powers of two so that short calls are common.
    int32_t callLength() { return 1 + below (1 << below (11)); }

    // Draws once per voice whether or not its bit gets set, so the number of draws does not depend
    // on the outcome. The result can be 0.
    int32_t mask (int32_t oneIn)
    {
        int32_t m = 0;
        for (int32_t v = 0; v < engineVoiceCount; ++v)
            if (below (oneIn) == 0)
                m |= 1 << v;
        return m;
    }
};

void set (EngineState& s, const char* name, const std::string& text)
{
    // The return value is ignored: random scripts also send values out of range, and whatever the
    // engine makes of them is part of the recording.
    engineSetParameter (s, name, text.c_str());
}

void setVoice (EngineState& s, int32_t v, const char* field, int32_t raw)
{
    const std::string name = std::string (voiceIds[v]) + "_" + field;
    set (s, name.c_str(), std::to_string (raw));
}

// A continuous or choice parameter to a random value, out-of-range texts and "default" included.
void changeParameter (EngineState& s, Random& rng)
{
    // One draw covers both tables: an index below engineParamCount is a continuous parameter, the
    // rest are choices once that count is subtracted.
    const int32_t index = rng.below (engineParamCount + engineChoiceCount);
    if (rng.chance (40))
    {
        set (s, index < engineParamCount ? engineParamTable[index].name
                                         : engineChoiceTable[index - engineParamCount].name,
             "default");
        return;
    }
    if (index < engineParamCount)
    {
        // Gives -5 to 135, while randomKit stays within 0 to 127.
        set (s, engineParamTable[index].name, std::to_string (rng.below (141) - 5));
        return;
    }
    const EngineChoiceInfo& choice = engineChoiceTable[index - engineParamCount];
    // Goes one past either end: with three options it gives -1, 0, 1, 2 or 3.
    set (s, choice.name, std::to_string (rng.below (choice.optionCount + 2) - 1));
}

int32_t randomVelocity (Random& rng)
{
    if (rng.chance (80))
    {
        const int32_t odd[] = { 0, -4, 128, 200 };
        return odd[rng.below (4)];
    }
    return 1 + rng.below (127);
}

// A different kit each time: about half the parameters away from their defaults.
void randomKit (EngineState& s, Random& rng)
{
    // The value is drawn only when the chance hits, so the kit also settles where in the sequence
    // the events begin.
    for (int32_t i = 0; i < engineParamCount; ++i)
        if (rng.chance (500))
            set (s, engineParamTable[i].name, std::to_string (rng.below (128)));
    for (int32_t i = 0; i < engineChoiceCount; ++i)
        if (rng.chance (500))
            set (s, engineChoiceTable[i].name, std::to_string (rng.below (engineChoiceTable[i].optionCount)));
}

// Runs once before each render call, so the chances are per call and not per second: a run of
// short calls packs more events into the same stretch of sound.
void randomEvents (EngineState& s, Random& rng)
{
    if (rng.chance (350))
        for (int32_t k = 1 + rng.below (4); k > 0; --k)
        {
            // Voice and velocity get statements of their own because C++ leaves the evaluation
            // order of arguments open. The gain, 0.001 to 0.999, is the one draw left inside the
            // call.
            const int32_t voice = rng.below (engineVoiceCount);
            const int32_t velocity = randomVelocity (rng);
            engineTrigger (s, voice, velocity, (float) (1 + rng.below (999)) / 1000.0f);
        }
    if (rng.chance (200))
        for (int32_t k = 1 + rng.below (3); k > 0; --k)
            changeParameter (s, rng);
    if (rng.chance (40))
    {
        char text[32];
        // Gives 30.000 to 299.999 BPM in steps of 0.001.
        std::snprintf (text, sizeof text, "%.6f", 30.0 + rng.below (270000) / 1000.0);
        set (s, "dly_bpm", text);
    }
    // Half of these changes clear the mask, which brings muted voices back; the others mute each
    // voice with a chance of one in five.
    if (rng.chance (50))
        engineSetMuteMask (s, rng.chance (500) ? 0 : rng.mask (5));
    if (rng.chance (40))
        engineFadeOutVoice (s, rng.below (engineVoiceCount));
    if (rng.chance (4))
        engineReset (s);
}

// The engine benchmark's full-kit load: every voice sent to both effects, ping-pong,
// compressor and master drive on, the whole kit hit at the first call after each sixteenth
// at 120 BPM falls due.
struct FullKit
{
    // The due time in samples, a double because a sixteenth at 44100 Hz lasts 5512.5 samples.
    double nextHit = 0.0;

    void setUp (EngineState& s)
    {
        for (int32_t v = 0; v < engineVoiceCount; ++v)
        {
            setVoice (s, v, "rev", 40);
            setVoice (s, v, "dly", 30);
        }
        set (s, "dly_pp", "1");
        set (s, "comp", "64");
        set (s, "master_dist", "3");
        set (s, "master_drive", "25");
    }

    void events (EngineState& s, int32_t rendered)
    {
        // Hits fall on call boundaries, so they come less than one longest call late. One hit per
        // call is enough, since 1024 samples are shorter than a sixteenth.
        if (rendered < nextHit)
            return;
        for (int32_t v = 0; v < engineVoiceCount; ++v)
            engineTrigger (s, v, 100, 1.0f);
        // Counts on from the due time and not from rendered, so the lateness does not add up: 0,
        // 5512.5, 11025 and so on, eight hits in 44100 samples.
        nextHit += (double) s.sampleRate * 60.0 / 120.0 / 4.0;
    }
};
} // namespace

std::vector<float> renderScene (const RenderScene& scene)
{
    EngineHolder engine (scene.sampleRate);
    EngineState& s = *engine;
    Random rng { scene.seed };
    FullKit kit;
    if (scene.kind == SceneKind::fullKit)
        kit.setUp (s);
    else
        randomKit (s, rng);

    std::vector<float> left (longestCall), right (longestCall);
    std::vector<std::vector<float>> voices (engineVoiceCount, std::vector<float> (longestCall));
    std::vector<float> out;
    for (int32_t rendered = 0; rendered < scene.samples;)
    {
        if (scene.kind == SceneKind::fullKit)
            kit.events (s, rendered);
        else
            randomEvents (s, rng);

        // The last call is cut so that the calls add up to exactly scene.samples.
        const int32_t count = std::min (rng.callLength(), scene.samples - rendered);
        // Separate statements: the order of the draws must not be left to the compiler.
        int32_t mask = 0;
        if (rng.chance (200))
        {
            mask = rng.mask (4);
            // The mask drawn above may be 0; this puts in at least one voice, so that the
            // separate-output branch is taken.
            mask |= 1 << rng.below (engineVoiceCount);
        }
        if (mask != 0)
        {
            // Voices outside the mask keep a null pointer.
            float* buffers[engineVoiceCount] = {};
            for (int32_t v = 0; v < engineVoiceCount; ++v)
                if ((mask >> v) & 1)
                    buffers[v] = voices[(size_t) v].data();
            engineRenderSeparate (s, left.data(), right.data(), mask, count, buffers);
        }
        else
        {
            engineRender (s, left.data(), right.data(), count);
        }

        // Only the first count samples belong to this call; what follows is left over from longer
        // ones. A call of 3 samples with two voices routed out adds 12 floats.
        out.insert (out.end(), left.begin(), left.begin() + count);
        out.insert (out.end(), right.begin(), right.begin() + count);
        for (int32_t v = 0; v < engineVoiceCount; ++v)
            if ((mask >> v) & 1)
                out.insert (out.end(), voices[(size_t) v].begin(), voices[(size_t) v].begin() + count);
        rendered += count;
    }
    return out;
}

namespace
{
constexpr char fixtureMagic[8] = { 'V', 'O', 'R', 'N', 'F', 'I', 'X', '1' };

// Written and compared as raw bytes, so it must have no padding: 8 + 4 + 4 + 8 + 4 + 4 + 8 = 40
// bytes. The reserved field fills the gap before the 8-byte count.
struct FixtureHeader
{
    char magic[8];
    uint32_t kind;
    float sampleRate;
    uint64_t seed;
    int32_t samples;
    uint32_t reserved;
    uint64_t count; // floats that follow
};

FixtureHeader headerFor (const RenderScene& scene, uint64_t count)
{
    // The braces zero reserved as well, which the byte comparison in readFixture relies on.
    FixtureHeader h {};
    std::memcpy (h.magic, fixtureMagic, sizeof h.magic);
    h.kind = (uint32_t) scene.kind;
    h.sampleRate = scene.sampleRate;
    h.seed = scene.seed;
    h.samples = scene.samples;
    h.count = count;
    return h;
}
} // namespace

bool writeFixture (const std::string& path, const RenderScene& scene, const std::vector<float>& samples)
{
    // If the open fails, the stream stays in its failed state, the writes do nothing and the
    // function returns false.
    std::ofstream file (path, std::ios::binary | std::ios::trunc);
    const FixtureHeader h = headerFor (scene, samples.size());
    file.write (reinterpret_cast<const char*> (&h), sizeof h);
    file.write (reinterpret_cast<const char*> (samples.data()), (std::streamsize) (samples.size() * sizeof (float)));
    return file.good();
}

std::vector<float> readFixture (const std::string& path, const RenderScene& scene, std::string& message)
{
    std::ifstream file (path, std::ios::binary);
    FixtureHeader h {};
    // A missing file and one shorter than the header both end here.
    if (! file.read (reinterpret_cast<char*> (&h), sizeof h))
    {
        message = "cannot read " + path;
        return {};
    }
    // Takes the count from the file, so that field matches itself; reading that many floats is
    // what tests it.
    const FixtureHeader expected = headerFor (scene, h.count);
    if (std::memcmp (&h, &expected, sizeof h) != 0)
    {
        message = path + " was recorded for another scene";
        return {};
    }
    std::vector<float> samples ((size_t) h.count);
    // The peek must meet the end of the file, so surplus bytes are refused as well as missing
    // ones.
    if (! file.read (reinterpret_cast<char*> (samples.data()), (std::streamsize) (samples.size() * sizeof (float)))
        || file.peek() != std::char_traits<char>::eof())
    {
        message = path + " does not hold " + std::to_string (h.count) + " samples";
        return {};
    }
    return samples;
}
