#pragma once

#include <cstddef>
#include <cstdint>

// The page is stored gzip-compressed and then XORed with a keystream, so that it never sits
// in the program as readable text. The build's packer and the editor's resource provider
// share this header; scrambling and descrambling are the same operation.

// Any fixed non-zero value works; changing it needs nothing but a rebuild.
constexpr uint64_t pageScrambleSeed = 0x6a09e667f3bcc909ull;

// The output multiplier of the xorshift64* generator.
constexpr uint64_t pageScrambleMultiplier = 0x2545f4914f6cdd1dull;

inline void scramblePageBytes (uint8_t* bytes, size_t size)
{
    uint64_t state = pageScrambleSeed;
    for (size_t i = 0; i < size; ++i)
    {
        state ^= state << 13;
        state ^= state >> 7;
        state ^= state << 17;
        bytes[i] ^= (uint8_t) ((state * pageScrambleMultiplier) >> 56);
    }
}
