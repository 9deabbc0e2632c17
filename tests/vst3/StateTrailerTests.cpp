// A host keeps the plug-in's state as the processor's own blob followed by JUCE's trailer: a
// zero word, private data (the bypass switch), the private data's size and an identifier.
// Damaged trailers reach the audio component as a host gives them at load; each is refused
// or loads only its sound part, and the host survives them all.
#include "tests/vst3/Vst3Loader.h"

#define JUCE_VST3HEADERS_INCLUDE_HEADERS_ONLY 1
#include <juce_audio_processors/format_types/juce_VST3Headers.h>

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <functional>
#include <vector>

namespace
{
using Bytes = std::vector<uint8_t>;

const std::string identifier = "JUCEPrivateData";
constexpr size_t word = sizeof (uint64_t);

Steinberg::Vst::IComponent* audioComponentOf (juce::AudioPluginInstance& plugin)
{
    struct Visitor : juce::ExtensionsVisitor
    {
        Steinberg::Vst::IComponent* component = nullptr;
        void visitVST3Client (const VST3Client& client) override { component = client.getIComponentPtr(); }
    } visitor;
    plugin.getExtensions (visitor);
    return visitor.component;
}

Bytes getState (Steinberg::Vst::IComponent& component)
{
    Steinberg::IPtr<Steinberg::MemoryStream> stream (new Steinberg::MemoryStream(), false);
    EXPECT_EQ (Steinberg::kResultOk, component.getState (stream));
    const auto* data = reinterpret_cast<const uint8_t*> (stream->getData());
    return Bytes (data, data + stream->getSize());
}

void setState (Steinberg::Vst::IComponent& component, Bytes blob)
{
    Steinberg::IPtr<Steinberg::MemoryStream> stream (
        new Steinberg::MemoryStream (blob.data(), (Steinberg::TSize) blob.size()), false);
    component.setState (stream);
}

// What a state holds: the processor's blob and the wrapper's bypass switch.
struct Parts
{
    Bytes processor;
    bool bypass = false;
};

uint64_t sizeField (const Bytes& blob)
{
    uint64_t size = 0;
    std::memcpy (&size, blob.data() + blob.size() - identifier.size() - word, word);
    return size;
}

void setSizeField (Bytes& blob, uint64_t size)
{
    std::memcpy (blob.data() + blob.size() - identifier.size() - word, &size, word);
}

// Only for a state the component wrote, whose trailer is sound.
Parts split (const Bytes& blob)
{
    const auto privateSize = (size_t) sizeField (blob);
    const auto privateEnd = blob.size() - identifier.size() - word;
    const auto privateStart = privateEnd - privateSize;
    const auto privateData = juce::ValueTree::readFromData (blob.data() + privateStart, privateSize);
    return { Bytes (blob.begin(), blob.begin() + (std::ptrdiff_t) (privateStart - word)),
             (bool) privateData.getProperty ("Bypass", false) };
}

Bytes join (const Parts& parts)
{
    juce::ValueTree privateData (identifier.c_str());
    privateData.setProperty ("Bypass", parts.bypass, nullptr);
    juce::MemoryOutputStream out;
    out.write (parts.processor.data(), parts.processor.size());
    out.writeInt64 (0);
    const auto start = out.getDataSize();
    privateData.writeToStream (out);
    out.writeInt64 ((juce::int64) (out.getDataSize() - start));
    out << identifier.c_str();
    const auto* data = static_cast<const uint8_t*> (out.getData());
    return Bytes (data, data + out.getDataSize());
}

struct Case
{
    const char* name;
    std::function<Bytes (Bytes)> damage;
    bool loadsProcessorState;
    bool loadsBypass;
};

const auto trailerSize = identifier.size() + 2 * word;

const Case cases[] = {
    { "sound", [] (Bytes b) { return b; }, true, true },
    { "size field all ones", [] (Bytes b) { setSizeField (b, ~uint64_t (0)); return b; }, false, false },
    { "size field 2^63", [] (Bytes b) { setSizeField (b, uint64_t (1) << 63); return b; }, false, false },
    { "size field's top byte damaged",
      [] (Bytes b) { setSizeField (b, sizeField (b) | (uint64_t (0x5a) << 56)); return b; }, false, false },
    { "size field equal to the blob's size", [] (Bytes b) { setSizeField (b, b.size()); return b; }, false, false },
    { "size field one more than what is left",
      [] (Bytes b) { setSizeField (b, b.size() - trailerSize + 1); return b; }, false, false },
    // The bounds hold, so the private data is read from the wrong bytes; nothing is left for
    // the processor.
    { "size field equal to what is left",
      [] (Bytes b) { setSizeField (b, b.size() - trailerSize); return b; }, false, false },
    // Without the identifier there is no trailer: the processor's blob carries its own length.
    { "identifier cut short", [] (Bytes b) { b.pop_back(); return b; }, true, false },
    { "private data damaged",
      [] (Bytes b)
      {
          const auto end = b.size() - identifier.size() - word;
          std::fill (b.begin() + (std::ptrdiff_t) (end - sizeField (b)), b.begin() + (std::ptrdiff_t) end, 0xff);
          return b;
      },
      true, false },
    { "the trailer alone", [] (Bytes b) { return Bytes (b.end() - (std::ptrdiff_t) (trailerSize + sizeField (b)), b.end()); },
      false, true },
    { "an empty trailer alone",
      [] (Bytes b) { b = Bytes (b.end() - (std::ptrdiff_t) trailerSize, b.end()); setSizeField (b, 0); return b; },
      false, false },
    { "an empty trailer without its zero word's first byte",
      [] (Bytes b) { b = Bytes (b.end() - (std::ptrdiff_t) trailerSize + 1, b.end()); setSizeField (b, 0); return b; },
      false, false },
    { "only the size field and the identifier",
      [] (Bytes b) { b = Bytes (b.end() - (std::ptrdiff_t) (trailerSize - word), b.end()); setSizeField (b, 0); return b; },
      false, false },
    { "shorter than the size field and the identifier",
      [] (Bytes b) { return Bytes (b.end() - (std::ptrdiff_t) (trailerSize - word - 1), b.end()); }, false, false },
};
} // namespace

