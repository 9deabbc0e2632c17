// The editor with its real web view showing the real page from the program's resource, on a
// private X server. The page is driven from inside it through JUCE's bridge, exactly as the
// page's own scripts call the native functions, so these tests hold for any page.
#include "tests/editor/WebViewFixture.h"
#include "tests/editor/WindowMapping.h"

namespace
{
// Polls a script until it yields something other than null, false or an empty text.
juce::var evaluateUntil (juce::WebBrowserComponent& view, const juce::String& script)
{
    juce::var value;
    pumpUntil ([&]
    {
        value = evaluate (view, script).value_or (juce::var());
        return ! value.isVoid() && ! value.isUndefined() && ! (value.isBool() && ! (bool) value)
               && ! (value.isString() && value.toString().isEmpty());
    });
    return value;
}

// Installed in the page: counts the ticks it receives and calls native functions through the
// same bridge as the page, keeping each call's answer by its id.
const juce::String probeScript = R"(
(function () {
  const backend = window.__JUCE__.backend;
  const probe = { ticks: 0, lanes: -1, answers: {} };
  backend.addEventListener("tick", (t) => { probe.ticks++; probe.lanes = t.pos.length; });
  backend.addEventListener("__juce__complete", ({ promiseId, result }) => { probe.answers[promiseId] = result; });
  probe.call = (id, name, ...params) => backend.emitEvent("__juce__invoke", { name, params, resultId: id });
  window.vornProbe = probe;
  return true;
})()
)";

juce::String pageReadyScript()
{
    return "(document.readyState === 'complete' && window.__JUCE__ && window.__JUCE__.backend"
           " && location.href.startsWith('" + juce::WebBrowserComponent::getResourceProviderRoot() + "'))"
           " ? location.href : ''";
}

class EditorViewTest : public WebViewTest
{
protected:
    // The processor's own editor, as a host opens it.
    std::unique_ptr<VornEditor> openEditor (VornProcessor& p)
    {
        auto* editor = dynamic_cast<VornEditor*> (p.createEditorIfNeeded());
        EXPECT_NE (editor, nullptr);
        return std::unique_ptr<VornEditor> (editor);
    }

    // Shows the editor in a window of its own and waits for the page; false when it never came.
    bool showPage (VornEditor& editor)
    {
        editor.addToDesktop (0);
        editor.setVisible (true);
        return evaluateUntil (*editor.panel, pageReadyScript()).isString()
               && evaluate (*editor.panel, probeScript).value_or (false).equals (true);
    }

    juce::var probe (VornEditor& editor, const juce::String& expression)
    {
        return evaluateUntil (*editor.panel, "(" + expression + ")");
    }

    void callFromPage (VornEditor& editor, int id, const juce::String& nameAndArgs)
    {
        evaluate (*editor.panel, "vornProbe.call (" + juce::String (id) + ", " + nameAndArgs + "), true");
    }

    CleanPageSettings clean;
};
} // namespace

TEST_F (EditorViewTest, ThePageTakesTheStateDrivesTheProcessorAndFollowsTheTick)
{
    // The page's address carries this deliverable's normalised settings.
    saveUiSettings (juce::JSON::parse (R"({"pluginIface":"kamon","iface":"hanko","skin":"section9"})"));

    VornProcessor processor;
    auto editor = openEditor (processor);
    ASSERT_TRUE (showPage (*editor)) << "the page never loaded";

    const auto ui = probe (*editor, "JSON.parse (new URLSearchParams (location.search).get ('ui'))");
    EXPECT_EQ (ui["iface"].toString(), "kamon");
    EXPECT_EQ (ui["skin"].toString(), "section9");
    EXPECT_FALSE (ui.hasProperty ("pluginIface"));

    callFromPage (*editor, 900001, "'getState'");
    EXPECT_EQ ((int) probe (*editor, "vornProbe.answers[900001] && vornProbe.answers[900001].params.length"), 167);
    EXPECT_EQ (probe (*editor, "vornProbe.answers[900001] && vornProbe.answers[900001].ui.iface").toString(), "kamon");

    callFromPage (*editor, 900002, "'setParam', 'bd_level', 1.7");
    EXPECT_TRUE (pumpUntil ([&] { return processor.valueTreeState.getParameter ("bd_level")->getValue() == 1.0f; }));
    EXPECT_TRUE ((bool) probe (*editor, "900002 in vornProbe.answers"));

    callFromPage (*editor, 900003, "'seqLane', 4, 4294967295, 1, 33, 2");
    EXPECT_TRUE (pumpUntil ([&] { return processor.sequencer.getEditPattern().steps[4] == 0x1ffffffffull; }));

    EXPECT_EQ ((int) probe (*editor, "vornProbe.ticks > 0 && vornProbe.lanes"), 16);

    // A change made by the host reaches the page in a tick.
    processor.valueTreeState.getParameter ("sd_tune")->setValueNotifyingHost (0.0f);
    evaluate (*editor->panel, "vornProbe.tune = null; window.__JUCE__.backend.addEventListener ('tick', (t) => {"
                             " if ('sd_tune' in t.params) vornProbe.tune = t.params.sd_tune; }), true");
    processor.valueTreeState.getParameter ("sd_tune")->setValueNotifyingHost (1.0f);
    EXPECT_TRUE ((bool) probe (*editor, "vornProbe.tune === 1"));
}

