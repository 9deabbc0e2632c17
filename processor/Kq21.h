#pragma once

#include <juce_audio_processors/juce_audio_processors.h>

#include <vector>

struct FactoryKit;

namespace kestrune
{
// What the current-kit record and the editor's kit object need of the processor.
class Kq21
{
public:
    virtual ~Kq21() = default;

    virtual juce::AudioProcessor& getProcessor() = 0;

    // Every parameter a kit stores, in parameter order: all but the mute switches,
    // "note_map", "fill" and "fill_every".
    virtual juce::StringArray getKitParameterIds() const = 0;

    virtual const std::vector<FactoryKit>& factoryKits() const = 0;
};
} // namespace kestrune
