#pragma once

#include <juce_core/juce_core.h>

// Replaces a file's content whole: the bytes go into a hidden temporary file beside the
// target, which then takes the target's place, so that a reader sees the old file or the new
// one and never a part. Every write, the flush to the disk and the move are checked; on any
// failure the answer is false, the target is as it was and the temporary file is gone.
// JUCE's replaceWithData and replaceWithText cannot be used for this: they move a temporary
// file over the target even when writing into it failed, so a full disk gave a truncated file.
bool replaceFileContent (const juce::File& target, const void* data, size_t size);

// The text as UTF-8 without a byte-order mark, its line ends as they are.
bool replaceFileContent (const juce::File& target, const juce::String& text);
