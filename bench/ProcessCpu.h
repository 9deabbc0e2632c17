#pragma once

// CPU time of this process and of every process below it, from /proc: user plus system time,
// all threads together, in clock ticks.
#include <sys/types.h>

#include <chrono>
#include <map>
#include <optional>
#include <string>
#include <utility>
#include <vector>

struct ProcessTimes
{
    pid_t pid = 0;
    pid_t parent = 0;
    char state = '?';
    unsigned long long startTime = 0; // ticks after boot; tells a process from a later one with its pid
    long long cpuTicks = 0;
    std::string name; // comm
};

std::optional<ProcessTimes> readProcess (pid_t pid);

// One thread of this process, by its kernel id; 0 when it cannot be read.
long long threadTicks (pid_t thread);
std::string readCommandLine (pid_t pid);

// Every process below root, found by parent through the whole of /proc; root itself excluded.
std::vector<ProcessTimes> descendantsOf (pid_t root);

bool isAlive (const ProcessTimes& p);

// One process's CPU time inside a phase.
struct ProcessUse
{
    pid_t pid = 0;
    std::string name;
    std::string commandLine; // arguments separated by spaces
    double seconds = 0.0;
    bool bornInside = false;
    bool endedInside = false; // gone, or out of the tree, by the end of the phase
};

struct PhaseUse
{
    double wallSeconds = 0.0;
    double ownSeconds = 0.0;
    double apartSeconds = 0.0; // of ownSeconds, the threads set apart
    std::vector<ProcessUse> descendants;
};

// What this process and its descendants use from construction to finish(). Each look walks
// /proc; a process counts from its first look (from zero when it was born inside the phase) to
// its last, so one that ends between two looks loses at most the time since the last, and one
// that is born and ends between two looks is not seen at all.
class CpuPhase
{
public:
    // apart: threads of this process (kernel ids) whose share is also told on its own.
    explicit CpuPhase (std::vector<pid_t> apart = {});

    void look();
    PhaseUse finish();

private:
    long long apartTicks() const;

    struct Track
    {
        pid_t pid = 0;
        std::string name;
        std::string commandLine;
        long long first = 0;
        long long last = 0;
        bool bornInside = false;
        bool seenNow = false;
    };

    std::chrono::steady_clock::time_point started;
    unsigned long long startedTicks = 0;
    long long ownFirst = 0;
    long long ownLast = 0;
    std::vector<pid_t> apartThreads;
    long long apartFirst = 0;
    long long apartLast = 0;
    bool looked = false;
    std::map<std::pair<pid_t, unsigned long long>, Track> tracks;
};

double clockTicksPerSecond();
