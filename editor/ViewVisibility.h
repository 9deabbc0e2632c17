#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

// Whether anyone can see the component: it and its parents are visible, its window is not
// minimised and, on X11, the window is actually mapped on screen. A host that hides or
// minimises the window that holds a plug-in's editor tells JUCE nothing; the X server knows.
bool isOnScreen (const juce::Component& component);
