// The real page in the real web view, on a private X server, used as a musician uses it: the
// tests press, drag and type on the page's own controls (as DOM events) and watch the
// processor, and they move the processor and watch the page.
#include "library/KitFiles.h"
#include "processor/UpdateChecker.h"
#include "tests/editor/DropTarget.h"
#include "tests/editor/WebViewFixture.h"

#include <cstring>
#include <functional>
#include <map>

namespace
{
// Once the page is up, anything it does answers within a few ticks.
constexpr juce::uint32 answerTimeoutMs = 10000;

// Presses, drags, keys and choices as the page's controls receive them from a pointer and a
// keyboard; each answers false when its element is not on the page.
const juce::String pokeScript = R"(
(function () {
  const find = (sel) => document.querySelector(sel);
  const centre = (e) => { const r = e.getBoundingClientRect(); return { x: r.left + r.width / 2, y: r.top + r.height / 2 }; };
  const pointer = (e, type, x, y, extra) => e.dispatchEvent(new PointerEvent(type, Object.assign({
    bubbles: true, cancelable: true, composed: true, clientX: x, clientY: y, pointerId: 7, isPrimary: true,
    pointerType: "mouse", button: 0, buttons: type === "pointerup" ? 0 : 1 }, extra || {})));
  window.vornTest = {
    press(sel, extra) {
      const e = find(sel);
      if (!e) return false;
      const p = centre(e);
      pointer(e, "pointerdown", p.x, p.y, extra);
      pointer(e, "pointerup", p.x, p.y, extra);
      e.dispatchEvent(new MouseEvent("click", Object.assign({ bubbles: true, cancelable: true, clientX: p.x, clientY: p.y }, extra || {})));
      return true;
    },
    drag(sel, dy) {
      const e = find(sel);
      if (!e) return false;
      const p = centre(e);
      pointer(e, "pointerdown", p.x, p.y);
      pointer(e, "pointermove", p.x, p.y + dy);
      pointer(e, "pointerup", p.x, p.y + dy);
      return true;
    },
    doubleClick(sel) {
      const e = find(sel);
      return !!e && e.dispatchEvent(new MouseEvent("dblclick", { bubbles: true, cancelable: true }));
    },
    key(sel, key, extra) {
      const e = find(sel);
      if (!e) return false;
      e.focus();
      e.dispatchEvent(new KeyboardEvent("keydown", Object.assign({ key, bubbles: true, cancelable: true }, extra || {})));
      return true;
    },
    choose(sel, value) {
      const e = find(sel);
      if (!e) return false;
      e.value = value;
      e.dispatchEvent(new Event("change", { bubbles: true }));
      return true;
    }
  };
  return true;
})()
)";

// Counts the gestures and value changes that reach the host, by parameter index.
struct HostRecorder : juce::AudioProcessorListener
{
    void audioProcessorParameterChanged (juce::AudioProcessor*, int index, float) override { ++changes[index]; }
    void audioProcessorChanged (juce::AudioProcessor*, const ChangeDetails&) override {}
    void audioProcessorParameterChangeGestureBegin (juce::AudioProcessor*, int index) override
    {
        ++begins[index];
        // Remembers how many changes the parameter had seen when its latest gesture opened. A
        // later gesture overwrites the count, and an index not met before starts from zero.
        changesAtBegin[index] = changes[index];
    }
    void audioProcessorParameterChangeGestureEnd (juce::AudioProcessor*, int index) override { ++ends[index]; }

    // Nothing locks these maps, so the callbacks and the test's own reads have to happen on the
    // same thread.
    std::map<int, int> begins, ends, changes, changesAtBegin;
};

// The tests share one pattern: openPage brings up the editor and installs vornTest, poke sends
// events to the page, and js, textOf, waitFor and pumpUntil watch for the result. The two sides
// answer asynchronously, so an effect that crosses between page and processor is waited for rather
// than read straight after the poke.
class PageViewTest : public WebViewTest
{
protected:
    // Opens the processor's editor in a window of its own and waits until the page has taken
    // the state; null when the page never got there.
    std::unique_ptr<VornEditor> openPage (VornProcessor& p)
    {
        // The caller owns the editor from here on. createEditorIfNeeded hands back an editor that
        // is still open instead of making a second one, so an earlier one must be destroyed before
        // openPage is called again.
        std::unique_ptr<VornEditor> editor (dynamic_cast<VornEditor*> (p.createEditorIfNeeded()));
        if (editor == nullptr)
            return nullptr;
        editor->addToDesktop (0);
        editor->setVisible (true);
        // Borrowed from the editor and set before the first waitFor, which evaluates in it. It is
        // valid only while that editor lives, so after a null return js, waitFor and poke must not
        // be used.
        view = editor->panel.get();
        // The helper script goes in after the page reports itself ready, and its closing "return
        // true" proves that it ran to the end.
        if (! waitFor ("document.documentElement.dataset.ready === '1'", pageTimeoutMs)
            || ! evaluate (*view, pokeScript).value_or (false).equals (true))
            return nullptr;
        return editor;
    }

