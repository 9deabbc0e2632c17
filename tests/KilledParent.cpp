/*
 * Runs a program as a child of the test and follows its process tree through snapshots of /proc.
 * The constructor makes the test a subreaper, notes the children it already has, and then forks;
 * waitForWebView records the descendants while their parent links still lead to the program. After
 * the program is killed, those links change, so survivors are found both among the test's adopted
 * children and in the recorded list. The exit status is collected in one place, reaped, and the
 * methods that signal the program check it first so that they never signal a pid that has been
 * given up.
 */
#include "tests/KilledParent.h"
#include "tests/ProcFile.h"

#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <limits>
#include <optional>
#include <sstream>
#include <thread>

extern char** environ;

namespace
{
struct Entry
{
    KilledParent::Process process;
    pid_t parent = 0;
    char state = '?';
    long long cpuTicks = 0; // user and system time, all threads together
};

std::optional<Entry> readEntry (pid_t pid)
{
    const auto folder = "/proc/" + std::to_string (pid);
    // For "12 (a) b) S 1" the first '(' and the last ')' give the name "a) b".
    const auto stat = readProcFile (folder + "/stat");
    // The name stands in parentheses and may hold either itself: the fields follow the last ')'.
    const auto open = stat.find ('('), close = stat.rfind (')');
    // Skipping the ')' and the space after it must stay inside the text, or substr would throw; an
    // empty text, from a process that has gone, ends here too.
    if (open == std::string::npos || close == std::string::npos || close + 2 > stat.size())
        return std::nullopt;

    Entry e;
    e.process.pid = pid;
    e.process.name = stat.substr (open + 1, close - open - 1);
    std::istringstream fields (stat.substr (close + 2));
    fields >> e.state >> e.parent;
    // State and parent were fields 3 and 4, so the loop reads 5 to 21 and leaves the stream at
    // field 22, the start time. Fields 14 and 15 are the user and system ticks that are summed.
    for (int field = 5; field < 22; ++field)
    {
        long long value = 0;
        fields >> value;
        if (field == 14 || field == 15)
            e.cpuTicks += value;
    }
    fields >> e.process.startTime;
    if (! fields)
        return std::nullopt;

    e.process.commandLine = readProcFile (folder + "/cmdline");
    // The kernel ends each argument with a zero byte. As spaces they let isWebViewChild look for
    // its flag with a space on both sides, which matches a whole argument only.
    std::replace (e.process.commandLine.begin(), e.process.commandLine.end(), '\0', ' ');
    return e;
}

std::vector<Entry> everyProcess()
{
    std::vector<Entry> all;
    if (auto* proc = opendir ("/proc"))
    {
        // Names that are not numbers become 0 and are skipped. A process that ends between the
        // listing and the read yields no entry and is left out.
        while (auto* item = readdir (proc))
            if (const auto pid = (pid_t) std::atoi (item->d_name); pid > 0)
                if (auto e = readEntry (pid))
                    all.push_back (*e);
        closedir (proc);
    }
    return all;
}

// A process that has ended stays listed in /proc as a zombie until its parent reaps it, so being
// listed is not enough to count as alive.
bool isAlive (const Entry& e)
{
    return e.state != 'Z' && e.state != 'X';
}

// Every process below the roots, the roots included.
std::vector<Entry> treeBelow (const std::vector<pid_t>& roots, const std::vector<Entry>& all)
{
    // Works on one snapshot, in which each process has one parent, so an entry is added once as
    // long as no root lies below another. A root that is missing from the snapshot adds nothing
    // itself, but its children are still followed.
    std::vector<Entry> tree;
    std::vector<pid_t> pending (roots);
    while (! pending.empty())
    {
        const auto pid = pending.back();
        pending.pop_back();
        for (const auto& e : all)
        {
            if (e.process.pid == pid)
                tree.push_back (e);
            if (e.parent == pid)
                pending.push_back (e.process.pid);
        }
    }
    return tree;
}

bool isWebViewChild (const KilledParent::Process& p)
{
    return p.commandLine.find (" --juce-gtkwebkitfork-child ") != std::string::npos;
}

bool contains (const std::vector<pid_t>& pids, pid_t pid)
{
    return std::find (pids.begin(), pids.end(), pid) != pids.end();
}

void sleepMs (int ms)
{
    std::this_thread::sleep_for (std::chrono::milliseconds (ms));
}
} // namespace

