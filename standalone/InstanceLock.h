#pragma once

#include <juce_core/juce_core.h>

#include <sys/types.h>

// One running copy per settings folder: a lock on a file beside the settings, which two
// copies would otherwise overwrite in turn. The lock goes with the process, however it ends,
// so a crash leaves nothing stale behind.
class InstanceLock
{
public:
    enum class State
    {
        held,          // this process holds it
        heldElsewhere, // another running copy does
        unavailable    // the file could not be made or locked: nothing to guard against
    };

    explicit InstanceLock (const juce::File& lockFile);
    ~InstanceLock();

    State getState() const { return state; }

    // The process that holds the lock when it is held elsewhere; 0 when the system does not
    // say (another PID namespace, for instance).
    pid_t getHolder() const { return holder; }

    InstanceLock (const InstanceLock&) = delete;
    InstanceLock& operator= (const InstanceLock&) = delete;

private:
    int fd = -1;
    State state = State::unavailable;
    pid_t holder = 0;
};