    juce::var js (const juce::String& expression)
    {
        // The brackets make the text a single expression, so "a = b, true" yields true rather than
        // a list of arguments. An evaluation without a result becomes a void var instead of
        // stopping the test.
        return evaluate (*view, "(" + expression + ")").value_or (juce::var());
    }

    bool waitFor (const juce::String& condition, juce::uint32 timeoutMs = answerTimeoutMs)
    {
        // The double negation turns whatever the condition yields into a real boolean, because the
        // comparison accepts nothing but true. A bare querySelector therefore works as a
        // condition: an element counts as true and null as false.
        return pumpUntil ([&] { return evaluate (*view, "!!(" + condition + ")").value_or (false).equals (true); }, timeoutMs);
    }

    void poke (const juce::String& call)
    {
        // True means that the events were dispatched, not that they had any effect, so callers
        // check the effect themselves. doubleClick also answers false when a handler cancels the
        // event. A failure is recorded and the test carries on.
        EXPECT_TRUE (js ("vornTest." + call).equals (true)) << call;
    }

    juce::String textOf (const juce::String& selector)
    {
        // A missing element gives an empty text instead of a script error. The selector is placed
        // between single quotes, so it has to use double quotes inside.
        return js ("(document.querySelector ('" + selector + "') || {}).textContent || ''").toString();
    }

    // Gives the normalised value from 0 to 1, which is why the expected values are written as
    // fractions such as 89/127. The id must exist, since the pointer is not checked.
    static float valueOf (VornProcessor& p, const juce::String& id) { return p.valueTreeState.getParameter (id)->getValue(); }

    static int indexOf (VornProcessor& p, const juce::String& id)
    {
        // This is the index under which the listener callbacks report the parameter, so it serves
        // as the key into HostRecorder's maps.
        return p.valueTreeState.getParameter (id)->getParameterIndex();
    }

    // Runs the audio thread's side for a while, as a host without a play head would.
    static void renderBlocks (VornProcessor& p, int blocks)
    {
        // At least two channels, even if the processor reports fewer outputs. The 512 samples
        // match the block size given to prepareToPlay in the test that plays the pattern.
        juce::AudioBuffer<float> buffer (juce::jmax (2, p.getTotalNumOutputChannels()), 512);
        juce::MidiBuffer midi;
        for (int i = 0; i < blocks; ++i)
        {
            // processBlock works in place, so without clearing, the output of one block would be
            // the input of the next.
            buffer.clear();
            p.processBlock (buffer, midi);
        }
    }

    CleanPageSettings clean;
    juce::WebBrowserComponent* view = nullptr;
};
} // namespace

