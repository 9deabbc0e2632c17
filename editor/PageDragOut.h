#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

// Starts dragging a file out of the program (into a DAW's track, a folder) while the user
// holds the mouse button down on the page shown by the view. False when no drag started,
// for instance because the button was already released.
bool dragFileOutOfPage (const juce::File& file, juce::Component& view);
