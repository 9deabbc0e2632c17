/*
 * Turns the stored bytes into the page by unscrambling a private copy, inflating it as gzip and
 * handing out the result in a vector the resource owns.
 */
#include "editor/PageResource.h"

#include "resources/PageScramble.h"

#include <VornResources.h>

namespace
{
const juce::String pageName ("index.html");

bool requestsPage (const juce::String& path)
{
    // "/index.html?ui=1" becomes "index.html", while "/" becomes empty and so falls back to the
    // page.
    auto name = path.fromLastOccurrenceOf ("/", false, false).upToFirstOccurrenceOf ("?", false, false);
    if (name.isEmpty())
        name = pageName;
    return name == pageName;
}
} // namespace

std::optional<juce::WebBrowserComponent::Resource> providePageResource (const juce::String& path, const void* stored,
                                                                        size_t storedSize)
{
    if (! requestsPage (path) || stored == nullptr)
        return std::nullopt;

    // The stored bytes are const and serve later requests too, so the decoding in place needs its
    // own copy.
    juce::MemoryBlock compressed (stored, storedSize);
    scramblePageBytes (static_cast<uint8_t*> (compressed.getData()), compressed.getSize());

    juce::MemoryBlock page;
    {
        // The stream refers to the compressed block without copying it, so the block may be wiped
        // only after this scope. Leaving the scope also trims the page block to the length
        // written.
        juce::MemoryInputStream source (compressed, false);
        juce::GZIPDecompressorInputStream inflater (&source, false, juce::GZIPDecompressorInputStream::gzipFormat);
        // A damaged resource is served as far as it inflates.
        juce::MemoryOutputStream out (page, false);
        out.writeFromInputStream (inflater, -1);
    }
    // No readable copy of the compressed page stays behind in freed memory.
    compressed.fillWith (0);

    if (page.isEmpty())
        return std::nullopt;

    const auto* bytes = static_cast<const std::byte*> (page.getData());
    return juce::WebBrowserComponent::Resource { std::vector<std::byte> (bytes, bytes + page.getSize()), "text/html" };
}

std::optional<juce::WebBrowserComponent::Resource> providePageResource (const juce::String& path)
{
    return providePageResource (path, VornResources::webui_bin, (size_t) VornResources::webui_binSize);
}
