/*
 * Checks the sizing and placing rules of the audio settings window as plain functions on
 * rectangles, then its content, opening and closing against a real standalone holder, and last
 * JACK output against a private server. The GUI tests share one X server and JUCE's message queue,
 * so work that is posted runs only while a test pumps it. Each fixture test gets a new holder with
 * its own settings, so nothing one test saves is seen by another. The window is reached through
 * the global openWindow(), which is why the fixture destroys it after each test.
 */
#include "editor/AudioSettingsWindow.h"

#include <juce_audio_plugin_client/detail/juce_CreatePluginFilter.h>
#include <juce_audio_plugin_client/Standalone/juce_StandaloneFilterWindow.h>

#include "standalone/AudioOutputNotice.h"
#include "tests/standalone/JackServer.h"
#include "tests/standalone/XServer.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <functional>
#include <memory>

namespace juce::detail
{
// JUCE's own step of its message loop; the tests pump it while they wait for posted work.
bool dispatchNextMessageOnSystemQueue (bool returnIfNoPendingMessages);
}

namespace
{
// One server for the whole process, started before anything of JUCE's GUI looks for a
// display: JUCE keeps its first connection and its first list of displays.
constexpr int screenWidth = 1440, screenHeight = 900;

XServer& display()
{
    static XServer server (screenWidth, screenHeight);
    // Initialised after the server, whose display name it needs. The last argument replaces a
    // DISPLAY that is already set, so the windows do not land on the user's desktop. The result is
    // kept, so a failed start is reported at each call and not just the first.
    static const bool exported = server.running() && setenv ("DISPLAY", server.displayName().c_str(), 1) == 0;
    EXPECT_TRUE (exported) << "Xvfb did not start";
    return server;
}

// Runs pending messages until the condition holds, or returns false when the time is up. The
// condition is asked before the clock, so one that already holds dispatches nothing, and one that
// the last message makes true still counts.
bool pumpUntil (const std::function<bool()>& done, int timeoutMs = 5000)
{
    const auto end = juce::Time::getMillisecondCounter() + (juce::uint32) timeoutMs;
    while (! done())
    {
        if (juce::Time::getMillisecondCounter() > end)
            return false;
        // False means the queue was empty. Sleeping only then works off a backlog without pauses
        // and keeps an idle wait from spinning.
        if (! juce::detail::dispatchNextMessageOnSystemQueue (true))
            juce::Thread::sleep (5);
    }
    return true;
}

void pumpFor (int ms)
{
    const auto end = juce::Time::getMillisecondCounter() + (juce::uint32) ms;
    // The limit is a second longer than the wait, so the condition ends the loop and not the
    // timeout: a wait of 300 ms has a limit of 1300.
    pumpUntil ([end] { return juce::Time::getMillisecondCounter() > end; }, ms + 1000);
}

// Searches depth first through the children; the parent itself is not examined. The text must
// match exactly, and a hidden label is found as well as a visible one.
bool hasLabel (const juce::Component& parent, const juce::String& text)
{
    for (auto* child : parent.getChildren())
    {
        if (auto* label = dynamic_cast<juce::Label*> (child); label != nullptr && label->getText() == text)
            return true;
        if (hasLabel (*child, text))
            return true;
    }
    return false;
}

// The standalone holder with its processor, its settings kept in memory; no audio device
// need exist.
struct HolderFixture : ::testing::Test
{
    // First of all: the display, before the holder makes anything of JUCE's GUI.
    const bool hasDisplay = display().running();
    // Members are initialised in the order they are declared, so this has to stay below
    // hasDisplay. The holder takes ownership of the PropertySet, and the final false keeps it from
    // opening MIDI devices by itself.
    std::unique_ptr<juce::StandalonePluginHolder> holder =
        std::make_unique<juce::StandalonePluginHolder> (new juce::PropertySet(), true, juce::String(), nullptr,
                                                        juce::Array<juce::StandalonePluginHolder::PluginInOuts>(), false);

