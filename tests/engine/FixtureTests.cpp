// The engine's output against fixtures recorded from an earlier build: faster arithmetic is
// welcome, a different sound is not. Every sample of the main and the separate outputs must
// stay within the tolerance.

#include "tests/engine/RenderScenes.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>

namespace
{
constexpr float tolerance = 1e-5f; // -100 dBFS

// Below this a sample counts as silence when judging whether a scene sounds at all.
constexpr float audible = 1e-3f;
} // namespace

TEST (Fixtures, EveryScenesOutputStaysWithinTheToleranceOfItsRecording)
{
    for (const RenderScene& scene : renderScenes)
    {
        std::string message;
        const auto recorded = readFixture (std::string (VORN_ENGINE_FIXTURES) + "/" + scene.name + ".f32", scene, message);
        ASSERT_FALSE (recorded.empty()) << message;
        const auto rendered = renderScene (scene);
        ASSERT_EQ (recorded.size(), rendered.size()) << scene.name;

        size_t beyond = 0, first = 0, sounding = 0;
        float largest = 0.0f;
        for (size_t i = 0; i < rendered.size(); ++i)
        {
            const float difference = std::fabs (rendered[i] - recorded[i]);
            if (! (difference <= tolerance)) // NaN counts as beyond
            {
                if (beyond++ == 0)
                    first = i;
                largest = std::isnan (difference) ? difference : std::fmax (largest, difference);
            }
            sounding += std::fabs (recorded[i]) > audible ? 1 : 0;
        }
        EXPECT_EQ (0u, beyond) << scene.name << ": first at sample " << first << ", largest difference " << largest;
        // A scene of near silence would prove little.
        EXPECT_GT (sounding, recorded.size() / 4) << scene.name;
    }
}

TEST (Fixtures, TheSameScriptRendersBitIdenticallyRunAfterRun)
{
    for (const RenderScene& scene : renderScenes)
    {
        const auto first = renderScene (scene);
        const auto second = renderScene (scene);
        ASSERT_EQ (first.size(), second.size());
        EXPECT_EQ (0, std::memcmp (first.data(), second.data(), first.size() * sizeof (float))) << scene.name;
    }
}
