// A host that dies with the plug-in's editor open, as a crashing host would: nothing that the
// plug-in started may outlive it.
#include "tests/KilledParent.h"
#include "tests/standalone/XServer.h"

#include <gtest/gtest.h>

namespace
{
constexpr int startTimeoutMs = 60000;
constexpr int goneWithinMs = 5000;
} // namespace

TEST (EditorHostKill, NothingThePlugInStartedOutlivesTheKilledHost)
{
    XServer x;
    ASSERT_TRUE (x.running());

    KilledParent host ({ VORN_EDITOR_HOST }, x.displayName());
    ASSERT_TRUE (host.waitForWebView (startTimeoutMs)) << host.log();
    ASSERT_TRUE (host.recordedWebViewChild()) << describe (host.descendants());

    const auto left = host.killAndWait (goneWithinMs);
    EXPECT_TRUE (left.empty()) << "alive " << goneWithinMs << " ms after the host was killed:\n"
                               << describe (left) << "started by the plug-in:\n" << describe (host.descendants());
}