// All state is set before the editor exists, so the page has to show it from what it receives on
// opening and not from later changes.
TEST_F (PageViewTest, ShowsTheWholeStateAndLoadsNothingButItself)
{
    VornProcessor processor;
    processor.valueTreeState.getParameter ("bd_level")->setValueNotifyingHost (100.0f / 127.0f);
    // The parameter takes normalised values: with options numbered 0 to 6, 3/6 is option 3, which
    // the select must show below.
    processor.valueTreeState.getParameter ("sd_dist_type")->setValueNotifyingHost (3.0f / 6.0f);
    processor.valueTreeState.getParameter ("mute_cp")->setValueNotifyingHost (1.0f);
    LaneEdit edit;
    edit.lane = 2;
    // One step lies in the low 32 bits and two in the high ones, with bit 63 as the extreme case.
    // Steps 40 and 63 also lie beyond the length of 12, and the page must still show them as on.
    edit.steps = (1ull << 5) | (1ull << 40) | (1ull << 63);
    edit.accents = 1ull << 5;
    edit.length = 12;
    edit.rate = 2;
    processor.sequencer.setLane (edit);
    // Solos are a mask with one bit per lane, so this is lane 4, whose solo button is checked
    // below.
    processor.sequencer.setSolos (1 << 4);
    processor.sequencer.setBpm (97.5);

    auto editor = openPage (processor);
    ASSERT_NE (editor, nullptr) << "the page never took the state";

    EXPECT_EQ (js ("document.querySelector ('#strips [data-param=bd_level]').getAttribute ('aria-valuenow')").toString(), "100");
    EXPECT_EQ (js ("document.querySelector ('select[data-param=sd_dist_type]').value").toString(), "3");
    // The start of an expression, completed twice below to ask for two classes of the same cell.
    const juce::String fifth ("document.querySelector ('#grid [data-lane=\"2\"][data-step=\"5\"]').classList");
    EXPECT_TRUE ((bool) js (fifth + ".contains ('on') && " + fifth + ".contains ('acc')"));
    EXPECT_FALSE ((bool) js ("document.querySelector ('#grid [data-lane=\"2\"][data-step=\"6\"]').classList.contains ('on')"));
    EXPECT_TRUE ((bool) js ("document.querySelector ('#grid [data-lane=\"2\"][data-step=\"40\"]').classList.contains ('on')"));
    // Bit 63 goes out as the top of a non-negative half.
    EXPECT_TRUE ((bool) js ("document.querySelector ('#grid [data-lane=\"2\"][data-step=\"63\"]').classList.contains ('on')"));
    EXPECT_EQ (textOf ("#grid .lane[data-lane=\"2\"] .spin"), "12");
    EXPECT_EQ (js ("document.querySelector ('#grid .lane[data-lane=\"2\"] select').value").toString(), "2");
    // The mute was set as the parameter mute_cp and shows up on lane 11, so this also checks which
    // lane the parameter belongs to.
    EXPECT_EQ (js ("document.querySelector ('#grid .lane[data-lane=\"11\"] .ms.m').getAttribute ('aria-pressed')").toString(), "true");
    EXPECT_EQ (js ("document.querySelector ('#grid .lane[data-lane=\"4\"] .ms.s').getAttribute ('aria-pressed')").toString(), "true");
    EXPECT_EQ (textOf ("#tempoBox"), "97.5");
    EXPECT_EQ (textOf ("#kitLabel"), "Classic 8");
    EXPECT_FALSE ((bool) js ("document.getElementById ('kitEdited').hidden")) << "the kit was edited";

    // Every host parameter has a control somewhere on the page.
    juce::StringArray ids;
    // Parameters that are not ranged carry no ID to look up and are left out.
    for (auto* parameter : processor.getParameters())
        if (auto* ranged = dynamic_cast<juce::RangedAudioParameter*> (parameter))
            ids.add (ranged->getParameterID());
    // The IDs, written as JSON on one line, are also a valid script array. The filter keeps those
    // without a matching element, so an empty text means none is missing and a failure prints the
    // names.
    const auto missing = js (juce::JSON::toString (juce::var (ids), true)
                             + ".filter (id => !document.querySelector ('[data-param=\"' + id + '\"]')).join (' ')");
    EXPECT_EQ (missing.toString(), "");

    // Nothing but the document itself was ever requested.
    EXPECT_EQ ((int) js ("performance.getEntriesByType ('resource').length"), 0)
        << js ("performance.getEntriesByType ('resource').map (e => e.name).join (' ')").toString();
    // The document's own load is listed under "navigation" and not under "resource", so its
    // address is checked separately against the root that the resource provider serves.
    const auto root = juce::WebBrowserComponent::getResourceProviderRoot();
    EXPECT_TRUE ((bool) js ("performance.getEntriesByType ('navigation').every (e => e.name.startsWith ('" + root + "'))"));
}

TEST_F (PageViewTest, ControlsReachTheProcessorInsideGestures)
{
    // Declared before the processor so that it is destroyed after it and the listener pointer
    // never outlives its object.
    HostRecorder host;
    VornProcessor processor;
    // Added before the page opens, so a change to the level made by the opening itself would show
    // up in the counts below.
    processor.addListener (&host);
    auto editor = openPage (processor);
    ASSERT_NE (editor, nullptr);

    const int level = indexOf (processor, "bd_level");
    // A drag of 44 pixels up is a fifth of the knob's travel: 64 + 25.
    poke ("drag ('#strips [data-param=bd_level]', -44)");
    // The end of the gesture is its last event, so once it has arrived the value and the other
    // counts can be checked without waiting.
    EXPECT_TRUE (pumpUntil ([&] { return host.ends[level] == 1; }));
    // The knob starts at 64, and a fifth of 127 is 25.4, which lands on the whole step 25, giving
    // 89.
    EXPECT_FLOAT_EQ (valueOf (processor, "bd_level"), 89.0f / 127.0f);
    EXPECT_EQ (host.begins[level], 1);
    EXPECT_EQ (host.changesAtBegin[level], 0) << "the gesture began before the value moved";
    EXPECT_GT (host.changes[level], 0);

    // A key steps by one, in a gesture of its own that closes once the keys rest.
    poke ("key ('#strips [data-param=bd_level]', 'ArrowUp')");
    EXPECT_TRUE (pumpUntil ([&] { return host.ends[level] == 2; }));
    EXPECT_FLOAT_EQ (valueOf (processor, "bd_level"), 90.0f / 127.0f);
    EXPECT_EQ (host.begins[level], 2);

    poke ("doubleClick ('#strips [data-param=bd_level]')");
    // A double click brings back 64, the value from before the drag and the key.
    EXPECT_TRUE (pumpUntil ([&] { return valueOf (processor, "bd_level") == 64.0f / 127.0f; }));
    // Compares ends with begins instead of a fixed number: what matters is that no gesture stays
    // open.
    EXPECT_TRUE (pumpUntil ([&] { return host.ends[level] == host.begins[level]; }));

    // Choices and switches send their option's normalised value.
    poke ("choose ('select[data-param=bd_dist_type]', '4')");
    EXPECT_TRUE (pumpUntil ([&] { return valueOf (processor, "bd_dist_type") == 4.0f / 6.0f; }));
    const int curve = indexOf (processor, "bd_dist_type");
    EXPECT_TRUE (pumpUntil ([&] { return host.ends[curve] == 1; }));
    poke ("press ('button[data-param=dly_pp]')");
    EXPECT_TRUE (pumpUntil ([&] { return valueOf (processor, "dly_pp") == 1.0f; }));
    poke ("choose ('#fillEvery', '8')");
    // The option's value is the number 8, not its position. 3/4 is how the choice at index 3 of
    // five normalises.
    EXPECT_TRUE (pumpUntil ([&] { return valueOf (processor, "fill_every") == 3.0f / 4.0f; }));

    processor.removeListener (&host);
}

