#pragma once

// Seeded scenes that exercise the whole engine through its public calls: triggers at every
// velocity and at gains below 1, parameter changes on every voice and effect, tempo and
// mute changes, fades, resets, and calls of irregular length, some to separate outputs.
// The fixture recorder writes what a scene renders; the fixture test renders it again and
// compares. Changing a scene's script invalidates its fixture: re-record it on purpose.

#include <cstdint>
#include <string>
#include <vector>

enum class SceneKind : uint32_t
{
    randomScript = 1, // random events between the calls
    fullKit = 2       // the benchmark's full-kit load: the whole kit on every sixteenth
};

struct RenderScene
{
    const char* name; // also the fixture's file name, without ".f32"
    SceneKind kind;
    uint64_t seed;    // of the events and the call lengths
    float sampleRate;
    int32_t samples;  // engine samples to render
};

extern const std::vector<RenderScene> renderScenes;

// Everything a scene's calls write, in call order: for each call its left and right
// samples, then the buffer of each voice routed to its own output, in voice order.
std::vector<float> renderScene (const RenderScene& scene);

// The fixture file: a header naming the scene, then the samples as 32-bit floats in the
// machine's byte order (little-endian on every target). Reading gives an empty vector and
// a message when the file is missing or belongs to another scene.
bool writeFixture (const std::string& path, const RenderScene& scene, const std::vector<float>& samples);
std::vector<float> readFixture (const std::string& path, const RenderScene& scene, std::string& message);
