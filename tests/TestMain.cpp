#include "tests/TestDeliverable.h"

#include <juce_events/juce_events.h>

#include <gtest/gtest.h>

bool testRunsAsStandalone = false;

bool isStandaloneApplication()
{
    return testRunsAsStandalone;
}

// JUCE-side tests need JUCE's message manager, as in a host.
int main (int argc, char** argv)
{
    testing::InitGoogleTest (&argc, argv);
    juce::ScopedJuceInitialiser_GUI juce;
    return RUN_ALL_TESTS();
}
