// Records the render scenes' fixtures from the engine as built. Run it only to accept a
// deliberate change of the sound: vorn_fixture_recorder tests/engine/fixtures

#include "tests/engine/RenderScenes.h"

#include <cstdio>
#include <string>

int main (int argc, char** argv)
{
    if (argc != 2)
    {
        std::fprintf (stderr, "usage: %s <fixture folder>\n", argv[0]);
        return 2;
    }
    for (const RenderScene& scene : renderScenes)
    {
        const std::string path = std::string (argv[1]) + "/" + scene.name + ".f32";
        const auto samples = renderScene (scene);
        if (! writeFixture (path, scene, samples))
        {
            std::fprintf (stderr, "cannot write %s\n", path.c_str());
            return 1;
        }
        std::printf ("%s: %zu samples\n", path.c_str(), samples.size());
    }
    return 0;
}
