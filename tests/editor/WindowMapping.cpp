/*
 * Maps or unmaps a window and returns once the server has processed it.
 */
#include "tests/editor/WindowMapping.h"

#include <X11/Xlib.h>

void setWindowMapped (Display* display, unsigned long window, bool mapped)
{
    if (mapped)
        XMapWindow (display, window);
    else
        XUnmapWindow (display, window);
    XSync (display, False);
}