    ~HolderFixture() override
    {
        // A destructor's body runs before its members go, so the window is destroyed while its
        // holder still exists. In the derived fixture the reference component is already gone by
        // then.
        audiosettings::destroyWindow();
    }
};

struct AudioSettingsWindowTest : HolderFixture
{
    AudioSettingsWindowTest()
    {
        // The centre is at x = 520, so a window 500 wide starts at 270 and is centred without
        // being pushed by the display's edge.
        reference.setBounds (200, 100, 640, 400);
        reference.addToDesktop (0);
        reference.setVisible (true);
    }

    juce::Component reference;
};
} // namespace

TEST (AudioSettingsLayout, SizesTheContentToTheDisplay)
{
    struct Case
    {
        const char* what;
        juce::Rectangle<int> workArea;
        int frameHeight, selectorHeight;
        int width, height;
    };
    // With room, the height is the selector plus the strip: 600 + 52 = 652. Otherwise the display
    // limits it: 1080 - 40 - 40 = 1000 with the frame of 30 counted as 40, and 1080 - 60 - 40 =
    // 980 with one of 60. Below 700 wide the vertical margin drops from 40 to 12, giving 800 - 40
    // - 12 = 748, and the width is at most the display's less 24: 400 - 24 = 376. The floor of 240
    // wins even over a display 200 high.
    const Case cases[] = {
        { "room for all of it", { 0, 0, 1920, 1080 }, 30, 600, 500, 652 },
        { "too tall: the frame allowance is at least 40", { 0, 0, 1920, 1080 }, 30, 2000, 500, 1000 },
        { "a taller frame counts in full", { 0, 0, 1920, 1080 }, 60, 2000, 500, 980 },
        { "narrow display: small margins both ways", { 0, 0, 400, 800 }, 0, 2000, 376, 748 },
        { "700 wide is not narrow", { 0, 0, 700, 800 }, 0, 2000, 500, 720 },
        { "699 wide is", { 0, 0, 699, 800 }, 0, 2000, 500, 748 },
        { "a short selector still gets 240", { 0, 0, 1920, 1080 }, 30, 150, 500, 240 },
        { "a tiny display still gets 240", { 0, 0, 300, 200 }, 30, 2000, 276, 240 },
    };
    for (const auto& c : cases)
        EXPECT_EQ (juce::Rectangle<int> (c.width, c.height), audiosettings::contentSizeFor (c.workArea, c.frameHeight, c.selectorHeight))
            << c.what;
}

TEST (AudioSettingsLayout, PlacesTheWindowOnTheDisplay)
{
    struct Case
    {
        const char* what;
        juce::Rectangle<int> workArea, window, reference;
        bool centre;
        juce::Rectangle<int> expected;
    };
    const juce::Rectangle<int> screen (0, 0, 1280, 800);
    // An empty rectangle stands for having no reference.
    const juce::Rectangle<int> none;
    // Centring gives x = 100 + (640 - 500) / 2 = 170 over the reference. A window that would stick
    // out is moved by as much as it needs: x = 1000 becomes 1280 - 500 = 780. On the second
    // display the work area's own origin counts: 1280 + (1920 - 500) / 2 = 1990.
    const Case cases[] = {
        { "centred over the reference", screen, { 0, 0, 500, 600 }, { 100, 100, 640, 400 }, true, { 170, 0, 500, 600 } },
        { "halves round toward zero", screen, { 0, 0, 501, 301 }, { 100, 100, 641, 401 }, true, { 170, 150, 501, 301 } },
        { "without a reference, centred on the display", screen, { 0, 0, 500, 600 }, none, true, { 390, 100, 500, 600 } },
        { "not centring keeps its place", screen, { 300, 120, 500, 600 }, { 100, 100, 640, 400 }, false, { 300, 120, 500, 600 } },
        { "pulled back onto the display", screen, { 1000, 700, 500, 600 }, none, false, { 780, 200, 500, 600 } },
        { "and from beyond its top left", screen, { -50, -20, 500, 600 }, none, false, { 0, 0, 500, 600 } },
        { "taller than the display: cut, at the top", screen, { 10, 10, 500, 900 }, none, false, { 10, 0, 500, 800 } },
        { "a second display to the right", { 1280, 0, 1920, 1080 }, { 0, 0, 500, 600 }, none, true, { 1990, 240, 500, 600 } },
    };
    for (const auto& c : cases)
        EXPECT_EQ (c.expected, audiosettings::placeWindow (c.workArea, c.window, c.reference, c.centre)) << c.what;
}