KilledParent::KilledParent (const std::vector<std::string>& arguments, const Environment& further)
{
    // This and the list of own children come before the fork: orphans must find the subreaper in
    // place, and the program must not be listed among the children that alive() skips.
    prctl (PR_SET_CHILD_SUBREAPER, 1);
    for (const auto& e : everyProcess())
        if (e.parent == getpid())
            ownChildren.push_back (e.process.pid);
    if (! x.running())
        return;

    // mkdtemp writes the final name over the X's, so this has to be a writable array.
    char folder[] = "/tmp/vorn-killed-parent-XXXXXX";
    if (mkdtemp (folder) == nullptr)
        return;
    home = folder;

    // Everything is prepared before the fork: the child only redirects its output and starts.
    Environment settings = {
        { "HOME", home }, { "XDG_CONFIG_HOME", home + "/.config" }, { "XDG_CACHE_HOME", home + "/.cache" },
        { "XDG_DATA_HOME", home + "/.local/share" }, { "KESTRUNE_KITS_FOLDER", home + "/kits" },
        { "TMPDIR", home }, { "DISPLAY", x.displayName() }
    };
    settings.insert (settings.end(), further.begin(), further.end());
    std::vector<std::string> environment;
    for (auto** variable = environ; *variable != nullptr; ++variable)
    {
        const std::string text (*variable);
        const auto name = text.substr (0, text.find ('='));
        // An inherited variable that is also set here is dropped, so the program cannot pick up
        // the test's own value, such as its real HOME.
        if (std::none_of (settings.begin(), settings.end(), [&] (const auto& s) { return s.first == name; }))
            environment.push_back (text);
    }
    for (const auto& s : settings)
        environment.push_back (s.first + "=" + s.second);

    // These pointers lead into the strings of arguments and environment, so neither may change
    // before execve.
    std::vector<char*> argv, envp;
    for (const auto& a : arguments)
        argv.push_back (const_cast<char*> (a.c_str()));
    argv.push_back (nullptr);
    for (const auto& e : environment)
        envp.push_back (const_cast<char*> (e.c_str()));
    envp.push_back (nullptr);
    const auto logPath = home + "/program.log";

    pid = fork();
    if (pid == 0)
    {
        // The program, not its web view, goes with a test that is itself killed.
        prctl (PR_SET_PDEATHSIG, SIGKILL);
        const auto fd = open (logPath.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0644);
        if (fd >= 0)
        {
            dup2 (fd, 1);
            dup2 (fd, 2);
        }
        execve (argv[0], argv.data(), envp.data());
        // Reached only when execve fails. _exit leaves out the exit handlers and buffered output
        // that the child copied from the test.
        _exit (127);
    }
}

KilledParent::~KilledParent()
{
    if (pid > 0 && exitStatus < 0)
        kill();
    // Up to 100 rounds with 50 ms pauses, about 5 seconds. Each round looks again, because
    // processes can be reparented as others die, and because alive() also reaps those that ended.
    for (int round = 0; pid > 0 && round < 100; ++round)
    {
        const auto left = alive();
        if (left.empty())
            break;
        for (const auto& p : left)
            ::kill (p.pid, SIGKILL);
        sleepMs (50);
    }
    if (! home.empty())
    {
        // With an error code remove_all reports a failure there instead of throwing out of the
        // destructor.
        std::error_code ignored;
        std::filesystem::remove_all (home, ignored);
    }
}

bool KilledParent::waitForWebView (int timeoutMs)
{
    if (pid <= 0)
        return false;
    const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds (timeoutMs);
    while (std::chrono::steady_clock::now() < end)
    {
        if (reaped (WNOHANG))
            return false;
        const auto tree = treeBelow ({ pid }, everyProcess());
        // The kernel keeps 15 characters of a process's name.
        if (std::any_of (tree.begin(), tree.end(), [] (const Entry& e) { return e.process.name == "WebKitWebProces"; }))
        {
            // A moment for the page to load and the rest of the web view's processes to start.
            sleepMs (1500);
            // A new snapshot is taken after the pause, so processes started meanwhile are recorded
            // as well. The program itself is left out.
            recorded.clear();
            for (const auto& e : treeBelow ({ pid }, everyProcess()))
                if (e.process.pid != pid)
                    recorded.push_back (e.process);
            return true;
        }
        sleepMs (100);
    }
    return false;
}

