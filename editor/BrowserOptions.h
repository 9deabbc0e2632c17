#pragma once

#include "editor/PageHost.h"

#include <juce_gui_extra/juce_gui_extra.h>

// The page's background: the view and the editor under it paint it, so that nothing else
// shows while the page loads.
inline const juce::Colour pageBackground { 0xff0b0b0cu };

// The view's options: the page from the program's own resource, the page's native
// functions bound to host, the page kept loaded while hidden. Built afresh for every view.
juce::WebBrowserComponent::Options makeBrowserOptions (PageHost& host);

// Whether the view may go to this address: the page's own resource origin, and nothing
// that could load from or talk to anywhere else.
bool isAllowedNavigation (const juce::String& url);