// The processor is moved while the page is open, and the page has to follow. Parameters and the
// update news come first, then a running pattern, a fill and the stop, each building on the state
// left by the one before.
TEST_F (PageViewTest, TicksMoveThePage)
{
    VornProcessor processor;
    LaneEdit kick;
    kick.lane = 0;
    // The low sixteen bits turn on all sixteen steps of the lane, so the pad and the running step
    // have something to show wherever the pattern stands.
    kick.steps = 0xffff;
    kick.length = 16;
    kick.rate = 3;
    processor.sequencer.setLane (kick);
    // An update check that asks no service; the news is published by hand below.
    auto config = buildUpdateConfig();
    config.serviceUrl = {};
    // Replaced before the page opens, so the editor is created with this checker already in place.
    processor.updateChecker = std::make_shared<kestrune::Kq10> (config);
    auto editor = openPage (processor);
    ASSERT_NE (editor, nullptr);

    processor.valueTreeState.getParameter ("sd_tune")->setValueNotifyingHost (0.0f);
    processor.valueTreeState.getParameter ("mute_bd")->setValueNotifyingHost (1.0f);
    EXPECT_TRUE (waitFor ("document.querySelector ('#strips [data-param=sd_tune]').getAttribute ('aria-valuenow') === '0'"));
    EXPECT_TRUE (waitFor ("document.querySelector ('#grid .lane[data-lane=\"0\"] .ms.m').getAttribute ('aria-pressed') === 'true'"));
    EXPECT_TRUE (waitFor ("!document.getElementById ('kitEdited').hidden"));
    // Besides checking the way back, this unmutes the lane that is played further down.
    processor.valueTreeState.getParameter ("mute_bd")->setValueNotifyingHost (0.0f);
    EXPECT_TRUE (waitFor ("document.querySelector ('#grid .lane[data-lane=\"0\"] .ms.m').getAttribute ('aria-pressed') === 'false'"));

    EXPECT_TRUE ((bool) js ("document.getElementById ('updateBtn').hidden"));
    processor.updateChecker->publishUpdate ("9.0.0", config.downloadPrefix + "Vorn-9.0.0.zip");
    EXPECT_TRUE (waitFor ("!document.getElementById ('updateBtn').hidden"));
    EXPECT_EQ (textOf ("#updateBtn"), "Update 9.0.0");

    // Hits flash the voice's pad only briefly and the meter falls by itself, so both are
    // caught as they happen.
    js ("(() => { vornTest.hit = false; vornTest.level = 0;"
        " new MutationObserver (() => {"
        "   if (document.querySelector ('#strips .pad.hit[data-voice=\"0\"]')) vornTest.hit = true;"
        "   vornTest.level = Math.max (vornTest.level, 60 + Number (document.querySelector ('.meter').getAttribute ('aria-valuenow')));"
        " }).observe (document.getElementById ('app'), { subtree: true, attributes: true, attributeFilter: ['class', 'aria-valuenow'] });"
        " return true; })()");

    poke ("press ('#play')");
    // The press reaches the processor asynchronously. Rendering before it has arrived would run
    // the blocks with the sequencer still stopped.
    ASSERT_TRUE (pumpUntil ([&] { return processor.sequencer.getEditPattern().playing; }));
    processor.prepareToPlay (44100.0, 512);
    // Thirty blocks of 512 samples are 15360 samples, about 0.35 seconds at 44100 Hz.
    renderBlocks (processor, 30);
    // No block is rendered until the page has been checked, so the step stands still and the page
    // can catch up with exactly this number.
    const int step = processor.sequencer.currentStep[0].load();
    ASSERT_GE (step, 1);
    EXPECT_TRUE (waitFor ("document.getElementById ('play').textContent === 'Stop'"));
    EXPECT_TRUE (waitFor ("document.querySelector ('#grid .c.now[data-lane=\"0\"]')"
                          " && document.querySelector ('#grid .c.now[data-lane=\"0\"]').dataset.step === '" + juce::String (step) + "'"));
    EXPECT_TRUE (waitFor ("vornTest.hit"));
    EXPECT_TRUE (waitFor ("vornTest.level > 0"));
    // The running step's ring and the steps' fills are the cells' own colours.
    EXPECT_TRUE ((bool) js ("(() => { const now = getComputedStyle (document.querySelector ('#grid .c.now[data-lane=\"0\"]'));"
                            " const off = getComputedStyle (document.querySelector ('#grid .c[data-lane=\"1\"]:not(.on):not(.now)'));"
                            " const on = getComputedStyle (document.querySelector ('#grid .c.on[data-lane=\"0\"]:not(.now)'));"
                            " return now.borderTopColor !== off.borderTopColor && on.borderTopColor === off.borderTopColor"
                            "   && on.backgroundColor !== off.backgroundColor && off.backgroundColor !== 'rgba(0, 0, 0, 0)'; })()"));

    // A fill waits for the next beat, then plays to the end of the bar.
    poke ("press ('#fillBtn')");
    ASSERT_TRUE (pumpUntil ([&] { return processor.sequencer.getEditPattern().fillRequests == 1; }));
    // One block lets the audio side take up the request without reaching the beat. At 120 bpm a
    // beat lasts 22050 samples, and 31 blocks come to 15872.
    renderBlocks (processor, 1);
    ASSERT_EQ (processor.sequencer.fillState.load(), 1);
    EXPECT_TRUE (waitFor ("document.getElementById ('fillBtn').classList.contains ('pending')"));
    // Twenty more blocks bring the total to 26112 samples, past the beat at 22050 but well before
    // the end of a four-beat bar at 88200, so the fill is caught while it plays.
    renderBlocks (processor, 20);
    ASSERT_EQ (processor.sequencer.fillState.load(), 2);
    const int fillStep = processor.sequencer.fillStep.load();
    EXPECT_TRUE (waitFor ("document.getElementById ('fillBtn').classList.contains ('active')"));
    EXPECT_TRUE (waitFor ("document.querySelector ('#grid .c.now[data-lane=\"7\"][data-fill]')"
                          " && document.querySelector ('#grid .c.now[data-lane=\"7\"][data-fill]').dataset.fill === '" + juce::String (fillStep) + "'"));

    // The same button starts and stops, so this second press is the stop.
    poke ("press ('#play')");
    EXPECT_TRUE (pumpUntil ([&] { return ! processor.sequencer.getEditPattern().playing; }));
    // Blocks run only when the test renders them, so the audio side gets two in which to take up
    // the stop before the page is asked.
    renderBlocks (processor, 2);
    EXPECT_TRUE (waitFor ("document.getElementById ('play').textContent === 'Play'"));
    EXPECT_TRUE (waitFor ("document.querySelectorAll ('#grid .c.now').length === 0"));
    // Once the sound is over the lights go out and the meter falls all the way.
    EXPECT_TRUE (waitFor ("!document.querySelector ('.pad.hit')"
                          " && document.querySelector ('.meter').getAttribute ('aria-valuenow') === '-60'"));
    processor.releaseResources();
}

