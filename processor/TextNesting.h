#pragma once

#include <juce_core/juce_core.h>

// JUCE's JSON and XML parsers recurse once per level of nesting, so a small file of nothing
// but openings ("[[[[..." or "<a><a><a>...") overflows the stack and ends the program. Outside
// text is measured with these first: one pass, no recursion, reading the text as the parsers
// will, and counting rather more levels than they would where the two could differ.

// Far deeper than any file or document of this program nests (a kit two levels, a preset four).
constexpr int maxTextNesting = 32;

// False when arrays and objects nest deeper than maxDepth.
bool isJsonNestingWithin (const juce::String& text, int maxDepth = maxTextNesting);

// False when elements nest deeper than maxDepth, or when the text holds a document type
// declaration, whose entities could add elements that the text does not show.
bool isXmlNestingWithin (const juce::String& text, int maxDepth = maxTextNesting);
