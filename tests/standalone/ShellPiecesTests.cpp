// The standalone program's own small pieces, in process: where its window goes, the lock
// that keeps one copy running per settings folder, and what a dead peer's SIGPIPE does.
#include "standalone/InstanceLock.h"
#include "standalone/ProcessSignals.h"
#include "standalone/WindowPlacement.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>

TEST (WindowPlacement, KeepsTheWindowOnTheWorkArea)
{
    struct Case
    {
        const char* what;
        juce::Rectangle<int> window;
        juce::Point<int> expected;
    };
    const juce::Rectangle<int> area (0, 30, 1280, 770);
    const Case cases[] = {
        { "inside: where it was", { 100, 80, 800, 500 }, { 100, 80 } },
        { "beyond the right and the bottom: pulled back", { 900, 600, 800, 500 }, { 480, 300 } },
        { "above the area: moved down to it", { 100, 0, 800, 500 }, { 100, 30 } },
        { "larger than the area: its top left on the area's", { -3456, -3736, 8192, 8192 }, { 0, 30 } },
    };
    for (const auto& c : cases)
        EXPECT_EQ (c.expected, placeWindowOnArea (c.window, area)) << c.what;
}

TEST (InstanceLock, OneCopyAtATimeAndNothingStaleAfterIt)
{
    const auto folder = juce::File::createTempFile ("vorn-lock");
    ASSERT_TRUE (folder.createDirectory());
    const auto file = folder.getChildFile ("Settings/Vorn.lock");

    {
        InstanceLock first (file);
        EXPECT_EQ (InstanceLock::State::held, first.getState());
        EXPECT_TRUE (file.existsAsFile());
    }

    // Another process holds it until it ends, and is named.
    int ready[2];
    ASSERT_EQ (0, pipe (ready));
    const auto path = file.getFullPathName().toStdString();
    const auto other = fork();
    if (other == 0)
    {
        const auto fd = open (path.c_str(), O_RDWR);
        struct flock lock {};
        lock.l_type = F_WRLCK;
        lock.l_whence = SEEK_SET;
        const char result = fd >= 0 && fcntl (fd, F_SETLK, &lock) == 0 ? 'y' : 'n';
        [[maybe_unused]] const auto written = write (ready[1], &result, 1);
        pause();
        _exit (0);
    }
    ASSERT_GT (other, 0);
    char result = 0;
    ASSERT_EQ (1, read (ready[0], &result, 1));
    ASSERT_EQ ('y', result);
    {
        InstanceLock second (file);
        EXPECT_EQ (InstanceLock::State::heldElsewhere, second.getState());
        EXPECT_EQ (other, second.getHolder());
    }
    kill (other, SIGKILL);
    waitpid (other, nullptr, 0);
    close (ready[0]);
    close (ready[1]);
    {
        InstanceLock afterIt (file);
        EXPECT_EQ (InstanceLock::State::held, afterIt.getState());
    }

    // A folder that cannot be made is no reason to refuse to run.
    ASSERT_TRUE (folder.getChildFile ("plain").replaceWithText ("x"));
    InstanceLock nowhere (folder.getChildFile ("plain/Vorn.lock"));
    EXPECT_EQ (InstanceLock::State::unavailable, nowhere.getState());

    folder.deleteRecursively();
}

// A write to a peer that has gone fails instead of ending the program; a program it starts
// still begins with SIGPIPE's default action, as a shell pipeline relies on.
TEST (ProcessSignals, AWriteToAPeerThatHasGoneFailsAndStartedProgramsKeepTheDefault)
{
    sigset_t pipeSignal;
    sigemptyset (&pipeSignal);
    sigaddset (&pipeSignal, SIGPIPE);
    ASSERT_EQ (0, pthread_sigmask (SIG_UNBLOCK, &pipeSignal, nullptr));
    struct sigaction before {};
    sigaction (SIGPIPE, nullptr, &before);

    const auto writeToAGonePeer = []
    {
        int fds[2];
        if (pipe (fds) != 0)
            return -1;
        close (fds[0]);
        const auto written = write (fds[1], "x", 1);
        const auto error = errno;
        close (fds[1]);
        return written < 0 ? error : 0;
    };
    const auto startedShellEndsBySigpipe = []
    {
        const auto child = fork();
        if (child == 0)
        {
            execl ("/bin/sh", "sh", "-c", "kill -PIPE $$; exit 0", static_cast<char*> (nullptr));
            _exit (127);
        }
        int status = 0;
        return child > 0 && waitpid (child, &status, 0) == child && WIFSIGNALED (status) && WTERMSIG (status) == SIGPIPE;
    };

    {
        ProcessSignals signals (nullptr, nullptr);
        EXPECT_EQ (EPIPE, writeToAGonePeer());
        EXPECT_TRUE (startedShellEndsBySigpipe());
    }
    struct sigaction after {};
    sigaction (SIGPIPE, nullptr, &after);
    EXPECT_EQ (before.sa_handler, after.sa_handler);
}