TEST_F (HolderFixture, ContentShowsMidiInputsButNoMidiOutput)
{
    // The standalone processor produces no MIDI, so there is nothing to send to an output.
    audiosettings::Content content (*holder, [] {});
    EXPECT_TRUE (hasLabel (content.selector, "Active MIDI inputs:"));
    EXPECT_FALSE (hasLabel (content.selector, "MIDI Output:"));
    EXPECT_EQ (juce::String ("Done"), content.doneButton.getButtonText());
}

TEST_F (HolderFixture, ContentKeepsTheButtonStripAndFitsTheSelectorToTheView)
{
    audiosettings::Content content (*holder, [] {});

    struct Case
    {
        const char* what;
        int width, height;
        juce::Rectangle<int> button, view;
    };
    // The strip is the lowest 52 pixels. The button keeps 16 from the right and 10 from the
    // strip's top and bottom: x = 500 - 16 - 96 = 388, y = 600 + 10 = 610. At 100 wide, 100 - 2 *
    // 16 = 68 are left for it. At 30 high the strip takes everything, so the view's height is 0
    // rather than negative.
    const Case cases[] = {
        { "full strip", 500, 652, { 388, 610, 96, 32 }, { 0, 0, 500, 600 } },
        { "narrow: the button takes what is left", 100, 652, { 16, 610, 68, 32 }, { 0, 0, 100, 600 } },
        { "lower than the strip", 500, 30, { 388, 10, 96, 10 }, { 0, 0, 500, 0 } },
    };
    for (const auto& c : cases)
    {
        // JUCE lays out the children within setSize, so the bounds can be read without pumping.
        content.setSize (c.width, c.height);
        EXPECT_EQ (c.button, content.doneButton.getBounds()) << c.what;
        EXPECT_EQ (c.view, content.viewport.getBounds()) << c.what;
    }

    // The selector keeps the height it needs; it loses the scroll bar's width only when it scrolls.
    content.setSize (500, 3000);
    EXPECT_EQ (500, content.selector.getWidth());
    content.setSize (500, 100);
    // The view is now 100 - 52 = 48 high. The width check below means something only if the
    // selector really is higher than that.
    ASSERT_GT (content.selector.getHeight(), content.viewport.getHeight());
    EXPECT_EQ (500 - content.viewport.getScrollBarThickness(), content.selector.getWidth());
    EXPECT_TRUE (content.viewport.isVerticalScrollBarShown());
    EXPECT_FALSE (content.viewport.isHorizontalScrollBarShown());
}

