// Compiled into the VST3 plug-in only: a host process never has the standalone holder.
#include "processor/VornProcessor.h"

#include "editor/InterfaceSettings.h"
#include "editor/StandaloneActions.h"

bool isStandaloneApplication()
{
    return false;
}

// The plug-in has no audio settings window, no state dialogs and no session of its own.
bool performStandaloneAction (const juce::String&, juce::Component&)
{
    return false;
}

void saveStandaloneSession (bool)
{
}
