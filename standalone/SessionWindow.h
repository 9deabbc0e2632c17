#pragma once

#include <juce_audio_utils/juce_audio_utils.h>
#include <juce_gui_extra/juce_gui_extra.h>

#include <juce_audio_plugin_client/detail/juce_CreatePluginFilter.h>
#include <juce_audio_plugin_client/Standalone/juce_StandaloneFilterWindow.h>

// The standalone application's main window: JUCE's, except that closing it stores the
// session the way the page's "startLast" setting asks before the program quits, and that
// it opens where it was closed, on the display, and that its title says so while no audio
// output is open.
class SessionWindow final : public juce::StandaloneFilterWindow,
                            private juce::Timer
{
public:
    SessionWindow (const juce::String& title, juce::Colour background,
                   std::unique_ptr<juce::StandalonePluginHolder> holder);

    void closeButtonPressed() override;

    // Puts the window, at its final size and before it is shown, where it was closed, kept
    // on the display.
    void placeOnDisplay();

    // The position to store for the next start: that of the window manager's frame, which
    // is what a window placed before it is first shown gets (JUCE stores the client area's,
    // which moved the window by the frame's size at every start).
    juce::Point<int> positionToStore() const;

private:
    // Devices come and go without telling (a JACK server that quits), so the window looks.
    void timerCallback() override;
};