TEST_F (PageViewTest, StepEditsReachTheSequencer)
{
    VornProcessor processor;
    auto editor = openPage (processor);
    ASSERT_NE (editor, nullptr);
    // Fetches the pattern anew at each call, so the waits below see edits as they arrive.
    const auto pattern = [&] { return processor.sequencer.getEditPattern(); };

    poke ("press ('#grid [data-lane=\"3\"][data-step=\"2\"]')");
    // Compares the whole mask, so a stray step elsewhere in the lane would fail as well.
    EXPECT_TRUE (pumpUntil ([&] { return pattern().steps[3] == 1ull << 2; }));
    // Shift adds an accent, turning the step on with it.
    poke ("press ('#grid [data-lane=\"3\"][data-step=\"6\"]', { shiftKey: true })");
    EXPECT_TRUE (pumpUntil ([&] { return pattern().accents[3] == 1ull << 6; }));
    // Checked without a further wait: by the time the accent is visible, its step has to be there
    // too.
    EXPECT_EQ (pattern().steps[3], (1ull << 2) | (1ull << 6));

    // The keyboard reaches every step: two to the right is step 4, "+" raises its velocity.
    poke ("key ('#grid [data-lane=\"3\"][data-step=\"2\"]', 'ArrowRight')");
    poke ("key ('#grid [data-lane=\"3\"][data-step=\"3\"]', 'ArrowRight')");
    EXPECT_TRUE ((bool) js ("document.activeElement.dataset.step === '4'"));
    // Sent to whichever element has the focus, not to a named cell, which proves that the arrows
    // really moved it. The space turns step 4 on.
    js ("(document.activeElement.dispatchEvent (new KeyboardEvent ('keydown', { key: ' ', bubbles: true })), true)");
    js ("(document.activeElement.dispatchEvent (new KeyboardEvent ('keydown', { key: '+', bubbles: true })), true)");
    // The velocity is the last of the two edits, so after this wait the step turned on by the
    // space can be checked at once.
    EXPECT_TRUE (pumpUntil ([&] { return pattern().velocity[3][4] == 118; }));
    EXPECT_EQ (pattern().steps[3], (1ull << 2) | (1ull << 4) | (1ull << 6));

    // Steps beyond 32 travel in the second half of the mask.
    poke ("press ('#spans [data-span=\"3\"]')");
    poke ("press ('#grid [data-lane=\"3\"][data-step=\"63\"]')");
    // Shifting by 63 leaves just the top bit, so the steps set earlier play no part. In the upper
    // half of the mask this is bit 31.
    EXPECT_TRUE (pumpUntil ([&] { return (pattern().steps[3] >> 63) == 1; }));

    poke ("key ('#grid .lane[data-lane=\"3\"] .spin', 'ArrowUp')");
    // One key press adds one step to the length of 16 the lane started with.
    EXPECT_TRUE (pumpUntil ([&] { return pattern().length[3] == 17; }));
    poke ("choose ('#grid .lane[data-lane=\"3\"] select', '5')");
    EXPECT_TRUE (pumpUntil ([&] { return pattern().rate[3] == 5; }));

    poke ("press ('[data-rows=fill]')");
    poke ("press ('#grid [data-lane=\"0\"][data-fill=\"4\"]')");
    EXPECT_TRUE (pumpUntil ([&] { return pattern().fill[0] == 1 << 4; }));
    // Fill cells carry data-fill instead of data-step, and an edit there must leave the lane's
    // ordinary steps alone.
    EXPECT_EQ (pattern().steps[0], 0u);

    poke ("press ('#grid .lane[data-lane=\"5\"] .ms.s')");
    EXPECT_TRUE (pumpUntil ([&] { return pattern().solos == 1 << 5; }));
    poke ("press ('#grid .lane[data-lane=\"1\"] .ms.m')");
    // A lane's mute is a host parameter while its solo is part of the pattern, hence the two
    // different ways of checking.
    EXPECT_TRUE (pumpUntil ([&] { return valueOf (processor, "mute_sd") == 1.0f; }));

    poke ("key ('#tempoBox', 'ArrowUp')");
    EXPECT_TRUE (pumpUntil ([&] { return pattern().bpm == 121.0; }));
    poke ("press ('#seqOn')");
    EXPECT_TRUE (pumpUntil ([&] { return ! pattern().enabled; }));
    poke ("press ('#fillBtn')");
    EXPECT_TRUE (pumpUntil ([&] { return pattern().fillRequests == 1; }));

    // A voice's pad plays it.
    poke ("press ('#strips .pad[data-voice=\"9\"]')");
    // The requests are a mask with one bit per voice. This test renders no blocks, so no audio
    // processing can take the request before it is seen.
    EXPECT_TRUE (pumpUntil ([&] { return (processor.auditionRequests.load() & (1 << 9)) != 0; }));
}

