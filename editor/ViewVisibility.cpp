// JUCE's X11 declarations are needed on Linux; they must be asked for before its first header.
#if defined (__linux__) || defined (__FreeBSD__) || defined (__NetBSD__) || defined (__OpenBSD__)
 #define JUCE_GUI_BASICS_INCLUDE_XHEADERS 1
#endif

#include "editor/ViewVisibility.h"

bool isOnScreen (const juce::Component& component)
{
    if (! component.isShowing())
        return false;

   #if JUCE_LINUX || JUCE_BSD
    auto* peer = component.getPeer();
    auto* display = juce::XWindowSystem::getInstance()->getDisplay();
    if (peer == nullptr || display == nullptr)
        return false;

    // Viewable only while every ancestor up to the root is mapped as well.
    XWindowAttributes attributes {};
    juce::XWindowSystemUtilities::ScopedXLock lock;
    if (juce::X11Symbols::getInstance()->xGetWindowAttributes (display, (::Window) peer->getNativeHandle(), &attributes) == 0)
        return true;
    return attributes.map_state == IsViewable;
   #else
    return true;
   #endif
}