TEST (Vst3State, DamagedTrailersAreRefusedOrLoadOnlyTheirSoundPart)
{
    juce::String error;
    auto plugin = loadVorn (44100.0, 512, error);
    ASSERT_NE (nullptr, plugin) << error;
    auto* componentPointer = audioComponentOf (*plugin);
    ASSERT_NE (nullptr, componentPointer);
    auto& component = *componentPointer;

    const auto before = getState (component);
    const auto current = split (before);
    ASSERT_FALSE (current.bypass);

    // Another state to damage: another tempo, and the bypass switch on.
    auto xml = juce::AudioProcessor::getXmlFromBinary (current.processor.data(), (int) current.processor.size());
    ASSERT_NE (nullptr, xml);
    auto* sequencer = xml->getChildByName ("SEQUENCER");
    ASSERT_NE (nullptr, sequencer);
    sequencer->setAttribute ("bpm", sequencer->getDoubleAttribute ("bpm") + 13.0);
    juce::MemoryBlock processorBlob;
    juce::AudioProcessor::copyXmlToBinary (*xml, processorBlob);
    const auto* blobData = static_cast<const uint8_t*> (processorBlob.getData());
    const auto other = join ({ Bytes (blobData, blobData + processorBlob.getSize()), true });

    setState (component, other);
    const auto loaded = split (getState (component));
    ASSERT_NE (current.processor, loaded.processor) << "the other state does not load";
    ASSERT_TRUE (loaded.bypass);

    for (const auto& c : cases)
    {
        setState (component, before);
        ASSERT_TRUE (before == getState (component)) << c.name;

        setState (component, c.damage (other));
        const auto after = split (getState (component));
        // Compared whole, not printed: a state is thousands of bytes.
        EXPECT_TRUE ((c.loadsProcessorState ? loaded.processor : current.processor) == after.processor) << c.name;
        EXPECT_EQ (c.loadsBypass, after.bypass) << c.name;
    }
}
