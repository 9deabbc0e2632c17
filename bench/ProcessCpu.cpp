/*
 * Reads CPU times from /proc for this process, chosen threads of it and the processes below it,
 * and turns them into the use within one phase. CpuPhase takes a first reading when constructed;
 * each look updates a track per descendant, and finish looks once more and converts tick
 * differences to seconds. Processes can vanish at any moment, so a failed read means "not there"
 * and is no error. A track survives its process, which keeps the work of one that has ended.
 */
#include "bench/ProcessCpu.h"
#include "tests/ProcFile.h"

#include <dirent.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <sstream>

namespace
{
// The boot clock is the one /proc's start times count on.
unsigned long long ticksSinceBoot()
{
    timespec now {};
    clock_gettime (CLOCK_BOOTTIME, &now);
    return (unsigned long long) ((double) now.tv_sec * clockTicksPerSecond()
                                 + (double) now.tv_nsec * clockTicksPerSecond() / 1e9);
}

long long ownTicks()
{
    // The process's own stat line covers all its threads, so those set apart are included here as
    // well.
    const auto self = readProcess (getpid());
    return self ? self->cpuTicks : 0;
}
} // namespace

double clockTicksPerSecond()
{
    static const double ticks = (double) sysconf (_SC_CLK_TCK);
    return ticks;
}

namespace
{
std::optional<ProcessTimes> readStat (const std::string& path, pid_t pid)
{
    const auto stat = readProcFile (path);
    // The name stands in parentheses and may hold either itself: the fields follow the last ')'.
    const auto open = stat.find ('('), close = stat.rfind (')');
    // Also ends here for empty text. The last test keeps the substr below within range.
    if (open == std::string::npos || close == std::string::npos || close + 2 > stat.size())
        return std::nullopt;

    ProcessTimes p;
    p.pid = pid;
    // For "42 (a) b) S 1" the name is "a) b", and the fields start at "S".
    p.name = stat.substr (open + 1, close - open - 1);
    std::istringstream fields (stat.substr (close + 2));
    fields >> p.state >> p.parent;
    // State and parent were fields 3 and 4. The loop passes over 5 to 21, adding up user and
    // system time, which leaves the stream at field 22, the start time.
    for (int field = 5; field < 22; ++field)
    {
        long long value = 0;
        fields >> value;
        if (field == 14 || field == 15) // utime, stime
            p.cpuTicks += value;
    }
    fields >> p.startTime;
    if (! fields)
        return std::nullopt;
    return p;
}
} // namespace

std::optional<ProcessTimes> readProcess (pid_t pid)
{
    return readStat ("/proc/" + std::to_string (pid) + "/stat", pid);
}

long long threadTicks (pid_t thread)
{
    const auto t = readStat ("/proc/self/task/" + std::to_string (thread) + "/stat", thread);
    // A thread that has ended, or an id of 0, counts as 0 ticks.
    return t ? t->cpuTicks : 0;
}

std::string readCommandLine (pid_t pid)
{
    auto text = readProcFile ("/proc/" + std::to_string (pid) + "/cmdline");
    // Each argument ends in a null byte, the last one too, so each is followed by a space. The
    // search in rowName for an option with a space on both sides relies on this.
    std::replace (text.begin(), text.end(), '\0', ' ');
    return text;
}

std::vector<ProcessTimes> descendantsOf (pid_t root)
{
    std::vector<ProcessTimes> all;
    if (auto* proc = opendir ("/proc"))
    {
        // Entries that are not process ids, such as "self", turn into 0 and are passed over.
        while (auto* item = readdir (proc))
            if (const auto pid = (pid_t) std::atoi (item->d_name); pid > 0)
                if (auto p = readProcess (pid))
                    all.push_back (*p);
        closedir (proc);
    }

    std::vector<ProcessTimes> tree;
    // Walks down from the root through one list read beforehand, so /proc is not read again for
    // each level. The root itself is not part of the result.
    std::vector<pid_t> pending { root };
    while (! pending.empty())
    {
        const auto parent = pending.back();
        pending.pop_back();
        for (const auto& p : all)
        {
            if (p.parent == parent && p.pid != root)
            {
                tree.push_back (p);
                pending.push_back (p.pid);
            }
        }
    }
    return tree;
}

bool isAlive (const ProcessTimes& p)
{
    // Z is a process that has ended but is not yet reaped, X a dead one.
    return p.state != 'Z' && p.state != 'X';
}

CpuPhase::CpuPhase (std::vector<pid_t> apart)
    : started (std::chrono::steady_clock::now()),
      startedTicks (ticksSinceBoot()),
      ownFirst (ownTicks()),
      apartThreads (std::move (apart))
{
    ownLast = ownFirst;
    apartFirst = apartLast = apartTicks();
    // The first look finds looked still false, so what already runs is taken as older and its past
    // use is not charged to the phase.
    look();
}

void CpuPhase::look()
{
    for (auto& [key, track] : tracks)
        track.seenNow = false;

    for (const auto& p : descendantsOf (getpid()))
    {
        // The kernel reuses process ids; the start time tells a new process from an earlier one
        // with the same number.
        const auto key = std::make_pair (p.pid, p.startTime);
        auto found = tracks.find (key);
        if (found == tracks.end())
        {
            Track fresh;
            fresh.pid = p.pid;
            // One born since the first look has used nothing before it; one that was older
            // (it joined the tree later) counts from now.
            fresh.bornInside = looked && p.startTime >= startedTicks;
            // An older process seen first at 300 ticks and last at 340 is charged 40, or 0.4 s at
            // 100 ticks a second. One born inside is charged from 0, including its work before it
            // was first seen.
            fresh.first = fresh.bornInside ? 0 : p.cpuTicks;
            found = tracks.emplace (key, fresh).first;
        }
        auto& track = found->second;
        // A process that execs after its fork takes its new name and arguments.
        if (track.name != p.name || track.commandLine.empty())
        {
            track.name = p.name;
            track.commandLine = readCommandLine (p.pid);
        }
        track.last = p.cpuTicks;
        track.seenNow = true;
    }
    ownLast = ownTicks();
    apartLast = apartTicks();
    looked = true;
}

long long CpuPhase::apartTicks() const
{
    long long sum = 0;
    for (const auto thread : apartThreads)
        sum += threadTicks (thread);
    return sum;
}

PhaseUse CpuPhase::finish()
{
    // The last look also settles seenNow, so a track it did not find belongs to a process that
    // left the tree during the phase.
    look();
    PhaseUse use;
    use.wallSeconds = std::chrono::duration<double> (std::chrono::steady_clock::now() - started).count();
    use.ownSeconds = (double) (ownLast - ownFirst) / clockTicksPerSecond();
    use.apartSeconds = (double) (apartLast - apartFirst) / clockTicksPerSecond();
    for (const auto& [key, track] : tracks)
    {
        ProcessUse p;
        p.pid = track.pid;
        p.name = track.name;
        p.commandLine = track.commandLine;
        p.seconds = (double) (track.last - track.first) / clockTicksPerSecond();
        p.bornInside = track.bornInside;
        p.endedInside = ! track.seenNow;
        use.descendants.push_back (p);
    }
    return use;
}
