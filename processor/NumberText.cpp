/*
 * Checks a text's form by hand before converting it, because JUCE's conversion also accepts text
 * that merely starts like a number. Number vars skip that check and only have to be finite.
 */
#include "processor/NumberText.h"

#include <cmath>

bool readNumber (const juce::var& value, double& out)
{
    if (value.isDouble() || value.isInt() || value.isInt64())
    {
        out = (double) value;
        return std::isfinite (out);
    }
    const auto text = value.toString().trim();
    auto p = text.getCharPointer();
    if (*p == '-' || *p == '+')
        ++p;
    int digits = 0;
    while (juce::CharacterFunctions::isDigit (*p))
        ++p, ++digits;
    if (*p == '.')
    {
        ++p;
        while (juce::CharacterFunctions::isDigit (*p))
            ++p, ++digits;
    }
    // Digits on both sides of the point count together, so "5." and ".5" pass but "-." does not.
    if (digits == 0)
        return false;
    if (*p == 'e' || *p == 'E')
    {
        ++p;
        if (*p == '-' || *p == '+')
            ++p;
        int exponentDigits = 0;
        while (juce::CharacterFunctions::isDigit (*p))
            ++p, ++exponentDigits;
        if (exponentDigits == 0)
            return false;
    }
    if (! p.isEmpty())
        return false;

    auto start = text.getCharPointer();
    out = juce::CharacterFunctions::readDoubleValue (start);
    // A well-formed text can still overflow; out has then been written although the result is
    // false.
    return std::isfinite (out);
}
