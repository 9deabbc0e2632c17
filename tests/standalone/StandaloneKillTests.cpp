// The standalone program, or its web view alone, killed with SIGKILL as a crash would end it:
// nothing the program started may outlive it, and the program outlives its web view.
#include "tests/KilledParent.h"

#include <gtest/gtest.h>

#include <stdlib.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <thread>

namespace
{
// Each program has a home of its own, so no other copy of it stands in its way; the tests
// check that its web view came.
std::unique_ptr<KilledParent> startWithWebView (const KilledParent::Environment& environment = {})
{
    auto program = std::make_unique<KilledParent> (std::vector<std::string> { VORN_KILLED_PROGRAM }, environment);
    program->waitForWebView();
    return program;
}

// A machine without JACK, which the program starts on all the same: the loader finds these
// empty files first and refuses them, as if there were no JACK library at all.
struct NoJackLibrary
{
    std::string folder;

    NoJackLibrary()
    {
        char name[] = "/tmp/vorn-no-jack-XXXXXX";
        if (mkdtemp (name) == nullptr)
            return;
        folder = name;
        for (const auto* file : { "/libjack.so.0", "/libjack.so" })
            std::ofstream (folder + file);
    }

    ~NoJackLibrary()
    {
        std::error_code ignored;
        std::filesystem::remove_all (folder, ignored);
    }
};

bool fileHolds (const std::string& path, const std::string& text)
{
    std::ifstream in (path, std::ios::binary);
    const std::string content ((std::istreambuf_iterator<char> (in)), std::istreambuf_iterator<char>());
    return content.find (text) != std::string::npos;
}
} // namespace

TEST (StandaloneKill, NothingItStartedOutlivesTheKilledProgram)
{
    const auto program = startWithWebView();
    ASSERT_TRUE (program->recordedWebViewChild()) << describe (program->descendants()) << program->log();

    constexpr int goneWithinMs = 5000;
    const auto left = program->killAndWait (goneWithinMs);
    EXPECT_TRUE (left.empty()) << "alive " << goneWithinMs << " ms after the program was killed:\n"
                               << describe (left) << "started by the program:\n" << describe (program->descendants());
}

// A display that crashes, or an out-of-memory kill of the web view alone, must not cost the
// musician the program or the session: the editor may go blank, nothing more.
TEST (StandaloneKill, TheProgramOutlivesItsKilledWebViewQuietlyAndStillSavesOnQuit)
{
    // JACK's library blocks SIGPIPE in the thread that loads it, the message thread, which
    // hides a write to the dead web view where JACK is installed.
    const NoJackLibrary noJack;
    ASSERT_FALSE (noJack.folder.empty());
    struct Case
    {
        const char* machine;
        KilledParent::Environment environment;
    };
    const Case cases[] = {
        { "with JACK", {} },
        { "without JACK", { { "LD_LIBRARY_PATH", noJack.folder } } },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.machine);
        const auto program = startWithWebView (c.environment);
        ASSERT_TRUE (program->killWebViewChild()) << describe (program->descendants()) << program->log();

        // Time for the program to meet the loss: its next message to the page, the hang-up.
        std::this_thread::sleep_for (std::chrono::seconds (1));
        const auto share = program->cpuShareOver (2000);
        ASSERT_TRUE (program->running()) << "ended with status " << program->status() << "\n" << program->log();
        EXPECT_LT (share, quietCoreShare) << "of one core, with the web view gone";

        const auto settings = program->homeFolder() + "/.config/Vorn/Vorn.settings";
        EXPECT_FALSE (fileHolds (settings, "\"filterState\""));
        EXPECT_EQ (0, program->quit (10000)) << program->log();
        EXPECT_TRUE (fileHolds (settings, "\"filterState\"")) << "the session was not saved on quit";
    }
}

// A web view that hangs while the program quits is ended with SIGTERM once it has had its
// time; dying of that signal must count as ended, or the quit would spin for ever.
TEST (StandaloneKill, AQuitOutlastsAWebViewThatHangsAndThenDiesOfTheSignal)
{
    const auto program = startWithWebView();
    ASSERT_TRUE (program->signalWebViewChild (SIGSTOP)) << describe (program->descendants()) << program->log();

    program->requestQuit();
    // Past the program's wait for the web view to go by itself, so that its SIGTERM is pending.
    std::this_thread::sleep_for (std::chrono::seconds (3));
    ASSERT_TRUE (program->signalWebViewChild (SIGCONT));

    EXPECT_EQ (0, program->waitForExit (10000)) << program->log();
    EXPECT_TRUE (fileHolds (program->homeFolder() + "/.config/Vorn/Vorn.settings", "\"filterState\""))
        << "the session was not saved on quit";
}
