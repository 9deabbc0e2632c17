#include "tests/standalone/XServer.h"

#include <X11/Xlib.h>

#include <fcntl.h>
#include <poll.h>
#include <sys/prctl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>

namespace
{
const char* const windowManagerAtoms[] = {
    "WM_PROTOCOLS", "WM_DELETE_WINDOW", "WM_TAKE_FOCUS", "WM_STATE", "WM_CHANGE_STATE",
    "_NET_WM_PING", "_NET_WM_STATE", "_NET_WM_STATE_HIDDEN", "_NET_WM_STATE_FULLSCREEN",
    "_NET_WM_WINDOW_TYPE", "_NET_WM_WINDOW_TYPE_NORMAL", "_NET_WM_ALLOWED_ACTIONS",
    "_NET_WM_ACTION_RESIZE", "_NET_WM_ACTION_FULLSCREEN", "_NET_WM_ACTION_MINIMIZE",
    "_NET_WM_ACTION_CLOSE", "_NET_FRAME_EXTENTS", "_MOTIF_WM_HINTS", "_NET_WM_NAME", "UTF8_STRING"
};

// Xvfb writes its display number once it accepts connections.
std::string readDisplayNumber (int fd)
{
    std::string number;
    pollfd p { fd, POLLIN, 0 };
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds (20);
    while (std::chrono::steady_clock::now() < deadline && poll (&p, 1, 200) >= 0)
    {
        if ((p.revents & (POLLIN | POLLHUP)) == 0)
            continue;
        char c = 0;
        if (read (fd, &c, 1) != 1 || c == '\n')
            break;
        number += c;
    }
    return number;
}
} // namespace

XServer::XServer (int width, int height)
{
    int fds[2];
    if (pipe (fds) != 0)
        return;

    const auto screen = std::to_string (width) + "x" + std::to_string (height) + "x24";
    const auto fdText = std::to_string (fds[1]);
    pid = fork();
    if (pid == 0)
    {
        close (fds[0]);
        // The server goes with the test, however the test ends; it says nothing on the test's output.
        prctl (PR_SET_PDEATHSIG, SIGTERM);
        const auto quiet = open ("/dev/null", O_WRONLY);
        dup2 (quiet, 1);
        dup2 (quiet, 2);
        // -noreset keeps the atoms once their creator disconnects; no TCP, only the local socket.
        execlp ("Xvfb", "Xvfb", "-displayfd", fdText.c_str(), "-noreset", "-nolisten", "tcp",
                "-screen", "0", screen.c_str(), static_cast<char*> (nullptr));
        _exit (127);
    }
    close (fds[1]);
    const auto number = pid > 0 ? readDisplayNumber (fds[0]) : std::string();
    close (fds[0]);
    if (number.empty())
        return;

    name = ":" + number;
    connection = XOpenDisplay (name.c_str());
    if (connection == nullptr)
        return;

    // A window that goes while the test looks at it is no reason to end the test.
    XSetErrorHandler ([] (Display*, XErrorEvent*) { return 0; });
    for (const auto* atom : windowManagerAtoms)
        XInternAtom (connection, atom, False);
    XSync (connection, False);
}

XServer::~XServer()
{
    if (connection != nullptr)
        XCloseDisplay (connection);
    if (pid > 0)
    {
        kill (pid, SIGTERM);
        waitpid (pid, nullptr, 0);
    }
}
