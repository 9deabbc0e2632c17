#pragma once

#include <juce_core/juce_core.h>

// The editor's size at zoom 1.0, and the zoom range: the page is laid out for this size.
constexpr int editorBaseWidth = 1152;
constexpr int editorBaseHeight = 720;
constexpr float minEditorZoom = 0.5f;
constexpr float maxEditorZoom = 2.0f;

// Written so that NaN lands on the largest zoom rather than passing through.
inline float clampEditorZoom (float zoom)
{
    return zoom < minEditorZoom ? minEditorZoom : juce::jmin (maxEditorZoom, zoom);
}
