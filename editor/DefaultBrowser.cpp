#include "editor/DefaultBrowser.h"

#if JUCE_LINUX || JUCE_BSD
 #include <cerrno>
 #include <fcntl.h>
 #include <string>
 #include <sys/wait.h>
 #include <unistd.h>

namespace
{
const char* const openerName = "xdg-open";

// The program's file on PATH, or an empty File; looked up here because after fork only
// async-signal-safe calls may be made.
juce::File findOnPath (const juce::String& program)
{
    auto path = juce::SystemStats::getEnvironmentVariable ("PATH", {});
    if (path.isEmpty())
        path = "/usr/local/bin:/usr/bin:/bin";
    for (const auto& folder : juce::StringArray::fromTokens (path, ":", {}))
    {
        if (! juce::File::isAbsolutePath (folder))
            continue;
        const auto file = juce::File (folder).getChildFile (program);
        if (file.existsAsFile() && ::access (file.getFullPathName().toRawUTF8(), X_OK) == 0)
            return file;
    }
    return {};
}

// Starts the program with the one argument and returns once it runs, without waiting for it.
// A child starts it in a session of its own and leaves at once, so that it belongs to init
// and no exited process waits here to be reaped; a pipe closed on exec tells whether the exec
// itself succeeded.
bool startDetached (const std::string& program, const std::string& argument)
{
    char* const argv[] = { const_cast<char*> (program.c_str()), const_cast<char*> (argument.c_str()), nullptr };
    int report[2];
    if (::pipe2 (report, O_CLOEXEC) != 0)
        return false;

    const auto child = ::fork();
    if (child == 0)
    {
        ::close (report[0]);
        ::setsid();
        if (::fork() == 0)
        {
            // The browser has no business with the host's files, sockets and devices.
            ::close_range (3, (unsigned int) report[1] - 1, 0);
            ::close_range ((unsigned int) report[1] + 1, ~0u, 0);
            ::execv (argv[0], argv);
            const int error = errno;
            [[maybe_unused]] const auto written = ::write (report[1], &error, sizeof error);
            ::_exit (127);
        }
        ::_exit (0);
    }
    ::close (report[1]);

    int status = -1;
    if (child > 0)
        while (::waitpid (child, &status, 0) < 0 && errno == EINTR)
        {
        }
    int error = 0;
    ssize_t got = 0;
    while ((got = ::read (report[0], &error, sizeof error)) < 0 && errno == EINTR)
    {
    }
    ::close (report[0]);
    return child > 0 && WIFEXITED (status) && WEXITSTATUS (status) == 0 && got == 0;
}
} // namespace

bool openInDefaultBrowser (const juce::String& address)
{
    const auto opener = findOnPath (openerName);
    if (opener == juce::File() || address.isEmpty())
        return false;
    return startDetached (opener.getFullPathName().toStdString(), address.toStdString());
}

#else

bool openInDefaultBrowser (const juce::String& address)
{
    return juce::URL (address).launchInDefaultBrowser();
}

#endif
