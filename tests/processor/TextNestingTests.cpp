#include "processor/TextNesting.h"

#include <gtest/gtest.h>

namespace
{
juce::String repeated (const char* text, int times)
{
    return juce::String::repeatedString (text, times);
}
} // namespace

TEST (TextNesting, JsonCountsOnlyTheBracketsTheParserNests)
{
    struct Case
    {
        juce::String text;
        bool within; // at most 3 levels
    };
    const Case cases[] = {
        { "", true },
        { "{\"a\": [1, {\"b\": 2}]}", true },
        { "[[[]]]", true },
        { "[[[[]]]]", false },
        { "{\"a\": {\"b\": {\"c\": {}}}}", false },
        { "[[[1]], [[2]], [[3]]]", true },                 // depth, not count
        { "[\"[[[[[[\"]", true },                          // brackets inside a string are text
        { "['[[[[[[']", true },                            // so in the parser's other quote
        { "[\"\\\"[[[[\"]", true },                        // an escaped quote does not end it
        { "[\"\\\\\", [[[[]]]]]", false },                 // an escaped backslash does
        { "]]]]]][[[[", false },                           // closings never make room
        { repeated ("[", 100000), false },
        { "{\"a\": \"" + repeated ("[", 100000), true }, // an unclosed string is text to its end
    };
    for (const auto& c : cases)
        EXPECT_EQ (c.within, isJsonNestingWithin (c.text, 3)) << c.text.substring (0, 60);
}

TEST (TextNesting, XmlCountsOnlyTheElementsTheParserNests)
{
    struct Case
    {
        juce::String text;
        bool within; // at most 3 levels
    };
    const Case cases[] = {
        { "", true },
        { "<?xml version=\"1.0\"?>\n<a><b><c/></b></a>", true },
        { "<a><b><c></c></b></a>", true },
        { "<a><b><c><d/></c></b></a>", true },
        { "<a><b><c><d></d></c></b></a>", false },
        { "<a><b/><b/><b/><b><c/></b></a>", true },                       // depth, not count
        { "<a x=\"/>\"><b y='/>'><c z=\">\"><d>", false },                  // quoted values hide nothing
        { "<a><!-- <b><c><d> --></a>", true },                              // comments are skipped
        { "<a <!-- \" --> ><b <!-- \" --> ><c><d>", false },                // also inside a tag
        { "<a><![CDATA[<b><c><d>]]></a>", true },
        { "<a><?pi <b><c><d> ?></a>", true },
        { "<a/ ><b><c><d>", false },                                       // "/ >" closes nothing
        { "</a></a></a><a><b><c><d>", false },                              // closings never make room
        { "<!DOCTYPE a [<!ENTITY e \"<b><c><d>\">]><a>&e;</a>", false },   // entities could nest
        { "<a><!foo><b>", false },
        { "<a>&lt;b&gt;&lt;c&gt;&lt;d&gt;</a>", true },
        { repeated ("<a>", 100000), false },
    };
    for (const auto& c : cases)
        EXPECT_EQ (c.within, isXmlNestingWithin (c.text, 3)) << c.text.substring (0, 60);
}

TEST (TextNesting, TheLimitLeavesRoomForRealFiles)
{
    EXPECT_TRUE (isJsonNestingWithin (repeated ("[", maxTextNesting) + repeated ("]", maxTextNesting)));
    EXPECT_FALSE (isJsonNestingWithin (repeated ("[", maxTextNesting + 1)));
    EXPECT_TRUE (isXmlNestingWithin (repeated ("<a>", maxTextNesting)));
    EXPECT_FALSE (isXmlNestingWithin (repeated ("<a>", maxTextNesting + 1)));
}