TEST_F (AudioSettingsWindowTest, OpensOnceOverTheEditorSizedToTheDisplay)
{
    openAudioSettingsWindow (*holder, reference);
    auto* window = audiosettings::openWindow();
    ASSERT_NE (nullptr, window);
    openAudioSettingsWindow (*holder, reference);
    EXPECT_EQ (window, audiosettings::openWindow());

    int windows = 0;
    for (int i = 0; i < juce::Desktop::getInstance().getNumComponents(); ++i)
        windows += dynamic_cast<audiosettings::Window*> (juce::Desktop::getInstance().getComponent (i)) != nullptr ? 1 : 0;
    EXPECT_EQ (1, windows);

    EXPECT_EQ (juce::String ("Audio/MIDI Settings"), window->getName());
    EXPECT_TRUE (window->isVisible());
    EXPECT_TRUE (window->isUsingNativeTitleBar());
    EXPECT_FALSE (window->isResizable());

    // Once the selector has settled, the content is as wide as the display allows and as
    // high as the selector and the strip need.
    pumpFor (300);
    const auto* primary = juce::Desktop::getInstance().getDisplays().getPrimaryDisplay();
    ASSERT_NE (nullptr, primary);
    // Any other width would mean that JUCE is connected to a display other than the private one.
    ASSERT_EQ (screenWidth, primary->userArea.getWidth());
    auto* content = dynamic_cast<audiosettings::Content*> (window->getContentComponent());
    ASSERT_NE (nullptr, content);
    EXPECT_EQ (500, content->getWidth());
    // This has no upper limit, so it holds while the selector and the strip fit the work area: at
    // most 900 - 40 - 40 = 820.
    EXPECT_EQ (juce::jmax (240, content->selector.getHeight() + audiosettings::buttonStripHeight), content->getHeight());
    // Only x is compared. The reference's centre is at y = 300, so a window higher than 600 would
    // begin above the display and be moved down, off that centre.
    EXPECT_EQ (reference.getScreenBounds().getCentre().x, window->getScreenBounds().getCentre().x);
}

TEST_F (AudioSettingsWindowTest, EveryWayOfClosingSavesTheDeviceStateFirst)
{
    struct Case
    {
        const char* what;
        std::function<void (audiosettings::Window&)> close;
    };
    const Case cases[] = {
        { "Escape", [] (audiosettings::Window& w) { EXPECT_TRUE (w.keyPressed (juce::KeyPress (juce::KeyPress::escapeKey))); } },
        { "Done", [] (audiosettings::Window& w) { dynamic_cast<audiosettings::Content*> (w.getContentComponent())->doneButton.triggerClick(); } },
        { "close button", [] (audiosettings::Window& w) { w.closeButtonPressed(); } },
    };
    for (const auto& c : cases)
    {
        // Without this, a key left by the previous way of closing would pass for one saved by this
        // one.
        holder->settings->removeValue ("audioSetup");
        holder->settings->removeValue ("shouldMuteInput");
        openAudioSettingsWindow (*holder, reference);
        ASSERT_NE (nullptr, audiosettings::openWindow()) << c.what;

        c.close (*audiosettings::openWindow());
        // triggerClick only posts the click, so the window may still be open when close returns.
        EXPECT_TRUE (pumpUntil ([] { return audiosettings::openWindow() == nullptr; })) << c.what;
        EXPECT_TRUE (holder->settings->containsKey ("shouldMuteInput")) << c.what;
    }
}

TEST_F (AudioSettingsWindowTest, EscapeWithAModifierIsNotAClose)
{
    openAudioSettingsWindow (*holder, reference);
    auto* window = audiosettings::openWindow();
    ASSERT_NE (nullptr, window);
    EXPECT_FALSE (window->keyPressed (juce::KeyPress (juce::KeyPress::escapeKey, juce::ModifierKeys::shiftModifier, 0)));
    EXPECT_FALSE (window->keyPressed (juce::KeyPress ('a')));
    // Gives a close that was wrongly posted the time to run before the window is looked for.
    pumpFor (100);
    EXPECT_EQ (window, audiosettings::openWindow());
    EXPECT_FALSE (holder->settings->containsKey ("shouldMuteInput"));
}

