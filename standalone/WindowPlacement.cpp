/*
 * Clamps a window's top left corner into a work area, each axis on its own.
 */
#include "standalone/WindowPlacement.h"

juce::Point<int> placeWindowOnArea (juce::Rectangle<int> window, juce::Rectangle<int> workArea)
{
    // On an area from 0 to 1920, a window 500 wide at 1800 moves to 1420.
    return { juce::jmax (workArea.getX(), juce::jmin (window.getX(), workArea.getRight() - window.getWidth())),
             juce::jmax (workArea.getY(), juce::jmin (window.getY(), workArea.getBottom() - window.getHeight())) };
}