void KilledParent::kill()
{
    // An ended program's pid may already belong to another process.
    if (pid <= 0 || exitStatus >= 0)
        return;
    ::kill (pid, SIGKILL);
    // Blocks until the program is reaped, so exitStatus is set on return, 137 (128 + 9) if SIGKILL
    // ended it.
    reaped (0);
}

// WNOHANG makes this a poll, 0 makes it wait. Once a status is stored waitpid is not called again,
// since the pid is then free for another process.
bool KilledParent::reaped (int options)
{
    int status = 0;
    if (exitStatus < 0 && waitpid (pid, &status, options) == pid)
        exitStatus = WIFEXITED (status) ? WEXITSTATUS (status) : 128 + WTERMSIG (status);
    return exitStatus >= 0;
}

// Both callers make sure that the program has been reaped first; otherwise the waitpid below could
// take its exit status before reaped stored it.
std::vector<KilledParent::Process> KilledParent::alive()
{
    auto all = everyProcess();
    // Orphans that ended are the test's to reap, as a subreaper.
    std::vector<pid_t> roots;
    for (const auto& e : all)
    {
        if (e.parent != getpid() || contains (ownChildren, e.process.pid))
            continue;
        if (isAlive (e))
            roots.push_back (e.process.pid);
        else
            waitpid (e.process.pid, nullptr, WNOHANG);
    }

    std::vector<Process> found;
    for (const auto& e : treeBelow (roots, all))
        if (isAlive (e))
            found.push_back (e.process);
    // A recorded descendant could also have been adopted by some other subreaper.
    for (const auto& r : recorded)
    {
        const auto now = readEntry (r.pid);
        const auto listed = std::any_of (found.begin(), found.end(), [&] (const Process& p) { return p.pid == r.pid; });
        // The same pid with another start time is a different process that got the number later.
        // Those already found through the tree are not added twice.
        if (now && now->process.startTime == r.startTime && isAlive (*now) && ! listed)
            found.push_back (now->process);
    }
    return found;
}

bool KilledParent::recordedWebViewChild() const
{
    return std::any_of (recorded.begin(), recorded.end(), isWebViewChild);
}

bool KilledParent::signalWebViewChild (int signal)
{
    const auto child = std::find_if (recorded.begin(), recorded.end(), isWebViewChild);
    return child != recorded.end() && ::kill (child->pid, signal) == 0;
}

bool KilledParent::running()
{
    return pid > 0 && ! reaped (WNOHANG);
}

double KilledParent::cpuShareOver (int periodMs)
{
    const auto start = std::chrono::steady_clock::now();
    const auto before = readEntry (pid);
    sleepMs (periodMs);
    const auto after = readEntry (pid);
    // The time is measured rather than taken from periodMs, as a sleep can run over. With 100
    // ticks a second, 30 ticks over 1 second give 0.3.
    const std::chrono::duration<double> elapsed = std::chrono::steady_clock::now() - start;
    if (! before || ! after)
        return std::numeric_limits<double>::quiet_NaN();
    return (double) (after->cpuTicks - before->cpuTicks) / (double) sysconf (_SC_CLK_TCK) / elapsed.count();
}

void KilledParent::requestQuit()
{
    if (running())
        ::kill (pid, SIGTERM);
}

int KilledParent::waitForExit (int timeoutMs)
{
    const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds (timeoutMs);
    // Each call of running() also polls for the end, which is what fills exitStatus; after a
    // timeout it is still -1.
    while (running() && std::chrono::steady_clock::now() < end)
        sleepMs (50);
    return exitStatus;
}

std::vector<KilledParent::Process> KilledParent::killAndWait (int timeoutMs)
{
    kill();
    const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds (timeoutMs);
    for (;;)
    {
        // Looked at before the deadline is tested, so even a timeout of 0 gets one true answer.
        auto left = alive();
        if (left.empty() || std::chrono::steady_clock::now() >= end)
            return left;
        sleepMs (50);
    }
}

std::string KilledParent::log() const
{
    if (! x.running())
        return "the X server did not start";
    const auto text = readProcFile (home + "/program.log");
    // Keeps the end of a long log: of 5000 characters, the last 4000.
    return text.size() > 4000 ? text.substr (text.size() - 4000) : text;
}

std::string describe (const std::vector<KilledParent::Process>& processes)
{
    std::string text;
    for (const auto& p : processes)
        text += std::to_string (p.pid) + " " + p.name + ": " + p.commandLine + "\n";
    return text;
}
