#include "processor/Utf8.h"

#include <gtest/gtest.h>

#include <string>

TEST (Utf8, OnlyWellFormedTextWithoutZeroBytesPasses)
{
    struct Case
    {
        std::string bytes;
        bool valid;
    };
    const Case cases[] = {
        { "", true },
        { "plain text", true },
        { "Caf\xc3\xa9 \xe2\x82\xac \xf0\x9f\xa5\x81", true }, // two, three and four bytes
        { "\xf4\x8f\xbf\xbf", true },                           // U+10FFFF
        { std::string ("a\0b", 3), false },                     // a zero byte would cut the text
        { "\xc3\x28", false },                                  // not a continuation byte
        { "\xc3", false },                                      // cut off
        { "\xe2\x82", false },
        { "\xc0\xaf", false },                                  // overlong
        { "\xe0\x80\xaf", false },
        { "\xed\xa0\x80", false },                              // a surrogate
        { "\xf4\x90\x80\x80", false },                          // beyond U+10FFFF
        { "\xff", false },
        { "\x80", false },                                      // a lone continuation byte
    };
    for (const auto& c : cases)
        EXPECT_EQ (c.valid, isValidUtf8 (c.bytes.data(), c.bytes.size())) << testing::PrintToString (c.bytes);
}
