// JUCE's X11 declarations are needed on Linux; they must be asked for before its first header.
#if defined (__linux__) || defined (__FreeBSD__) || defined (__NetBSD__) || defined (__OpenBSD__)
 #define JUCE_GUI_BASICS_INCLUDE_XHEADERS 1
#endif

#include "editor/PageDragOut.h"

bool dragFileOutOfPage (const juce::File& file, juce::Component& view)
{
    const juce::StringArray files { file.getFullPathName() };

   #if JUCE_LINUX || JUCE_BSD
    auto* display = juce::XWindowSystem::getInstance()->getDisplay();
    auto* peer = view.getPeer();
    if (display != nullptr && peer != nullptr)
    {
        auto& x = *juce::X11Symbols::getInstance();
        ::Window root = 0, pressed = 0;
        int rootX = 0, rootY = 0, windowX = 0, windowY = 0;
        unsigned int buttons = 0;
        {
            juce::XWindowSystemUtilities::ScopedXLock lock;
            if (! x.xQueryPointer (display, (::Window) peer->getNativeHandle(), &root, &pressed,
                                   &rootX, &rootY, &windowX, &windowY, &buttons))
                return false;
        }

        // A press that already ended starts nothing: the drag would wait for a release that
        // never comes.
        if ((buttons & Button1Mask) == 0)
            return false;

        // The web view's own process holds the pointer from the press on, so the drag could
        // not take it. X lets go of a grab once its window stops being viewable: the window
        // under the pointer, which holds the view, goes for a moment and comes back.
        if (pressed != 0)
        {
            juce::XWindowSystemUtilities::ScopedXLock lock;
            x.xUnmapWindow (display, pressed);
        }
        const auto started = juce::DragAndDropContainer::performExternalDragDropOfFiles (files, false, &view);
        if (pressed != 0)
        {
            juce::XWindowSystemUtilities::ScopedXLock lock;
            x.xMapWindow (display, pressed);
            x.xFlush (display);
        }
        return started;
    }
   #endif

    return juce::DragAndDropContainer::performExternalDragDropOfFiles (files, false, &view);
}
