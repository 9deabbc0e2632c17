#pragma once

// Another program's window that takes file drops as a DAW's track does (the X drag-and-drop
// protocol, files as a URI list), and the test's own hand on the pointer. Xlib stays out of
// the files that include this.
#include <optional>
#include <string>

typedef struct _XDisplay Display;

class DropTarget
{
public:
    DropTarget (Display* display, int x, int y, int width, int height);
    ~DropTarget();

    // Answers what has arrived on the test's connection; call it while waiting.
    void handleEvents();

    bool entered() const { return wasEntered; }

    // The URI list of the drop, once it came.
    const std::optional<std::string>& dropped() const { return droppedText; }

    DropTarget (const DropTarget&) = delete;
    DropTarget& operator= (const DropTarget&) = delete;

private:
    Display* display;
    unsigned long window = 0;
    unsigned long source = 0;
    bool wasEntered = false;
    std::optional<std::string> droppedText;
};

// The pointer as a user moves it and presses its first button, through the XTest extension.
void movePointer (Display* display, int x, int y);
void pressButton (Display* display, bool down);
