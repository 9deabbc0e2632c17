#include "standalone/ProcessSignals.h"

#include <juce_events/juce_events.h>

#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <iterator>

const int ProcessSignals::frontSignal = SIGUSR1;

namespace
{
const int handledSignals[] = { SIGINT, SIGTERM, SIGHUP, SIGUSR1 };

std::atomic<int> signalPipe { -1 };
struct sigaction previousActions[std::size (handledSignals)];
struct sigaction previousPipeAction;

extern "C" void writeSignalToPipe (int signal)
{
    const auto savedErrno = errno;
    const auto fd = signalPipe.load();
    const auto byte = (unsigned char) signal;
    [[maybe_unused]] const auto written = fd >= 0 ? write (fd, &byte, 1) : 0;
    errno = savedErrno;
}

// Caught rather than ignored: an ignored signal stays ignored across exec, in every program
// this one starts, the web view's child among them.
extern "C" void dropSignal (int) {}
} // namespace

ProcessSignals::ProcessSignals (std::function<void()> onQuit, std::function<void()> onFront)
    : quitRequested (std::move (onQuit)), frontRequested (std::move (onFront))
{
    // Non-blocking both ways: a burst of signals must never stall a handler, and a read
    // empties the pipe without waiting.
    if (pipe2 (pipeFds, O_CLOEXEC | O_NONBLOCK) != 0)
    {
        pipeFds[0] = pipeFds[1] = -1;
        return;
    }
    signalPipe.store (pipeFds[1]);
    juce::LinuxEventLoop::registerFdCallback (pipeFds[0], [this] (int fd) { readPending (fd); });

    struct sigaction action {};
    action.sa_handler = writeSignalToPipe;
    sigemptyset (&action.sa_mask);
    // Restarted system calls: the program's other threads need not expect EINTR from us.
    action.sa_flags = SA_RESTART;
    for (size_t i = 0; i < std::size (handledSignals); ++i)
        sigaction (handledSignals[i], &action, &previousActions[i]);

    // A write to a peer that has gone (the web view's child, a JACK server) then fails with
    // EPIPE instead of ending the program before the session is saved.
    action.sa_handler = dropSignal;
    sigaction (SIGPIPE, &action, &previousPipeAction);
}

ProcessSignals::~ProcessSignals()
{
    if (pipeFds[0] < 0)
        return;
    for (size_t i = 0; i < std::size (handledSignals); ++i)
        sigaction (handledSignals[i], &previousActions[i], nullptr);
    sigaction (SIGPIPE, &previousPipeAction, nullptr);
    signalPipe.store (-1);
    juce::LinuxEventLoop::unregisterFdCallback (pipeFds[0]);
    close (pipeFds[0]);
    close (pipeFds[1]);
}

void ProcessSignals::readPending (int fd)
{
    bool quit = false, front = false;
    unsigned char bytes[64];
    for (ssize_t n; (n = read (fd, bytes, sizeof (bytes))) > 0;)
        for (ssize_t i = 0; i < n; ++i)
            (bytes[i] == (unsigned char) frontSignal ? front : quit) = true;

    // However many arrived, each request runs once per wake-up.
    if (front && frontRequested)
        frontRequested();
    if (quit && quitRequested)
        quitRequested();
}
