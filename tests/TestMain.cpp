#include "tests/TestDeliverable.h"

#include "editor/InterfaceSettings.h"
#include "editor/StandaloneActions.h"

#include <juce_events/juce_events.h>

#include <gtest/gtest.h>

bool testRunsAsStandalone = false;
std::vector<juce::String> standaloneActionsPerformed;
std::vector<bool> standaloneSessionSaves;

bool isStandaloneApplication()
{
    return testRunsAsStandalone;
}

bool performStandaloneAction (const juce::String& verb, juce::Component&)
{
    if (! testRunsAsStandalone || (verb != "audio" && verb != "save" && verb != "load"))
        return false;
    standaloneActionsPerformed.push_back (verb);
    return true;
}

void saveStandaloneSession (bool startLast)
{
    if (testRunsAsStandalone)
        standaloneSessionSaves.push_back (startLast);
}

#if JUCE_LINUX
extern "C" int juce_gtkWebkitMain (int argc, const char* const* argv);
#endif

void startWebViewsFromThisProgram()
{
    // JUCE asks whether it runs as an application by this pointer alone; nothing calls it.
    juce::JUCEApplicationBase::createInstance = []() -> juce::JUCEApplicationBase* { return nullptr; };
}

// JUCE-side tests need JUCE's message manager, as in a host.
int main (int argc, char** argv)
{
#if JUCE_LINUX
    // A web view's child process: this program, started again by JUCE.
    if (argc >= 2 && juce::String (argv[1]) == "--juce-gtkwebkitfork-child")
        return juce_gtkWebkitMain (argc, argv);
#endif

    testing::InitGoogleTest (&argc, argv);
    juce::ScopedJuceInitialiser_GUI juce;
    return RUN_ALL_TESTS();
}
