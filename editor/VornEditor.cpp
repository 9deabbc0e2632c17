#include "editor/VornEditor.h"

#include "editor/BrowserOptions.h"
#include "editor/DefaultBrowser.h"
#include "editor/EditorZoom.h"
#include "editor/InterfaceSettings.h"
#include "editor/PageDragOut.h"
#include "editor/PageValues.h"
#include "editor/ViewVisibility.h"
#include "processor/VornProcessor.h"

#if JUCE_LINUX || JUCE_BSD
 #include <dlfcn.h>
#endif

namespace
{
constexpr int minEditorWidth = 576;
constexpr int minEditorHeight = 360;
constexpr int maxEditorSide = 8192;

// The plug-in keeps the page's proportions; the standalone window may take any shape.
constexpr double pluginAspectRatio = 1.6;

constexpr int tickRateHz = 60;
// An idle or unseen page needs only a tick four times a second and a prompt start when
// something changes; a slower timer whose calls stand for several ticks serves both.
constexpr int idleTimerHz = 15;
constexpr juce::uint32 visibilityCheckMs = 125; // asking the window system costs a round trip

#if JUCE_LINUX || JUCE_BSD
// JUCE unloads the WebKit and GTK libraries when it shuts down, while threads that they
// started in this process may still be running their code. Marking the libraries (already
// loaded by JUCE's web view) as never to be unloaded keeps that code mapped until exit.
void keepWebKitLoaded()
{
    static const bool kept = []
    {
        for (const auto* name : { "libwebkit2gtk-4.1.so", "libjavascriptcoregtk-4.1.so", "libsoup-3.0.so",
                                  "libwebkit2gtk-4.0.so", "libjavascriptcoregtk-4.0.so", "libsoup-2.4.so",
                                  "libgtk-3.so" })
            dlopen (name, RTLD_LAZY | RTLD_NOLOAD | RTLD_NODELETE);
        return true;
    }();
    juce::ignoreUnused (kept);
}
#endif

bool isUsableSize (int width, int height)
{
    return width >= minEditorWidth && height >= minEditorHeight;
}

juce::ResizableWindow* fullScreenWindowOf (const juce::Component& component)
{
    auto* window = dynamic_cast<juce::ResizableWindow*> (component.getTopLevelComponent());
    return window != nullptr && window->isFullScreen() ? window : nullptr;
}

// The view, refusing to go anywhere but the page's own resource origin.
struct PanelView : juce::WebBrowserComponent
{
    explicit PanelView (const Options& options) : juce::WebBrowserComponent (options) {}

    // JUCE's error text is what the view shows for a page that failed to load.
    bool pageLoadHadNetworkError (const juce::String&) override { return true; }

    bool pageAboutToLoad (const juce::String& url) override { return isAllowedNavigation (url); }
};
} // namespace

VornEditor::VornEditor (VornProcessor& p)
    : juce::AudioProcessorEditor (p),
      processor (p),
      tick ((size_t) p.getParameters().size()),
      startLast (loadStartLast()),
      fileExchange (p),
      kitLibrary (p, p.kitState),
      uiObject (loadViewState())
{
    createPanel();

    setResizable (true, false);
    setResizeLimits (minEditorWidth, minEditorHeight, maxEditorSide, maxEditorSide);
    if (! isStandaloneApplication())
        getConstrainer()->setFixedAspectRatio (pluginAspectRatio);

    // A standalone start without a stored editor size takes the window's last size, within
    // the same limits as a size from the host's state: a window beyond them opens off screen.
    if (isStandaloneApplication() && processor.uiWidth.load() == 0)
    {
        const auto stored = loadUiSettings();
        const int width = juce::jmin (maxEditorSide, pageInt (stored.getProperty ("winW", 0)));
        const int height = juce::jmin (maxEditorSide, pageInt (stored.getProperty ("winH", 0)));
        if (isUsableSize (width, height))
        {
            processor.uiWidth.store (width);
            processor.uiHeight.store (height);
        }
    }

    const int width = processor.uiWidth.load();
    const int height = processor.uiHeight.load();
    if (isUsableSize (width, height))
        setSize (width, height);
    else
        setZoom (processor.uiScale.load());

    initialised = true;
    setTimerRate (tickRateHz);
}

VornEditor::~VornEditor()
{
    stopTimer();
}

