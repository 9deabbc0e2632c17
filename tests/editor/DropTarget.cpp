/*
 * Puts up an X window that advertises drag-and-drop support and plays the receiving half of the
 * exchange. Nothing runs by itself: handleEvents drains the connection and answers each message.
 * Enter stores the source window that later replies go to, a position is accepted, and a drop asks
 * for the URI list, which arrives as a later event.
 */
#include "tests/editor/DropTarget.h"

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/extensions/XTest.h>

namespace
{
Atom atom (Display* d, const char* name)
{
    return XInternAtom (d, name, False);
}

// The target's answers: data.l[0] is the target's window, the rest as the message wants.
void sendToSource (Display* d, Window source, Window target, const char* type, long l1, long l2, long l4)
{
    XEvent reply {};
    reply.xclient.type = ClientMessage;
    reply.xclient.window = source;
    reply.xclient.message_type = atom (d, type);
    reply.xclient.format = 32;
    // l[3] stays zero, so with l2 = 0 an XdndStatus names an empty rectangle and the source keeps
    // reporting positions.
    reply.xclient.data.l[0] = (long) target;
    reply.xclient.data.l[1] = l1;
    reply.xclient.data.l[2] = l2;
    reply.xclient.data.l[4] = l4;
    // With no event mask the X server delivers to the client that created the source window,
    // whatever events it selected.
    XSendEvent (d, source, False, NoEventMask, &reply);
    XFlush (d);
}
} // namespace

DropTarget::DropTarget (Display* d, int x, int y, int width, int height) : display (d)
{
    window = XCreateSimpleWindow (d, DefaultRootWindow (d), x, y, (unsigned int) width, (unsigned int) height, 0, 0, 0);
    // Xlib reads format 32 properties as an array of long, even where long has 64 bits.
    const long version = 5;
    XChangeProperty (d, window, atom (d, "XdndAware"), XA_ATOM, 32, PropModeReplace,
                     reinterpret_cast<const unsigned char*> (&version), 1);
    // Client messages and SelectionNotify arrive without being selected for.
    XSelectInput (d, window, PropertyChangeMask);
    XMapRaised (d, window);
    XSync (d, False);
}

DropTarget::~DropTarget()
{
    XDestroyWindow (display, window);
    XSync (display, False);
}

void DropTarget::handleEvents()
{
    while (XPending (display) > 0)
    {
        XEvent event {};
        XNextEvent (display, &event);
        if (event.xany.window != window)
            continue;

        if (event.type == ClientMessage)
        {
            const auto type = event.xclient.message_type;
            if (type == atom (display, "XdndEnter"))
            {
                wasEntered = true;
                source = (Window) event.xclient.data.l[0];
            }
            else if (type == atom (display, "XdndPosition"))
            {
                sendToSource (display, source, window, "XdndStatus", 1, 0, (long) atom (display, "XdndActionCopy"));
            }
            else if (type == atom (display, "XdndDrop"))
            {
                // The data comes back in the VORN_DROP property, announced by SelectionNotify;
                // l[2] is the drop's timestamp.
                XConvertSelection (display, atom (display, "XdndSelection"), atom (display, "text/uri-list"),
                                   atom (display, "VORN_DROP"), window, (Time) event.xclient.data.l[2]);
                XFlush (display);
            }
        }
        else if (event.type == SelectionNotify && event.xselection.property != 0)
        {
            Atom type = 0;
            int format = 0;
            unsigned long count = 0, after = 0;
            unsigned char* data = nullptr;
            // The length counts 32-bit units, so up to 256 KiB is read.
            if (XGetWindowProperty (display, window, event.xselection.property, 0, 65536, True, AnyPropertyType,
                                    &type, &format, &count, &after, &data) == Success && data != nullptr)
            {
                droppedText = std::string (reinterpret_cast<const char*> (data), count);
                XFree (data);
            }
            // XdndFinished carries its action in l[2], XdndStatus in l[4].
            sendToSource (display, source, window, "XdndFinished", 1, (long) atom (display, "XdndActionCopy"), 0);
        }
    }
}

void movePointer (Display* d, int x, int y)
{
    // Screen -1 means the one the pointer is on.
    XTestFakeMotionEvent (d, -1, x, y, CurrentTime);
    XSync (d, False);
}

void pressButton (Display* d, bool down)
{
    XTestFakeButtonEvent (d, 1, down ? True : False, CurrentTime);
    XSync (d, False);
}
