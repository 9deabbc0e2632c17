// The standalone program's own small pieces, in process: where its window goes and the lock
// that keeps one copy running per settings folder.
#include "standalone/InstanceLock.h"
#include "standalone/WindowPlacement.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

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
