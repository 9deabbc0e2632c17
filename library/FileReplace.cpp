#include "library/FileReplace.h"

#include <algorithm>

namespace
{
// Written in pieces so that a short write is seen where it happens.
constexpr size_t writeChunkBytes = 1 << 20;

// Unbuffered, so that every write reaches the file at once and its result is its own: a
// buffered stream would report a short write at its next flush, which nobody checks.
bool writeAll (const juce::File& file, const void* data, size_t size)
{
    juce::FileOutputStream out (file, 0);
    if (! out.openedOk())
        return false;
    for (size_t done = 0; done < size;)
    {
        const auto count = std::min (writeChunkBytes, size - done);
        if (! out.write (static_cast<const char*> (data) + done, count))
            return false;
        done += count;
    }
    out.flush();
    return out.getStatus().wasOk();
}
} // namespace

bool replaceFileContent (const juce::File& target, const void* data, size_t size)
{
    // Hidden, so that a listing made meanwhile never shows it; the leading full stop also keeps
    // JUCE from reading a name that begins with "~" as a path.
    juce::TemporaryFile temporary (target, juce::TemporaryFile::useHiddenFile);
    if (! writeAll (temporary.getFile(), data, size) || temporary.getFile().getSize() != (juce::int64) size)
        return false;
    return temporary.overwriteTargetFileWithTemporary();
}

bool replaceFileContent (const juce::File& target, const juce::String& text)
{
    return replaceFileContent (target, text.toRawUTF8(), text.getNumBytesAsUTF8());
}
