// The standalone program killed with SIGKILL while its web view runs, as a crash would end
// it: nothing that it started may outlive it.
#include "tests/KilledParent.h"

#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <thread>

TEST (StandaloneKill, NothingItStartedOutlivesTheKilledProgram)
{
    // JUCE lets one copy of the program run per machine: while another build's tests run
    // theirs, ours ends at once with status 0, and is started again a little later.
    std::unique_ptr<KilledParent> program;
    for (int attempt = 0; attempt < 120; ++attempt)
    {
        program = std::make_unique<KilledParent> (std::vector<std::string> { VORN_KILLED_PROGRAM });
        if (program->waitForWebView() || ! program->exitedCleanly())
            break;
        program.reset();
        std::this_thread::sleep_for (std::chrono::seconds (2));
    }
    ASSERT_NE (nullptr, program) << "another copy of the program kept running";
    ASSERT_TRUE (program->recordedWebViewChild()) << describe (program->descendants()) << program->log();

    constexpr int goneWithinMs = 5000;
    const auto left = program->killAndWait (goneWithinMs);
    EXPECT_TRUE (left.empty()) << "alive " << goneWithinMs << " ms after the program was killed:\n"
                               << describe (left) << "started by the program:\n" << describe (program->descendants());
}