// A host hides the window that holds the editor without telling it: the page then gets no
// ticks, and the first one after it shows again carries what changed meanwhile.
TEST_F (EditorViewTest, AHiddenEditorSendsNoTicks)
{
    VornProcessor processor;
    auto editor = openEditor (processor);
    juce::Component hostWindow;
    hostWindow.setSize (editor->getWidth(), editor->getHeight());
    hostWindow.addAndMakeVisible (*editor);
    hostWindow.addToDesktop (0);
    hostWindow.setVisible (true);
    ASSERT_TRUE (evaluateUntil (*editor->panel, pageReadyScript()).isString()
                 && evaluate (*editor->panel, probeScript).value_or (false).equals (true))
        << "the page never loaded";
    ASSERT_TRUE ((bool) probe (*editor, "vornProbe.ticks > 0"));
    evaluate (*editor->panel, "vornProbe.tune = null; window.__JUCE__.backend.addEventListener ('tick', (t) => {"
                             " if ('sd_tune' in t.params) vornProbe.tune = t.params.sd_tune; }), true");

    const auto window = (unsigned long) (juce::pointer_sized_uint) hostWindow.getPeer()->getNativeHandle();
    setWindowMapped (xServer().display(), window, false);
    // Long enough for the editor to look and for a tick already on its way to arrive.
    pumpFor (500);
    const int ticksWhileHidden = (int) probe (*editor, "vornProbe.ticks");
    processor.valueTreeState.getParameter ("sd_tune")->setValueNotifyingHost (0.0f);
    pumpFor (500);
    EXPECT_EQ ((int) probe (*editor, "vornProbe.ticks"), ticksWhileHidden);
    EXPECT_TRUE (evaluate (*editor->panel, "vornProbe.tune === null").value_or (false).equals (true));

    setWindowMapped (xServer().display(), window, true);
    EXPECT_TRUE ((bool) probe (*editor, "vornProbe.tune === 0"));
    hostWindow.removeChildComponent (editor.get());
}

TEST_F (EditorViewTest, ThePageCannotLeaveItsOrigin)
{
    VornProcessor processor;
    auto editor = openEditor (processor);
    ASSERT_TRUE (showPage (*editor));

    // Loopback only, on a port nothing listens on: were the navigation let through, the
    // view would fail over to JUCE's error page at once.
    evaluate (*editor->panel, "window.vornStayed = true; location.href = 'http://127.0.0.1:47823/'; true");
    evaluate (*editor->panel, "window.open ('http://127.0.0.1:47823/other'); true");
    pumpFor (2000);

    const auto address = evaluate (*editor->panel, "location.href").value_or (juce::var()).toString();
    EXPECT_TRUE (address.startsWith (juce::WebBrowserComponent::getResourceProviderRoot() + "index.html?ui=")) << address;
    EXPECT_TRUE (evaluate (*editor->panel, "window.vornStayed === true").value_or (false).equals (true));
}

TEST_F (EditorViewTest, PageActionsZoomAndReloadLater)
{
    VornProcessor processor;
    auto editor = openEditor (processor);
    ASSERT_TRUE (showPage (*editor));
    ASSERT_EQ (editor->getWidth(), 1152);

    callFromPage (*editor, 900010, "'appAction', 'zoom:0.75'");
    EXPECT_TRUE (pumpUntil ([&] { return editor->getWidth() == 864 && editor->getHeight() == 540; }));
    callFromPage (*editor, 900011, "'appAction', 'size:100'");
    EXPECT_TRUE (pumpUntil ([&] { return editor->getWidth() == 576; }));
    EXPECT_EQ (processor.uiWidth.load(), 576);
    EXPECT_FLOAT_EQ (processor.uiScale.load(), 0.5f);

    // "reset" loads the page again: what the old page held is gone.
    evaluate (*editor->panel, "window.vornMarker = 1, true");
    callFromPage (*editor, 900012, "'appAction', 'reset'");
    EXPECT_TRUE ((bool) probe (*editor, "document.readyState === 'complete' && window.vornMarker === undefined"));
}