TEST_F (PageViewTest, KitsFromTheListChangeTheSound)
{
    VornProcessor processor;
    auto editor = openPage (processor);
    ASSERT_NE (editor, nullptr);

    poke ("press ('#kitName')");
    ASSERT_TRUE (waitFor ("!document.getElementById ('kitMenu').hidden"));
    poke ("press ('#kitMenu [data-kit-src=factory][data-kit=\"Long Boom\"]')");
    // Once this parameter has its new value, the volume is checked without waiting, so the kit's
    // values must arrive together.
    EXPECT_TRUE (pumpUntil ([&] { return valueOf (processor, "bd_dist_type") == 2.0f / 6.0f; }));
    EXPECT_FLOAT_EQ (valueOf (processor, "volume"), 84.0f / 127.0f);
    EXPECT_TRUE (waitFor ("document.getElementById ('kitLabel').textContent === 'Long Boom'"));
    EXPECT_TRUE (waitFor ("document.getElementById ('msg').textContent === 'Loaded Long Boom'"));
    // The changed parameters come back in the ticks.
    EXPECT_TRUE (waitFor ("document.querySelector ('#strips [data-param=bd_level]').getAttribute ('aria-valuenow') === '54'"));

    poke ("press ('#kitNext')");
    EXPECT_TRUE (waitFor ("document.getElementById ('kitLabel').textContent === 'Electro Funk'"));
    // The label is the page's own text, so the processor is asked too, to be sure that both name
    // the same kit.
    EXPECT_EQ (processor.kitState.getKitDisplayName(), "Electro Funk");

    // Saved under a new name, the kit joins the user's list; deleting asks once more.
    js ("(document.getElementById ('kitNameInput').value = 'Night Shift', true)");
    poke ("press ('#kitSaveAs')");
    EXPECT_TRUE (waitFor ("document.getElementById ('msg').textContent === 'Saved Night Shift to Your kits'"));
    // The message appears after the file has been written, so no further wait is needed. The same
    // holds for the deletion below.
    EXPECT_TRUE (findKitFile ("Night Shift").existsAsFile());
    EXPECT_TRUE (waitFor ("document.querySelector ('#mineList [data-kit=\"Night Shift\"]')"));
    // Saving in place is open for a kit of the user's own, so the button must be enabled once the
    // source reads "mine".
    EXPECT_TRUE (waitFor ("document.getElementById ('kitSrc').textContent === 'mine' && !document.getElementById ('kitSave').disabled"));
    poke ("press ('#mineList .del')");
    EXPECT_TRUE (findKitFile ("Night Shift").existsAsFile()) << "one press only arms the button";
    poke ("press ('#mineList .del')");
    EXPECT_TRUE (waitFor ("document.getElementById ('msg').textContent === 'Deleted Night Shift'"));
    EXPECT_FALSE (findKitFile ("Night Shift").existsAsFile());
}