void VornEditor::paint (juce::Graphics& g)
{
    g.fillAll (pageBackground);
}

void VornEditor::resized()
{
    if (panel != nullptr)
        panel->setBounds (getLocalBounds());

    // Sizes during construction and full-screen sizes are never remembered.
    if (! initialised || fullScreenWindowOf (*this) != nullptr)
        return;

    processor.uiWidth.store (getWidth());
    processor.uiHeight.store (getHeight());
    processor.uiScale.store ((float) getWidth() / (float) editorBaseWidth);
}

juce::Rectangle<int> VornEditor::windowedSize() const
{
    if (fullScreenWindowOf (*this) == nullptr)
        return getLocalBounds();

    // The size the window had before it went full screen, which resized() kept.
    const int width = processor.uiWidth.load();
    const int height = processor.uiHeight.load();
    return isUsableSize (width, height) ? juce::Rectangle<int> (width, height) : juce::Rectangle<int>();
}

juce::String VornEditor::pageAddress() const
{
    return juce::WebBrowserComponent::getResourceProviderRoot() + "index.html?ui="
           + juce::URL::addEscapeChars (oneLineJson (uiObject), true, true);
}

void VornEditor::createPanel()
{
    panel = std::make_unique<PanelView> (makeBrowserOptions (*this));
   #if JUCE_LINUX || JUCE_BSD
    keepWebKitLoaded();
   #endif
    addAndMakeVisible (*panel);
    panel->setBounds (getLocalBounds());
    panel->goToURL (pageAddress());
}

void VornEditor::setZoom (float zoom)
{
    zoom = clampEditorZoom (zoom);
    processor.uiScale.store (zoom);

    const int width = juce::roundToInt (zoom * (float) editorBaseWidth);
    const int height = juce::roundToInt (zoom * (float) editorBaseHeight);

    // A zoom is a request for a window size, which a full-screen window cannot take.
    if (isStandaloneApplication() && getTopLevelComponent() != this)
        if (auto* window = fullScreenWindowOf (*this))
            window->setFullScreen (false);

    setSize (width, height);
}

void VornEditor::reloadPage()
{
    if (panel != nullptr)
        panel->goToURL (pageAddress());
}

void VornEditor::timerCallback()
{
    if (panel == nullptr)
        return;

    const auto now = juce::Time::getMillisecondCounter();

    // Nothing goes to a page that nobody can see; what changed meanwhile goes with the first
    // tick after, since the memory still holds what was sent last.
    if (now - lastVisibilityCheckMs >= visibilityCheckMs)
    {
        lastVisibilityCheckMs = now;
        onScreen = isOnScreen (*panel);
    }
    if (! onScreen)
    {
        // Hits and peaks nobody saw are not news when the page shows again.
        processor.triggeredVoices.exchange (0);
        processor.outputPeak.exchange (0.0f);
        tick.heldPeak = 0.0;
        setTimerRate (idleTimerHz);
        return;
    }

    const auto next = buildTick (processor, tick, now, tickRateHz / timerRateHz);
    if (next.send)
        panel->emitEventIfBrowserIsVisible (tickEvent, next.payload);
    setTimerRate (isIdle (tick, now) ? idleTimerHz : tickRateHz);
}

void VornEditor::setTimerRate (int hz)
{
    if (hz != timerRateHz)
    {
        timerRateHz = hz;
        startTimerHz (hz);
    }
}

//==============================================================================
void VornEditor::interfaceSettingsChanged()
{
    uiObject = loadViewState();
    startLast = loadStartLast();
}

void VornEditor::setZoomLater (float zoom)
{
    juce::MessageManager::callAsync ([editor = juce::Component::SafePointer<VornEditor> (this), zoom]
    {
        if (editor != nullptr)
            editor->setZoom (zoom);
    });
}

void VornEditor::reloadPageLater()
{
    juce::MessageManager::callAsync ([editor = juce::Component::SafePointer<VornEditor> (this)]
    {
        if (editor != nullptr)
            editor->reloadPage();
    });
}

juce::Component& VornEditor::getEditorTopLevel()
{
    return *getTopLevelComponent();
}

bool VornEditor::dragFileOut (const juce::File& file)
{
    return panel != nullptr && dragFileOutOfPage (file, *panel);
}

void VornEditor::openInBrowser (const juce::URL& url)
{
    openInDefaultBrowser (url.toString (true));
}
