#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

// The page's application verbs that only the standalone application has. The shared code
// cannot see JUCE's standalone holder, so each deliverable defines this; the plug-in's
// handles nothing.

// True when the standalone application handled the verb ("audio", "save", "load").
bool performStandaloneAction (const juce::String& verb, juce::Component& editorTopLevel);
