#pragma once

#include <juce_core/juce_core.h>

// Opens an address in the user's default browser. On Linux the address reaches xdg-open as
// one argument of its own, with no shell in between: JUCE's own launcher hands a command line
// to /bin/sh, where "$(...)" or a backtick in an address would run as a command. Elsewhere it
// is JUCE's launcher, which opens the address through the system without a command line.
// False when nothing could be started.
bool openInDefaultBrowser (const juce::String& address);
