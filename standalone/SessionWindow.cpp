/*
 * Polls the audio device manager to keep the window title current, and handles the window's
 * position at both ends of a run. The position is stored as the frame's top left and read back
 * before the window is shown, so both methods must keep to that convention.
 */
#include "standalone/SessionWindow.h"

#include "editor/InterfaceSettings.h"
#include "standalone/AudioOutputNotice.h"
#include "standalone/WindowPlacement.h"

namespace
{
constexpr int outputCheckMs = 500;
} // namespace

SessionWindow::SessionWindow (const juce::String& title, juce::Colour background,
                              std::unique_ptr<juce::StandalonePluginHolder> holder)
    : juce::StandaloneFilterWindow (title, background, std::move (holder))
{
    // Called directly once, so the title is right before the first 500 ms have passed.
    timerCallback();
    startTimer (outputCheckMs);
}

void SessionWindow::timerCallback()
{
    const auto title = mainWindowTitle (hasOpenAudioOutput (pluginHolder->deviceManager));
    if (title != getName())
        setName (title);
}

void SessionWindow::placeOnDisplay()
{
    // JUCE placed the window while it still had JUCE's own title bar, and so another size.
    auto wanted = getPosition();
    // Both keys are needed; with either one absent the window keeps its current position as the
    // wanted one.
    if (auto* settings = pluginHolder->settings.get())
        if (settings->containsKey ("windowX") && settings->containsKey ("windowY"))
            wanted = { settings->getIntValue ("windowX"), settings->getIntValue ("windowY") };

    // Until it is shown the window has no frame, and its position is the frame's.
    const auto bounds = getBounds().withPosition (wanted);
    if (const auto* display = juce::Desktop::getInstance().getDisplays().getDisplayForRect (bounds))
        setTopLeftPosition (placeWindowOnArea (bounds, display->userArea));
}

void SessionWindow::closeButtonPressed()
{
    saveStandaloneSession (loadStartLast());
    juce::JUCEApplicationBase::quit();
}

juce::Point<int> SessionWindow::positionToStore() const
{
    const auto* peer = getPeer();
    const auto frame = peer != nullptr ? peer->getFrameSizeIfPresent() : juce::ComponentPeer::OptionalBorderSize();
    // Without a peer or a known frame size the border counts as zero. A client area at (104, 130)
    // with a border of 4 left and 30 top gives (100, 100).
    const auto border = frame ? *frame : juce::BorderSize<int>();
    return getPosition() - juce::Point<int> (border.getLeft(), border.getTop());
}
