#pragma once

#include <juce_core/juce_core.h>

#include <vector>

// Tests decide which deliverable the processor believes it runs in.
extern bool testRunsAsStandalone;

// What the page asked of the standalone application while testRunsAsStandalone was set:
// the verbs "audio", "save", "load", and the startLast of every session save.
extern std::vector<juce::String> standaloneActionsPerformed;
extern std::vector<bool> standaloneSessionSaves;

// On Linux JUCE's web view runs in a child process. A plug-in starts it through a helper that
// loads the plug-in's library, which a test program is not; this makes JUCE start this
// program again instead, which main() hands to JUCE. Call it before the first web view.
void startWebViewsFromThisProgram();
