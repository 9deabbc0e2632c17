#pragma once

#include "editor/PageHost.h"

#include <juce_gui_extra/juce_gui_extra.h>

#include <vector>

// The functions the page calls. Each gets the page's arguments and a completion that it
// calls exactly once on every path, with too few arguments too, having then changed
// nothing; "kits" and "exchange" may complete later, or never once their object is gone.

using PageArgs = juce::Array<juce::var>;
using PageCompletion = juce::WebBrowserComponent::NativeFunctionCompletion;
using PageHandler = void (*) (PageHost& host, const PageArgs& args, PageCompletion completion);

struct PageFunction
{
    const char* name;
    PageHandler handler;
};

// All of them, in the order the view registers them.
const std::vector<PageFunction>& pageFunctions();

// The handlers the rest of the editor names directly.
void handlePanelNote (PageHost& host, const PageArgs& args, PageCompletion completion);
void handleViewState (PageHost& host, const PageArgs& args, PageCompletion completion);
void handleSetParam (PageHost& host, const PageArgs& args, PageCompletion completion);
void handleGesture (PageHost& host, const PageArgs& args, PageCompletion completion);
void handleSeqLane (PageHost& host, const PageArgs& args, PageCompletion completion);
void handleTransport (PageHost& host, const PageArgs& args, PageCompletion completion);
void handleAppAction (PageHost& host, const PageArgs& args, PageCompletion completion);
void handleUpdate (PageHost& host, const PageArgs& args, PageCompletion completion);
void handleDragMidi (PageHost& host, const PageArgs& args, PageCompletion completion);
void handleAudition (PageHost& host, const PageArgs& args, PageCompletion completion);
