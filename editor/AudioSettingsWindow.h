#pragma once

// The standalone application's window for the audio device, its rate, buffer and channels,
// and the MIDI inputs. It works on the standalone holder's device manager, so it is compiled
// into the standalone program only.
#include <juce_audio_utils/juce_audio_utils.h>

#include <functional>

namespace juce
{
class StandalonePluginHolder;
}

namespace audiosettings
{
// Height of the strip under the selector that holds the "Done" button.
constexpr int buttonStripHeight = 52;

class Content final : public juce::Component,
                      public juce::ComponentListener
{
public:
    Content (juce::StandalonePluginHolder& holder, std::function<void()> onDone);
    ~Content() override;

    void paint (juce::Graphics& g) override;
    void resized() override;
    void componentMovedOrResized (juce::Component& component, bool wasMoved, bool wasResized) override;

    std::function<void()> onSizeChanged;
    juce::AudioDeviceSelectorComponent selector;
    juce::Viewport viewport;
    juce::TextButton doneButton;

private:
    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (Content)
};

class Window final : public juce::DocumentWindow
{
public:
    Window (juce::StandalonePluginHolder& holder, juce::Component& reference);
    ~Window() override;

    bool keyPressed (const juce::KeyPress& key) override;
    void closeButtonPressed() override;

    juce::StandalonePluginHolder& holder;
    // Only for choosing the display and centring; it may go first when the application quits.
    juce::Component::SafePointer<juce::Component> reference;

private:
    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (Window)
};

// The size of the content on a display's working area, given the window's frame height
// (window minus content) and the selector's height.
juce::Rectangle<int> contentSizeFor (juce::Rectangle<int> workArea, int frameHeight, int selectorHeight);

// Where a window of the given bounds goes on the working area: centred over the reference
// (or the area when the reference is empty) or left where it is, then kept on the area.
juce::Rectangle<int> placeWindow (juce::Rectangle<int> workArea, juce::Rectangle<int> window,
                                  juce::Rectangle<int> reference, bool centre);

// The open window, or null.
Window* openWindow();

// Deletes an open window at once; the application calls it while shutting down, before the
// holder and the main window go, because posted messages no longer run then.
void destroyWindow();
} // namespace audiosettings

// Opens the window over the reference component, or brings the open one to the front.
void openAudioSettingsWindow (juce::StandalonePluginHolder& holder, juce::Component& reference);

// Deletes the open window; always posted, never called from inside the window's own handlers.
void closeAudioSettingsWindow();

// Sizes the content and the window to the display and places the window.
void layoutAudioSettingsWindow (audiosettings::Window& window, bool centre);
