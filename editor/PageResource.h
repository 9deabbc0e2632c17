#pragma once

#include <juce_gui_extra/juce_gui_extra.h>

#include <optional>

// Serves the page: "index.html" (also for the empty path, and whatever query follows) is the
// only resource. It is decoded afresh from the program's compressed, scrambled copy on
// every request; any other name, in any letter case, gets nothing.
std::optional<juce::WebBrowserComponent::Resource> providePageResource (const juce::String& path);

// The same from given stored bytes, as the build's packer wrote them.
std::optional<juce::WebBrowserComponent::Resource> providePageResource (const juce::String& path, const void* stored,
                                                                        size_t storedSize);
