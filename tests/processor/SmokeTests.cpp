/*
 * Checks that a directly constructed processor reports the name Vorn.
 */
#include "processor/VornProcessor.h"

#include <gtest/gtest.h>

TEST (Processor, IsNamedVorn)
{
    VornProcessor p;
    EXPECT_EQ (juce::String ("Vorn"), p.getName());
}
