// A host with the plug-in's editor open, killed with SIGKILL as a crashing host would end: nothing
// the plug-in started may outlive it. And the reverse: the editor's web view killed alone must
// neither take the host with it nor keep it busy.
#include "tests/KilledParent.h"

#include <gtest/gtest.h>

#include <chrono>
#include <thread>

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

// The host leaves SIGPIPE at its default action: a write to the dead web view that raised it
// would end the host.
TEST (EditorHostKill, TheHostOutlivesTheEditorsKilledWebViewAndStaysQuiet)
{
    KilledParent host ({ VORN_KILLED_PROGRAM });
    ASSERT_TRUE (host.waitForWebView()) << host.log();
    ASSERT_TRUE (host.killWebViewChild()) << describe (host.descendants());

    std::this_thread::sleep_for (std::chrono::seconds (1));
    const auto share = host.cpuShareOver (2000);
    ASSERT_TRUE (host.running()) << "ended with status " << host.status() << "\n" << host.log();
    EXPECT_LT (share, quietCoreShare) << "of one core, with the web view gone";
}
