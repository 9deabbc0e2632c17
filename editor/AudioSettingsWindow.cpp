/*
 * Shows the standalone program's single audio settings window and keeps it fitted to its display.
 * openAudioSettingsWindow builds a Window around a Content, which stacks a scrolling device
 * selector above the Done button, and a static unique_ptr owns the result. When the selector
 * changes height, Content posts a callback that runs layoutAudioSettingsWindow, where
 * contentSizeFor and placeWindow do the arithmetic. Done, Escape and the close button save the
 * device state first and then post the deletion, so that no handler destroys the object it is
 * running in.
 */
#include "editor/AudioSettingsWindow.h"

#include <juce_audio_plugin_client/detail/juce_CreatePluginFilter.h>
#include <juce_audio_plugin_client/Standalone/juce_StandaloneFilterWindow.h>

namespace audiosettings
{
namespace
{
// The selector's size before it has laid itself out.
constexpr int initialSelectorWidth = 500;
constexpr int initialSelectorHeight = 400;

constexpr int widestContent = 500;
// This floor wins even over a display too short for it; placeWindow then cuts the window to the
// working area.
constexpr int lowestContent = 240;
// A display narrower than this gets the small margin on both axes.
constexpr int narrowDisplay = 700;
constexpr int narrowMargin = 12;
constexpr int wideMargin = 40;
// What a frame is assumed to take at least, even when the native one reports nothing.
constexpr int minimumTitleAllowance = 40;

constexpr int buttonWidth = 96;
constexpr int buttonSideInset = 16;
// Leaves a button 52 - 2 * 10 = 32 pixels high in the strip.
constexpr int buttonVerticalInset = 10;

// Without any display the window still gets a sensible area.
const juce::Rectangle<int> fallbackWorkArea { 0, 0, 1280, 800 };

// Uses the default layout of the first input bus, not the current one, so the limit does not
// shrink with the active device. Without a processor or an input bus it is 0.
int maxInputChannels (const juce::AudioProcessor* processor)
{
    if (processor != nullptr)
        if (auto* bus = processor->getBus (true, 0))
            return bus->getDefaultLayout().size();
    return 0;
}

// Falls back to stereo where the input count falls back to none.
int maxOutputChannels (const juce::AudioProcessor* processor)
{
    if (processor != nullptr)
        if (auto* bus = processor->getBus (false, 0))
            return bus->getDefaultLayout().size();
    return 2;
}

bool showsMidiOutput (const juce::AudioProcessor* processor)
{
    return processor != nullptr && processor->producesMidi();
}

// The only owner of the window, created empty on first use. Resetting it deletes the window, and
// resetting it when empty does nothing.
std::unique_ptr<Window>& theWindow()
{
    static std::unique_ptr<Window> window;
    return window;
}

int margin (juce::Rectangle<int> workArea)
{
    return workArea.getWidth() < narrowDisplay ? narrowMargin : wideMargin;
}
} // namespace

//==============================================================================
Content::Content (juce::StandalonePluginHolder& holder, std::function<void()> onDone)
    : selector (holder.deviceManager,
                0, maxInputChannels (holder.processor.get()),
                0, maxOutputChannels (holder.processor.get()),
                true, showsMidiOutput (holder.processor.get()),
                true, false),
      doneButton ("Done")
{
    // This first sizing happens before the listener is attached, so it triggers no relayout.
    selector.setSize (initialSelectorWidth, initialSelectorHeight);
    selector.addComponentListener (this);
    // False leaves ownership with Content, since the selector is a member and must not be deleted
    // by the viewport.
    viewport.setViewedComponent (&selector, false);
    viewport.setScrollBarsShown (true, false);
    addAndMakeVisible (viewport);

    doneButton.onClick = std::move (onDone);
    addAndMakeVisible (doneButton);
}

Content::~Content()
{
    // Detached before the members are destroyed, so the selector cannot call back into a
    // half-destroyed Content.
    selector.removeComponentListener (this);
}

void Content::paint (juce::Graphics& g)
{
    g.fillAll (findColour (juce::ResizableWindow::backgroundColourId));
}

void Content::resized()
{
    auto area = getLocalBounds();
    // The strip takes its height first and the viewport gets the rest; a content shorter than the
    // strip leaves the viewport empty.
    auto strip = area.removeFromBottom (juce::jmin (area.getHeight(), buttonStripHeight));
    auto button = strip.reduced (buttonSideInset, buttonVerticalInset);
    doneButton.setBounds (button.removeFromRight (juce::jmin (buttonWidth, button.getWidth())));
    viewport.setBounds (area);

    // Only the width is imposed, less the scroll bar when the selector is taller than the view. A
    // view 500 wide with a bar 8 thick gives 492. The selector may answer with a new height, which
    // arrives in componentMovedOrResized.
    const auto scrolls = selector.getHeight() > viewport.getHeight();
    const auto width = viewport.getWidth() - (scrolls ? viewport.getScrollBarThickness() : 0);
    if (width != selector.getWidth())
        selector.setSize (width, selector.getHeight());
}

void Content::componentMovedOrResized (juce::Component&, bool, bool wasResized)
{
    // Scrolling moves the selector without resizing it, and that must not lay out the window
    // again.
    if (! wasResized || ! onSizeChanged)
        return;

    // The selector changes size from inside its own layout; the window follows later.
    juce::MessageManager::callAsync ([safe = juce::Component::SafePointer<Content> (this)]
    {
        // The content may have been deleted before the message runs, hence the safe pointer and
        // the second look at the callback.
        if (safe != nullptr && safe->onSizeChanged)
            safe->onSizeChanged();
    });
}

//==============================================================================
Window::Window (juce::StandalonePluginHolder& holderToUse, juce::Component& referenceComponent)
    : juce::DocumentWindow ("Audio/MIDI Settings", juce::Colour (0xff000000), juce::DocumentWindow::closeButton, true),
      holder (holderToUse),
      reference (&referenceComponent)
{
}

Window::~Window()
{
    // Deletes the content while the Window members its callbacks reach are still intact.
    clearContentComponent();
}

bool Window::keyPressed (const juce::KeyPress& key)
{
    // Only a bare Escape closes the window; with a modifier held, the key goes to the base class.
    if (key.getKeyCode() == juce::KeyPress::escapeKey && key.getModifiers() == juce::ModifierKeys())
    {
        closeButtonPressed();
        return true;
    }
    return juce::DocumentWindow::keyPressed (key);
}

void Window::closeButtonPressed()
{
    holder.saveAudioDeviceState();
    // The posted function holds no pointer to this window, so a second message after a double
    // close finds nothing and does no harm.
    juce::MessageManager::callAsync (closeAudioSettingsWindow);
}

//==============================================================================
juce::Rectangle<int> contentSizeFor (juce::Rectangle<int> workArea, int frameHeight, int selectorHeight)
{
    const auto edge = margin (workArea);
    const auto width = juce::jmin (widestContent, workArea.getWidth() - 2 * edge);
    const auto titleAllowance = juce::jmax (minimumTitleAllowance, frameHeight);
    // On an 800-high area with a 30-pixel frame, the allowance is 40 and the margin 40, so the
    // content may reach 720. A selector of 400 wants 452 and gets it; one of 900 wants 952 and is
    // cut to 720, and then scrolls.
    const auto tallest = juce::jmax (lowestContent, workArea.getHeight() - titleAllowance - edge);
    const auto wanted = selectorHeight + buttonStripHeight;
    const auto height = wanted < lowestContent ? lowestContent : juce::jmin (tallest, wanted);
    return { width, height };
}

juce::Rectangle<int> placeWindow (juce::Rectangle<int> workArea, juce::Rectangle<int> window,
                                  juce::Rectangle<int> reference, bool centre)
{
    auto bounds = window;
    if (centre)
    {
        const auto around = reference.isEmpty() ? workArea : reference;
        const auto centreX = around.getX() + around.getWidth() / 2;
        const auto centreY = around.getY() + around.getHeight() / 2;
        bounds.setPosition (centreX - window.getWidth() / 2, centreY - window.getHeight() / 2);
    }

    bounds.setSize (juce::jmin (bounds.getWidth(), workArea.getWidth()),
                    juce::jmin (bounds.getHeight(), workArea.getHeight()));
    // The highest x keeps the right edge on the area: a window 500 wide on a 1280-wide area
    // starting at 0 may sit at 0 to 780. For a window wider than the area, jmax keeps the upper
    // limit from dropping below the lower, which pins it to the left edge.
    bounds.setX (juce::jlimit (workArea.getX(), workArea.getX() + juce::jmax (0, workArea.getWidth() - window.getWidth()), bounds.getX()));
    bounds.setY (juce::jlimit (workArea.getY(), workArea.getY() + juce::jmax (0, workArea.getHeight() - window.getHeight()), bounds.getY()));
    return bounds;
}

Window* openWindow()
{
    return theWindow().get();
}

void destroyWindow()
{
    theWindow().reset();
}
} // namespace audiosettings