TEST_F (PageViewTest, TheViewAndTheInterfaceChoiceComeBack)
{
    VornProcessor processor;
    auto editor = openPage (processor);
    ASSERT_NE (editor, nullptr);

    poke ("press ('#strips .pad[data-voice=\"5\"]')");
    poke ("press ('.tabs [data-tab=fx]')");
    // The state must have reached the processor before the editor is closed, because the next page
    // can only restore what is kept outside the old one.
    EXPECT_TRUE (pumpUntil ([&] { return processor.getViewState().toString().contains ("\"v\":5"); }));
    EXPECT_TRUE (pumpUntil ([&] { return processor.getViewState().toString().contains ("\"tab\":\"fx\""); }));

    poke ("choose ('#ifaceSel', 'hanko')");
    // Loads the settings afresh on each try, so the wait ends when the choice has actually been
    // stored.
    EXPECT_TRUE (pumpUntil ([&] { return loadUiSettings().getProperty ("pluginIface", {}).toString() == "hanko"; }));
    EXPECT_EQ (js ("document.getElementById ('app').dataset.iface").toString(), "hanko");

    // A new editor opens the page as the user left it.
    editor.reset();
    editor = openPage (processor);
    ASSERT_NE (editor, nullptr);
    EXPECT_EQ (js ("document.getElementById ('app').dataset.iface").toString(), "hanko");
    EXPECT_FALSE ((bool) js ("document.querySelector ('.vpanel[data-voice=\"5\"]').hidden"));
    EXPECT_FALSE ((bool) js ("document.getElementById ('tab-fx').hidden"));
}

TEST_F (PageViewTest, EverySettingShowsWholeAtEveryZoom)
{
    // Every control of the settings popup that is shown lies wholly inside the popup, with
    // its text inside itself, and the popup inside the window.
    const juce::String fits = R"((function () {
      const pop = document.getElementById ("settings");
      if (pop.hidden) return "closed";
      const box = pop.getBoundingClientRect ();
      if (box.left < 0 || box.top < 0 || box.right > innerWidth + 0.5 || box.bottom > innerHeight + 0.5)
        return "popup outside the window";
      for (const e of pop.querySelectorAll ("button, select, input, [role=spinbutton]")) {
        const r = e.getBoundingClientRect ();
        if (r.width === 0 && r.height === 0) continue;
        if (r.left < box.left - 0.5 || r.right > box.right + 0.5 || r.top < box.top - 0.5 || r.bottom > box.bottom + 0.5)
          return "cut off: " + (e.textContent || e.getAttribute ("aria-label") || e.id);
        if (e.tagName === "BUTTON" && e.scrollWidth > e.clientWidth + 1)
          return "text overflows: " + e.textContent;
      }
      return "ok";
    }) ())";

    for (const bool standalone : { false, true })
    {
        // Set before the processor is constructed, and processor and editor are made anew in each
        // pass, so both are built in the right mode.
        testRunsAsStandalone = standalone;
        VornProcessor processor;
        auto editor = openPage (processor);
        ASSERT_NE (editor, nullptr);
        for (const auto zoom : { 0.5f, 0.75f, 1.0f, 1.25f, 1.5f, 1.75f, 2.0f })
        {
            SCOPED_TRACE (juce::String (standalone ? "standalone" : "plug-in") + " zoom " + juce::String (zoom));
            editor->setZoom (zoom);
            // The view takes on its new size some time after setZoom returns. Measuring earlier
            // would judge the layout of the previous zoom.
            ASSERT_TRUE (waitFor ("Math.abs (innerWidth - " + juce::String (editor->getWidth()) + ") < 2"));
            poke ("press ('#setBtn')");
            EXPECT_EQ (juce::String ("ok"), js (fits).toString());
            // The button toggles the popup, so it has to be closed here. Left open, the next
            // zoom's press would close it and the check would answer "closed".
            poke ("press ('#setBtn')");
            EXPECT_TRUE ((bool) js ("document.getElementById ('settings').hidden"));
        }
    }
}

