#pragma once

#include <juce_graphics/juce_graphics.h>

// Where a window goes so that it lies on the work area: pulled back from the right and the
// bottom, and then onto the top left, which wins for a window larger than the area so that
// its title bar stays reachable.
juce::Point<int> placeWindowOnArea (juce::Rectangle<int> window, juce::Rectangle<int> workArea);