//==============================================================================
void openAudioSettingsWindow (juce::StandalonePluginHolder& holder, juce::Component& reference)
{
    auto& single = audiosettings::theWindow();
    if (single == nullptr)
    {
        auto window = std::make_unique<audiosettings::Window> (holder, reference);
        // The callbacks below keep this raw pointer. It stays valid for them because the window
        // owns the content that holds them.
        auto* raw = window.get();
        auto content = std::make_unique<audiosettings::Content> (holder, [raw]
        {
            raw->holder.saveAudioDeviceState();
            juce::MessageManager::callAsync (closeAudioSettingsWindow);
        });

        window->setBackgroundColour (content->findColour (juce::ResizableWindow::backgroundColourId));
        window->setUsingNativeTitleBar (true);
        auto* shown = content.release();
        // The window takes ownership here, hence the release above. True makes the window follow
        // the content's size, which the layout depends on.
        window->setContentOwned (shown, true);
        window->setResizable (false, false);
        // Later layouts pass false, so a window the user has moved is not centred again.
        shown->onSizeChanged = [raw] { layoutAudioSettingsWindow (*raw, false); };
        layoutAudioSettingsWindow (*window, true);
        single = std::move (window);
    }

    // Also reached when the window already exists; it is then raised where it stands, and the
    // reference passed in is not used.
    single->setVisible (true);
    single->toFront (true);
}

void closeAudioSettingsWindow()
{
    audiosettings::theWindow().reset();
}

void layoutAudioSettingsWindow (audiosettings::Window& window, bool centre)
{
    auto* content = dynamic_cast<audiosettings::Content*> (window.getContentComponent());
    if (content == nullptr)
        return;

    const auto& displays = juce::Desktop::getInstance().getDisplays();
    // A reference that has been deleted gives an empty rectangle, which placeWindow takes as a
    // request to centre on the working area.
    const auto referenceBounds = window.reference != nullptr ? window.reference->getScreenBounds() : juce::Rectangle<int>();
    const auto* display = window.reference != nullptr ? displays.getDisplayForRect (referenceBounds) : displays.getPrimaryDisplay();
    const auto workArea = display != nullptr ? display->userArea : audiosettings::fallbackWorkArea;

    const auto size = audiosettings::contentSizeFor (workArea, window.getHeight() - content->getHeight(), content->selector.getHeight());
    // The content is sized first because that resizes the window around it; the bounds read below
    // already include the new size.
    content->setSize (size.getWidth(), size.getHeight());

    window.setBounds (audiosettings::placeWindow (workArea, window.getBounds(), referenceBounds, centre));
}
