#pragma once

#include <functional>

// Carries the signals that ask a running program something to its message thread. SIGINT,
// SIGTERM and SIGHUP (Ctrl-C, kill, a closed terminal or a logout) become a quit request,
// handled like the window's close button; frontSignal, which a second start sends, becomes
// a request to show the window. The handlers only write a byte to a pipe: nothing else is
// safe inside a signal handler. SIGPIPE is caught and dropped, so that a write to a dead
// peer fails instead of ending the program. One object at a time; the handlers stay until
// it goes.
class ProcessSignals
{
public:
    static const int frontSignal;

    ProcessSignals (std::function<void()> onQuit, std::function<void()> onFront);
    ~ProcessSignals();

    ProcessSignals (const ProcessSignals&) = delete;
    ProcessSignals& operator= (const ProcessSignals&) = delete;

private:
    void readPending (int fd);

    std::function<void()> quitRequested, frontRequested;
    int pipeFds[2] = { -1, -1 };
};