TEST_F (EditorViewTest, EditorOpensAtItsStoredSizeOrItsZoom)
{
    struct Case
    {
        const char* name;
        bool standalone;
        int storedWidth, storedHeight;
        float storedZoom;
        const char* uiSettings;
        int width, height;
    };
    const Case cases[] = {
        { "new processor", false, 0, 0, 1.0f, "{}", 1152, 720 },
        { "restored size", false, 1000, 625, 1.7f, "{}", 1000, 625 },
        { "restored size too narrow", false, 500, 625, 0.5f, "{}", 576, 360 },
        { "zoom beyond the range", false, 0, 0, 2.5f, "{}", 2304, 1440 },
        { "standalone window size", true, 0, 0, 1.0f, R"({"winW":1400,"winH":900})", 1400, 900 },
        { "standalone window too low", true, 0, 0, 1.0f, R"({"winW":1400,"winH":300})", 1152, 720 },
        { "standalone window beyond the limits", true, 0, 0, 1.0f, R"({"winW":20000,"winH":9000})", 8192, 8192 },
        { "standalone window past X's 16 bits", true, 0, 0, 1.0f, R"({"winW":100000,"winH":70000})", 8192, 8192 },
        { "standalone window beyond any integer", true, 0, 0, 1.0f, R"({"winW":1e300,"winH":900})", 8192, 900 },
        { "standalone keeps the editor's own size", true, 1000, 625, 1.0f, R"({"winW":1400,"winH":900})", 1000, 625 },
        { "plug-in ignores the window size", false, 0, 0, 1.0f, R"({"winW":1400,"winH":900})", 1152, 720 },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        CleanPageSettings::reset();
        testRunsAsStandalone = c.standalone;
        saveUiSettings (juce::JSON::parse (c.uiSettings));

        VornProcessor processor;
        processor.uiWidth.store (c.storedWidth);
        processor.uiHeight.store (c.storedHeight);
        processor.uiScale.store (c.storedZoom);
        auto editor = openEditor (processor);
        EXPECT_EQ (editor->getWidth(), c.width);
        EXPECT_EQ (editor->getHeight(), c.height);
        EXPECT_EQ (editor->panel->getBounds(), editor->getLocalBounds());
    }
}

TEST_F (EditorViewTest, ZoomAndResizesAreRemembered)
{
    VornProcessor processor;
    auto editor = openEditor (processor);

    editor->setZoom (0.49f);
    EXPECT_EQ (editor->getBounds().getWidth(), 576);
    EXPECT_EQ (editor->getHeight(), 360);
    EXPECT_FLOAT_EQ (processor.uiScale.load(), 0.5f);

    // The zoom that stays is the size's, not the one asked for.
    editor->setZoom (0.7f);
    EXPECT_EQ (editor->getWidth(), 806);
    EXPECT_EQ (editor->getHeight(), 504);
    EXPECT_EQ (processor.uiWidth.load(), 806);
    EXPECT_EQ (processor.uiHeight.load(), 504);
    EXPECT_FLOAT_EQ (processor.uiScale.load(), 806.0f / 1152.0f);

    // The host's resizes keep the page's proportions and the limits.
    for (const auto asked : { juce::Rectangle<int> (0, 0, 1000, 800), juce::Rectangle<int> (0, 0, 100, 100),
                              juce::Rectangle<int> (0, 0, 20000, 20000) })
    {
        editor->setBoundsConstrained (asked);
        EXPECT_NEAR ((double) editor->getWidth() / editor->getHeight(), 1.6, 0.01) << asked.toString();
        EXPECT_GE (editor->getWidth(), 576);
        EXPECT_LE (editor->getWidth(), 8192);
        EXPECT_LE (editor->getHeight(), 8192);
        EXPECT_EQ (processor.uiWidth.load(), editor->getWidth());
    }
    editor.reset();

    // The standalone window may take any shape.
    testRunsAsStandalone = true;
    editor = openEditor (processor);
    editor->setBoundsConstrained ({ 0, 0, 1000, 800 });
    EXPECT_EQ (editor->getWidth(), 1000);
    EXPECT_EQ (editor->getHeight(), 800);
}

TEST_F (EditorViewTest, FullScreenSizesAreNeverRemembered)
{
    testRunsAsStandalone = true;
    VornProcessor processor;
    auto editor = openEditor (processor);

    juce::DocumentWindow window ("Vorn", juce::Colours::black, 0, true);
    window.setContentNonOwned (editor.get(), true);
    window.setVisible (true);
    editor->setZoom (0.75f);
    ASSERT_EQ (processor.uiWidth.load(), 864);

    EXPECT_EQ (juce::Rectangle<int> (864, 540), editor->windowedSize());

    window.setFullScreen (true);
    pumpUntil ([&] { return window.isFullScreen(); }, 5000);
    ASSERT_TRUE (window.isFullScreen());
    // What the session keeps as the window's size is the one it had before.
    EXPECT_NE (864, editor->getWidth());
    EXPECT_EQ (juce::Rectangle<int> (864, 540), editor->windowedSize());
    editor->setSize (1500, 900);
    EXPECT_EQ (processor.uiWidth.load(), 864);
    EXPECT_EQ (processor.uiHeight.load(), 540);
    EXPECT_FLOAT_EQ (processor.uiScale.load(), 0.75f);

    // A zoom asks for a window size, so it leaves full screen first.
    editor->setZoom (0.5f);
    EXPECT_FALSE (window.isFullScreen());
    EXPECT_EQ (editor->getWidth(), 576);
    EXPECT_EQ (processor.uiWidth.load(), 576);

    window.clearContentComponent();
}