TEST_F (AudioSettingsWindowTest, WorkPostedForAWindowThatWentDoesNothing)
{
    // Opening posts re-layouts; the window goes before they run, as when the application quits.
    openAudioSettingsWindow (*holder, reference);
    audiosettings::destroyWindow();
    // This close request arrives when there is no window left and must do nothing.
    juce::MessageManager::callAsync (closeAudioSettingsWindow);
    pumpFor (300);
    EXPECT_EQ (nullptr, audiosettings::openWindow());

    // The settings window may also outlive the component it was opened over; it then
    // places itself on the primary display.
    auto editorWindow = std::make_unique<juce::Component>();
    editorWindow->setBounds (300, 200, 640, 400);
    editorWindow->addToDesktop (0);
    openAudioSettingsWindow (*holder, *editorWindow);
    auto* window = audiosettings::openWindow();
    ASSERT_NE (nullptr, window);
    // The component goes before the new layout is asked for, so the window has to be placed
    // without it.
    editorWindow.reset();
    auto* content = dynamic_cast<audiosettings::Content*> (window->getContentComponent());
    ASSERT_NE (nullptr, content);
    content->onSizeChanged();
    pumpFor (100);
    EXPECT_EQ (window, audiosettings::openWindow());
    const auto* primary = juce::Desktop::getInstance().getDisplays().getPrimaryDisplay();
    ASSERT_NE (nullptr, primary);
    EXPECT_TRUE (primary->userArea.contains (window->getBounds()));
}

TEST (JackDevices, OfferedWhileAServerRunsKeptWithTheSessionAndTheirLossShows)
{
    ASSERT_TRUE (display().running());
    JackServer server;
    ASSERT_TRUE (server.running());
    // Set before the holder is made, because its device manager may already open JACK while it is
    // constructed.
    ASSERT_EQ (0, setenv ("JACK_DEFAULT_SERVER", server.name().c_str(), 1));

    // The holder owns the settings; this pointer stays good for reading them as long as the holder
    // lives.
    auto* settings = new juce::PropertySet();
    juce::StandalonePluginHolder holder (settings, true, juce::String(), nullptr,
                                         juce::Array<juce::StandalonePluginHolder::PluginInOuts>(), false);
    auto& devices = holder.deviceManager;
    // Whatever JUCE opened by itself (JACK, where no sound card is), the user starts from ALSA
    // with nothing open.
    devices.setCurrentAudioDeviceType ("ALSA", true);
    devices.closeAudioDevice();
    EXPECT_FALSE (hasOpenAudioOutput (devices));

    // What the settings window lists: JACK beside ALSA, with the server's own ports.
    juce::AudioIODeviceType* jack = nullptr;
    for (auto* type : devices.getAvailableDeviceTypes())
        if (type->getTypeName() == "JACK")
            jack = type;
    ASSERT_NE (nullptr, jack);
    // JUCE requires a scan before the names of a device type are asked for. The false below asks
    // for outputs.
    jack->scanForDevices();
    EXPECT_TRUE (jack->getDeviceNames (false).contains ("system"));

    // Choosing it, as the window does, plays through the server's playback ports.
    devices.setCurrentAudioDeviceType ("JACK", true);
    EXPECT_TRUE (pumpUntil ([&] { return hasOpenAudioOutput (devices); }));
    {
        JackListener listener (server, "Vorn:out_1");
        EXPECT_TRUE (listener.connected());
        EXPECT_EQ (std::vector<std::string> ({ "Vorn:out_1", "Vorn:out_2" }), listener.ports ("^Vorn:"));
        // The first port has the listener beside the playback port, the second only its playback
        // port. The listener is closed at the end of this block, before the server stops.
        EXPECT_EQ (std::vector<std::string> ({ "system:playback_1", "vorn-test-listener:in" }),
                   listener.connections ("Vorn:out_1"));
        EXPECT_EQ (std::vector<std::string> ({ "system:playback_2" }), listener.connections ("Vorn:out_2"));
    }

    holder.saveAudioDeviceState();
    const auto stored = settings->getXmlValue ("audioSetup");
    ASSERT_NE (nullptr, stored);
    EXPECT_EQ (juce::String ("JACK"), stored->getStringAttribute ("deviceType"));
    EXPECT_EQ (juce::String ("system"), stored->getStringAttribute ("audioOutputDeviceName"));

    // A server that goes away takes the output with it, and nothing tells the program but
    // the device itself.
    server.stop();
    EXPECT_TRUE (pumpUntil ([&] { return ! hasOpenAudioOutput (devices); }));
    unsetenv ("JACK_DEFAULT_SERVER");
}