TEST_F (PageViewTest, NoTooltipShowsOverAnOpenPopup)
{
    VornProcessor processor;
    auto editor = openPage (processor);
    ASSERT_NE (editor, nullptr);

    const juce::String titled ("document.querySelectorAll ('[title]').length");
    const int before = (int) js (titled);
    // Makes sure there are enough titles to lose, since a count of zero under an open popup would
    // otherwise prove nothing.
    ASSERT_GT (before, 10);
    struct Case
    {
        const char* button;
        const char* popup;
    };
    const Case cases[] = { { "kitName", "kitMenu" }, { "fileBtn", "fileMenu" }, { "setBtn", "settings" } };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.popup);
        const juce::String popup (c.popup);
        poke ("press ('#" + juce::String (c.button) + "')");
        ASSERT_FALSE ((bool) js ("document.getElementById ('" + popup + "').hidden"));
        // Titles inside the popup may stay, so only elements outside it are counted.
        EXPECT_EQ (0, (int) js ("[...document.querySelectorAll ('[title]')].filter ((e) => ! document.getElementById ('"
                                + popup + "').contains (e)).length"));

        // The others come back as they were once it closes; a title the page gave meanwhile
        // (a message's) stays as given.
        js ("document.getElementById ('msg').title = 'Saved', true");
        poke ("key ('body', 'Escape')");
        EXPECT_TRUE ((bool) js ("document.getElementById ('" + popup + "').hidden"));
        EXPECT_EQ (juce::var ("Saved"), js ("document.getElementById ('msg').title"));
        // Taken away again because the message had no title at the start, and the count below
        // would otherwise be one too high.
        js ("document.getElementById ('msg').removeAttribute ('title'), true");
        EXPECT_EQ (before, (int) js (titled));
    }
}

TEST_F (PageViewTest, DragMidiDropsThePatternOnAnotherProgram)
{
    VornProcessor processor;
    auto editor = openPage (processor);
    ASSERT_NE (editor, nullptr);

    // The button's centre on the screen, and another program's window beside the editor.
    const auto button = js ("(function () { const r = document.getElementById ('dragMidi').getBoundingClientRect ();"
                            " return [Math.round (r.left + r.width / 2), Math.round (r.top + r.height / 2)]; }) ()");
    ASSERT_TRUE (button.isArray() && button.size() == 2);
    const auto origin = editor->getScreenPosition();
    // Adds page coordinates straight to screen coordinates, which holds as long as the page fills
    // the editor from its top left corner at a scale of one.
    const int x = origin.x + (int) button[0], y = origin.y + (int) button[1];
    auto* d = xServer().display();
    // Covers 1250 to 1550 across and 100 to 400 down, so the drag's end point at 1400, 250 is its
    // middle.
    DropTarget target (d, 1250, 100, 300, 300);

    auto pumpWithTarget = [&] (const std::function<bool()>& done, juce::uint32 ms)
    {
        // The target has no loop of its own, so its events are handled in between the editor's.
        // Otherwise the two sides of the drag would wait for each other.
        return pumpUntil ([&] { target.handleEvents(); return done(); }, ms);
    };

    // Pressed, held while the page asks for the drag, carried over and let go, as a hand does.
    movePointer (d, x, y);
    pumpFor (300);
    pressButton (d, true);
    pumpFor (700);
    for (int step = 1; step <= 10; ++step)
    {
        // Moves in ten equal parts, as a drag is followed through its motion events. From x = 400
        // the pointer goes to 500, 600 and so on, and the tenth step lands exactly on 1400, 250.
        movePointer (d, x + (1400 - x) * step / 10, y + (250 - y) * step / 10);
        // The condition is never true, so this simply lets both sides run for 50 milliseconds.
        pumpWithTarget ([] { return false; }, 50);
    }
    // Does not stop the test on failure, so the button is still released on the next line and not
    // left held down.
    EXPECT_TRUE (pumpWithTarget ([&] { return target.entered(); }, 3000)) << "the drag never reached the other window";
    pressButton (d, false);
    ASSERT_TRUE (pumpWithTarget ([&] { return target.dropped().has_value(); }, 5000)) << "nothing was dropped";

    // Dropped URI lists end their lines with a line break, which trim removes before the text
    // becomes a path.
    const auto uri = juce::String (*target.dropped()).trim();
    EXPECT_TRUE (uri.startsWith ("file://")) << uri;
    const juce::File file (juce::URL::removeEscapeChars (uri.fromFirstOccurrenceOf ("file://", false, false)));
    EXPECT_EQ (juce::String ("Vorn pattern.mid"), file.getFileName()) << uri;
    juce::MemoryBlock data;
    ASSERT_TRUE (file.loadFileAsData (data)) << file.getFullPathName();
    // A standard MIDI file begins with these four bytes.
    EXPECT_EQ (0, std::memcmp (data.getData(), "MThd", 4));

    // The page still answers, its window back where it was.
    EXPECT_EQ (juce::var (2), js ("1 + 1"));
    // Closes the editor while the target window still exists. Left to the end of the scope, the
    // target would go first, as it was declared later.
    editor.reset();
}
