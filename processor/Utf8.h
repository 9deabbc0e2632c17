#pragma once

#include <cstddef>

// Whether bytes from outside (a host's state, a file, a download) are well-formed UTF-8 with
// no zero byte. JUCE's text functions assume well-formed text, and its own check lets
// malformed continuation bytes through, so outside bytes pass this before they become text.
bool isValidUtf8 (const void* data, size_t size);
