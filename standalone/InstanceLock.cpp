#include "standalone/InstanceLock.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>

namespace
{
struct flock wholeFileWriteLock()
{
    struct flock lock {};
    lock.l_type = F_WRLCK;
    lock.l_whence = SEEK_SET;
    return lock;
}
} // namespace

InstanceLock::InstanceLock (const juce::File& lockFile)
{
    lockFile.getParentDirectory().createDirectory();
    // Private to the user; not passed on to the programs this one starts.
    fd = open (lockFile.getFullPathName().toRawUTF8(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
    if (fd < 0)
        return;

    // The holder may quit between the attempt and the question who holds it; then the
    // attempt is made again.
    for (int attempt = 0; attempt < 3; ++attempt)
    {
        auto lock = wholeFileWriteLock();
        if (fcntl (fd, F_SETLK, &lock) == 0)
        {
            state = State::held;
            return;
        }
        if (errno != EACCES && errno != EAGAIN)
            break;

        auto probe = wholeFileWriteLock();
        if (fcntl (fd, F_GETLK, &probe) == 0 && probe.l_type != F_UNLCK)
        {
            state = State::heldElsewhere;
            holder = probe.l_pid;
            break;
        }
    }
    close (fd);
    fd = -1;
}

InstanceLock::~InstanceLock()
{
    if (fd >= 0)
        close (fd);
}
