#include "processor/Utf8.h"

#include <cstdint>

bool isValidUtf8 (const void* data, size_t size)
{
    const auto* p = static_cast<const uint8_t*> (data);
    size_t i = 0;
    while (i < size)
    {
        const uint8_t b = p[i];
        if (b == 0)
            return false;
        if (b < 0x80)
        {
            ++i;
            continue;
        }

        // The length of the sequence and the range its second byte may take, so that
        // overlong forms, surrogates and code points beyond U+10FFFF are refused.
        size_t extra = 0;
        uint8_t lo = 0x80, hi = 0xBF;
        if (b >= 0xC2 && b <= 0xDF)
            extra = 1;
        else if (b == 0xE0)
            extra = 2, lo = 0xA0;
        else if (b == 0xED)
            extra = 2, hi = 0x9F;
        else if (b >= 0xE1 && b <= 0xEF)
            extra = 2;
        else if (b == 0xF0)
            extra = 3, lo = 0x90;
        else if (b == 0xF4)
            extra = 3, hi = 0x8F;
        else if (b >= 0xF1 && b <= 0xF3)
            extra = 3;
        else
            return false;

        if (size - i <= extra)
            return false;
        if (p[i + 1] < lo || p[i + 1] > hi)
            return false;
        for (size_t k = 2; k <= extra; ++k)
            if (p[i + k] < 0x80 || p[i + k] > 0xBF)
                return false;
        i += extra + 1;
    }
    return true;
}
