#pragma once

#include <juce_core/juce_core.h>

// Reads a number that really is one: a number var, or a text of optional sign, digits with an
// optional fraction and exponent. False for any other text and for values that are not
// finite, so text from a host's state or a file never silently reads as 0.
bool readNumber (const juce::var& value, double& out);
