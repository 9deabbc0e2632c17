#include "bench/StatePattern.h"

#include <stdexcept>
#include <string>
#include <utility>

namespace
{
// Bit s of a lane is step s + 1; the lanes are in voice order.
const std::pair<const char*, const char*> patternLanes[] = {
    { "lane0", "0000000000001111" }, { "lane1", "0000000000001010" }, { "lane13", "000000000000aaaa" }
};

// The processor's own state inside the host's, with what is needed to put it back.
std::unique_ptr<juce::XmlElement> componentState (juce::AudioPluginInstance& plugin, std::unique_ptr<juce::XmlElement>& host,
                                                  juce::MemoryBlock& trailer)
{
    juce::MemoryBlock saved;
    plugin.getStateInformation (saved);
    host = juce::AudioProcessor::getXmlFromBinary (saved.getData(), (int) saved.getSize());
    auto* component = host != nullptr ? host->getChildByName ("IComponent") : nullptr;
    juce::MemoryBlock blob;
    if (component == nullptr || ! blob.fromBase64Encoding (component->getAllSubText()) || blob.getSize() < 8)
        return nullptr;

    // The processor's blob, then the wrapper's own data, which goes back unchanged.
    const auto* bytes = static_cast<const char*> (blob.getData());
    const auto processorSize = (size_t) 8 + juce::ByteOrder::littleEndianInt (bytes + 4);
    if (processorSize > blob.getSize())
        return nullptr;
    trailer = juce::MemoryBlock (bytes + processorSize, blob.getSize() - processorSize);
    return juce::AudioProcessor::getXmlFromBinary (bytes, (int) processorSize);
}
} // namespace

void givePattern (juce::AudioPluginInstance& plugin)
{
    std::unique_ptr<juce::XmlElement> host;
    juce::MemoryBlock trailer;
    auto state = componentState (plugin, host, trailer);
    auto* sequencer = state != nullptr ? state->getChildByName ("SEQUENCER") : nullptr;
    if (sequencer == nullptr)
        throw std::runtime_error ("the plug-in's state holds no pattern");
    for (const auto& [lane, steps] : patternLanes)
        sequencer->setAttribute (lane, steps);
    sequencer->setAttribute ("enabled", "1");

    juce::MemoryBlock blob;
    juce::AudioProcessor::copyXmlToBinary (*state, blob);
    blob.append (trailer.getData(), trailer.getSize());
    auto* component = host->getChildByName ("IComponent");
    component->deleteAllTextElements();
    component->addTextElement (blob.toBase64Encoding());
    juce::MemoryBlock edited;
    juce::AudioProcessor::copyXmlToBinary (*host, edited);
    plugin.setStateInformation (edited.getData(), (int) edited.getSize());

    state = componentState (plugin, host, trailer);
    sequencer = state != nullptr ? state->getChildByName ("SEQUENCER") : nullptr;
    for (const auto& [lane, steps] : patternLanes)
        if (sequencer == nullptr || sequencer->getStringAttribute (lane).compareIgnoreCase (steps) != 0)
            throw std::runtime_error (std::string ("the plug-in did not take the pattern (") + lane + ")");
}
