#pragma once

#include <juce_data_structures/juce_data_structures.h>

// The page's preferences: one JSON object kept under "ui" in UI.settings, which both
// deliverables share. Each function opens and closes the file itself; there is no
// long-lived settings object, so several editors never hold stale copies.

// Interface choices and skins the native side accepts; the page uses the same identifiers.
namespace interfaceChoices
{
inline constexpr const char* full = "full"; // the default
inline constexpr const char* kamon = "kamon";
inline constexpr const char* hanko = "hanko";
inline constexpr const char* radar = "radar"; // only while the object's "radar" is true
inline constexpr const char* compact = "compact";
} // namespace interfaceChoices

namespace interfaceSkins
{
inline constexpr const char* slate = "slate"; // the default
inline constexpr const char* section9 = "section9";
} // namespace interfaceSkins

juce::PropertiesFile::Options uiSettingsOptions();

// The stored object; an empty object when the file, the value or its JSON is missing or
// is not an object.
juce::var loadUiSettings();

// Stores the object as one line of JSON and writes the file at once; a failed write is
// not reported.
void saveUiSettings (const juce::var& settings);

// The stored object as the page is given it: this deliverable's interface choice under
// "iface" (never the other deliverable's), a known choice and a known skin. Nothing is
// written back.
juce::var loadViewState();

// "startLast" when it is a bool; true otherwise.
bool loadStartLast();

// Stores the standalone editor's size as "winW"/"winH" and keeps (startLast) or forgets the
// last plug-in state. Only the standalone application holds what this needs, so each
// deliverable defines it; the plug-in's does nothing.
void saveStandaloneSession (bool startLast);
