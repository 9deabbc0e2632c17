#pragma once

// Starts a program whose window holds the web view on a private X server and, once the web
// view's processes run, kills it with SIGKILL and finds what outlived it, or kills the web
// view's child and watches how the program bears it. The test process becomes a subreaper,
// so that orphans are reparented to it rather than to init: it can still tell them apart, and
// reap and end them.
#include "tests/standalone/XServer.h"

#include <signal.h>
#include <sys/types.h>

#include <string>
#include <utility>
#include <vector>

// The most of one core that a program whose web view has gone may use over a while: a thread
// that spins takes a whole one, the idle program a few per cent.
constexpr double quietCoreShare = 0.3;

class KilledParent
{
public:
    struct Process
    {
        pid_t pid = 0;
        unsigned long long startTime = 0; // tells a process from a later one with its pid
        std::string name;
        std::string commandLine;
    };

    using Environment = std::vector<std::pair<std::string, std::string>>;

    // Starts the program with a fresh home folder (HOME, the XDG folders, the kits folder and
    // TMPDIR all inside it), and with the further variables given.
    explicit KilledParent (const std::vector<std::string>& arguments, const Environment& further = {});

    // Ends and reaps whatever is left, then removes the home folder.
    ~KilledParent();

    // Waits until a descendant named "WebKitWebProcess" runs, then records every descendant.
    // False when the program ends first or the time runs out.
    bool waitForWebView (int timeoutMs = 60000);

    // Whether the program ended with status 0 on its own, as a second copy of it does.
    bool exitedCleanly() const { return exitStatus == 0; }

    // The program's exit status (128 + the signal when killed), or -1 while it runs.
    int status() const { return exitStatus; }

    // The descendants recorded by waitForWebView.
    const std::vector<Process>& descendants() const { return recorded; }

    // Whether the recorded descendants hold the web view's child process.
    bool recordedWebViewChild() const;

    // SIGKILL to the program alone, its descendants left to end by themselves; then waits up
    // to timeoutMs for every descendant, recorded or started later, to end and returns those
    // still alive.
    std::vector<Process> killAndWait (int timeoutMs);

    // SIGKILL to the recorded web view child alone, as a crash or an out-of-memory kill would
    // end it. False when there is none.
    bool killWebViewChild() { return signalWebViewChild (SIGKILL); }

    // The signal to the recorded web view child alone; false when there is none.
    bool signalWebViewChild (int signal);

    // Whether the program is still running.
    bool running();

    // The share of one core that the program used over the next periodMs; NaN when it has gone.
    double cpuShareOver (int periodMs);

    // SIGTERM, an orderly quit; the exit status (128 + the signal when killed), or -1 when the
    // program still runs after timeoutMs.
    int quit (int timeoutMs)
    {
        requestQuit();
        return waitForExit (timeoutMs);
    }

    // SIGTERM, without waiting.
    void requestQuit();

    // The exit status once the program has ended, or -1 when it still runs after timeoutMs.
    int waitForExit (int timeoutMs);

    // The home folder the program was given.
    const std::string& homeFolder() const { return home; }

    // The program's own output.
    std::string log() const;

    KilledParent (const KilledParent&) = delete;
    KilledParent& operator= (const KilledParent&) = delete;

private:
    void kill();
    bool reaped (int options);
    std::vector<Process> alive();

    XServer x;
    std::string home;
    pid_t pid = -1;
    int exitStatus = -1;
    std::vector<pid_t> ownChildren; // the test's children that are not the program's, such as Xvfb
    std::vector<Process> recorded;
};

// One line per process, for a failure message.
std::string describe (const std::vector<KilledParent::Process>& processes);
