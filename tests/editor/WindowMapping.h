#pragma once

// Hides and shows a window behind JUCE's back, as a host does with the window that holds a
// plug-in's editor. Xlib stays out of the files that include this.
typedef struct _XDisplay Display;

void setWindowMapped (Display* display, unsigned long window, bool mapped);
