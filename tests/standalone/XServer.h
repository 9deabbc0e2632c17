#pragma once

// A private X server for one test process: Xvfb on a free display, with the window-manager
// atoms that JUCE only uses when they already exist (without them a window has no close
// protocol, and a bare server answers some of JUCE's requests with errors).
#include <sys/types.h>

#include <string>

// Xlib's own type, declared here so that its macros stay out of files that include this.
typedef struct _XDisplay Display;

class XServer
{
public:
    explicit XServer (int width = 1280, int height = 800);
    ~XServer();

    bool running() const { return connection != nullptr; }

    // The value for DISPLAY, ":N".
    const std::string& displayName() const { return name; }

    // The test's own connection, for looking at and poking the program's windows.
    Display* display() const { return connection; }

    XServer (const XServer&) = delete;
    XServer& operator= (const XServer&) = delete;

private:
    pid_t pid = -1;
    std::string name;
    Display* connection = nullptr;
};
