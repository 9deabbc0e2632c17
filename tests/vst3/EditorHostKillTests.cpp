// A host that dies with the plug-in's editor open, as a crashing host would: nothing that the
// plug-in started may outlive it.
#include "tests/KilledParent.h"

#include <gtest/gtest.h>

TEST (EditorHostKill, NothingThePlugInStartedOutlivesTheKilledHost)
{
    KilledParent host ({ VORN_KILLED_PROGRAM });
    ASSERT_TRUE (host.waitForWebView()) << host.log();
    ASSERT_TRUE (host.recordedWebViewChild()) << describe (host.descendants());

    constexpr int goneWithinMs = 5000;
    const auto left = host.killAndWait (goneWithinMs);
    EXPECT_TRUE (left.empty()) << "alive " << goneWithinMs << " ms after the host was killed:\n"
                               << describe (left) << "started by the plug-in:\n" << describe (host.descendants());
}
