#include "editor/NativeFunctions.h"

#include "editor/EditorZoom.h"
#include "editor/InterfaceSettings.h"
#include "editor/PageValues.h"
#include "editor/PageState.h"
#include "editor/StandaloneActions.h"
#include "library/FileExchange.h"
#include "library/KitLibrary.h"
#include "processor/PluginState.h"
#include "processor/TextNesting.h"
#include "processor/UpdateChecker.h"
#include "processor/VornProcessor.h"

#include <cstdio>

namespace
{
// The longest view text the page may store in the plug-in state.
constexpr int maxViewStateLength = 512;

// "size:" widths the page may ask for, in pixels.
constexpr int minPageWidth = 576;
// With a base width of 1152 these limits equal the zoom range: 576 is 0.5 and 2304 is 2.0.
constexpr int maxPageWidth = 2304;

constexpr int fillVelocityDigits = 2 * patternFillSteps;

// Gives null for an unknown id, which the callers treat as nothing to do.
juce::RangedAudioParameter* findParameter (VornProcessor& processor, const juce::var& id)
{
    return processor.valueTreeState.getParameter (id.toString());
}

// Keeps one bit per voice for sixteen voices and drops higher bits: 0x12345 becomes 0x2345.
uint16_t low16 (const juce::var& value)
{
    return (uint16_t) (pageInt64 (value) & 0xffff);
}

uint64_t low32 (const juce::var& value)
{
    // The mask strips the sign extension of a negative number, so -1 becomes 0xffffffff. Without
    // it, a first half with its top bit set could spill into steps 33 to 64.
    return (uint64_t) pageInt64 (value) & 0xffffffffull;
}

// Both halves of a 64-step mask, steps 1 to 32 first.
uint64_t stepMask (const juce::var& first, const juce::var& second)
{
    // A 1 in both halves sets bits 0 and 32, which are steps 1 and 33.
    return low32 (first) | (low32 (second) << 32);
}

// Exactly 32 hexadecimal digits, one pair per fill step; a pair outside 1..127 is clamped.
bool parseFillVelocities (const juce::String& text, std::array<uint8_t, patternFillSteps>& out)
{
    // The whole text is checked before anything is written, so a rejected text leaves out
    // untouched.
    if (text.length() != fillVelocityDigits || ! text.containsOnly ("0123456789abcdefABCDEF"))
        return false;
    // "40" gives 64, while "00" is raised to 1 and "ff" lowered to 127.
    for (int i = 0; i < patternFillSteps; ++i)
        out[(size_t) i] = (uint8_t) juce::jlimit (1, 127, text.substring (2 * i, 2 * i + 2).getHexValue32());
    return true;
}

// For settings that are saved with the plug-in but are not parameters, so the host learns that its
// stored state is out of date.
void notifyNonParameterChange (VornProcessor& processor)
{
    processor.updateHostDisplay (juce::AudioProcessor::ChangeDetails().withNonParameterStateChanged (true));
}

void switchSeparateOutputs (VornProcessor& processor, bool separate)
{
    if (! processor.multiOutCapable)
        return;
    // The exchange returns the old value, so repeating the current setting does not notify the
    // host.
    if (processor.separateOutputs.exchange (separate) != separate)
        notifyNonParameterChange (processor);
}

void switchMidiOutput (VornProcessor& processor, bool on)
{
    if (processor.midiOutEnabled.exchange (on) != on)
        notifyNonParameterChange (processor);
}

void setNoteMap (VornProcessor& processor, bool gm)
{
    // The parameter takes 1 for GM and 0 otherwise in its own range, converted to the normalised
    // value the host call expects.
    if (auto* noteMap = processor.valueTreeState.getParameter ("note_map"))
        noteMap->setValueNotifyingHost (noteMap->convertTo0to1 (gm ? 1.0f : 0.0f));
}

// Everything back to the defaults but the note map, which belongs to the user's set-up
// rather than to the sound.
void resetEverything (PageHost& host)
{
    auto& processor = host.getVornProcessor();
    for (auto* parameter : processor.getParameters())
    {
        auto* ranged = dynamic_cast<juce::RangedAudioParameter*> (parameter);
        // Parameters that are not ranged carry no id to compare, so they are reset as well.
        if (ranged != nullptr && ranged->getParameterID() == "note_map")
            continue;
        // getDefaultValue is already normalised, so it needs no conversion.
        parameter->setValueNotifyingHost (parameter->getDefaultValue());
    }
    processor.kitState.resetToFirstFactoryKit();
    processor.sequencer.setPattern (makeDefaultPattern());
    // Requested last, after parameters, kit and pattern have all been put back, so the page
    // reloads into the finished state.
    host.reloadPageLater();
}

void storeInterfaceSettings (PageHost& host, const juce::String& json)
{
    const auto parsed = isJsonNestingWithin (json) ? juce::JSON::parse (json) : juce::var();
    auto* changes = parsed.getDynamicObject();
    if (changes == nullptr)
        return;

    const bool standalone = isStandaloneApplication();
    auto stored = loadUiSettings();
    auto* object = stored.getDynamicObject();
    // The page always says "iface"; each deliverable keeps its own interface choice.
    for (const auto& property : changes->getProperties())
        object->setProperty (property.name == juce::Identifier ("iface") && ! standalone ? juce::Identifier ("pluginIface")
                                                                                          : property.name,
                             property.value);

    const bool oldStartLast = loadStartLast();
    saveUiSettings (stored);
    host.interfaceSettingsChanged();

    // Switching "startLast" on stores the current state for the next start at once, and
    // switching it off forgets the stored one.
    if (standalone)
    {
        const bool newStartLast = loadStartLast();
        if (newStartLast != oldStartLast)
            saveStandaloneSession (newStartLast);
    }
}

// Verbs with an argument are matched by prefix, the fixed ones as whole strings; an unknown or
// empty verb does nothing.
void performAppAction (PageHost& host, const juce::String& verb)
{
    auto& processor = host.getVornProcessor();
    // Cuts at the first colon only, so the colons inside the JSON after "ui:" survive.
    const auto rest = verb.fromFirstOccurrenceOf (":", false, false);

    if (verb.startsWith ("size:"))
    {
        // Read as a 64-bit number, so that an overlong one saturates instead of wrapping.
        const auto width = juce::jlimit<juce::int64> (minPageWidth, maxPageWidth, rest.getLargeIntValue());
        // "size:1728" gives zoom 1.5, and "size:100" is raised to 576 first and gives 0.5.
        host.setZoomLater ((float) width / (float) editorBaseWidth);
    }
    else if (verb.startsWith ("zoom:"))
        host.setZoomLater (clampEditorZoom (rest.getFloatValue()));
    else if (verb.startsWith ("ui:"))
        storeInterfaceSettings (host, rest);
    else if (verb == "outputs:main" || verb == "outputs:sep")
        switchSeparateOutputs (processor, verb == "outputs:sep");
    else if (verb == "midiout:0" || verb == "midiout:1")
        switchMidiOutput (processor, verb == "midiout:1");
    else if (verb == "gm:0" || verb == "gm:1")
        setNoteMap (processor, verb == "gm:1");
    else if (verb == "reset")
        resetEverything (host);
    else if (verb == "audio" || verb == "save" || verb == "load")
    {
        // The plug-in has none of these; its definition handles nothing.
        if (isStandaloneApplication())
            performStandaloneAction (verb, host.getEditorTopLevel());
    }
}

//==============================================================================
void handleGetState (PageHost& host, const PageArgs&, PageCompletion completion)
{
    completion (buildStateJson (host));
}

void handleSeqMutes (PageHost& host, const PageArgs& args, PageCompletion completion)
{
    if (args.size() >= 1)
        host.getVornProcessor().setMutes (low16 (args[0]));
    completion ({});
}

void handleSeqSolos (PageHost& host, const PageArgs& args, PageCompletion completion)
{
    if (args.size() >= 1)
        host.getVornProcessor().sequencer.setSolos (low16 (args[0]));
    completion ({});
}

void handleSeqBpm (PageHost& host, const PageArgs& args, PageCompletion completion)
{
    if (args.size() >= 1)
        host.getVornProcessor().sequencer.setBpm ((double) args[0]);
    completion ({});
}

void handleSeqSwing (PageHost& host, const PageArgs& args, PageCompletion completion)
{
    if (args.size() >= 1)
        host.getVornProcessor().sequencer.setSwing ((double) args[0]);
    completion ({});
}

void handleSeqAccent (PageHost& host, const PageArgs& args, PageCompletion completion)
{
    if (args.size() >= 1)
        host.getVornProcessor().sequencer.setAccentAmount ((double) args[0]);
    completion ({});
}

void handleSeqEnabled (PageHost& host, const PageArgs& args, PageCompletion completion)
{
    if (args.size() >= 1)
        host.getVornProcessor().sequencer.setEnabled ((bool) args[0]);
    completion ({});
}

void handleFillPress (PageHost& host, const PageArgs&, PageCompletion completion)
{
    host.getVornProcessor().sequencer.requestFill();
    completion ({});
}

void handleFillEvery (PageHost& host, const PageArgs& args, PageCompletion completion)
{
    if (args.size() >= 1)
        host.getVornProcessor().setFillEvery (pageInt (args[0]));
    completion ({});
}

void handleExchange (PageHost& host, const PageArgs& args, PageCompletion completion)
{
    // The completion is moved away, so it must not be called here as well; the exchange answers
    // the page.
    host.getFileExchange().handleExchangeCommand (args, std::move (completion));
}

void handleKits (PageHost& host, const PageArgs& args, PageCompletion completion)
{
    host.getKitLibrary().handleKitsCommand (args, std::move (completion));
}
} // namespace

//==============================================================================
void handlePanelNote (PageHost&, const PageArgs& args, PageCompletion completion)
{
    const auto text = args.isEmpty() ? juce::String() : args[0].toString();
    std::fprintf (stderr, "Kestrune panel: %s\n", text.toRawUTF8());
    std::fflush (stderr);
    completion ({});
}

void handleViewState (PageHost& host, const PageArgs& args, PageCompletion completion)
{
    // A view state that is not text or is longer than the limit is ignored, and the previous one
    // stays.
    if (args.size() >= 1 && args[0].isString() && args[0].toString().length() <= maxViewStateLength)
        host.getVornProcessor().setViewState (args[0]);
    completion ({});
}

void handleSetParam (PageHost& host, const PageArgs& args, PageCompletion completion)
{
    if (args.size() >= 2)
    {
        if (auto* parameter = findParameter (host.getVornProcessor(), args[0]))
        {
            // Clamped before the narrowing, which is undefined for doubles beyond float's range.
            const double value = args[1];
            // The page sends a normalised value, so no range conversion takes place. NaN fails
            // both comparisons and ends up as 1.0.
            parameter->setValueNotifyingHost (value < 0.0 ? 0.0f : (float) juce::jmin (1.0, value));
        }
    }
    completion ({});
}

void handleGesture (PageHost& host, const PageArgs& args, PageCompletion completion)
{
    if (args.size() >= 2)
    {
        if (auto* parameter = findParameter (host.getVornProcessor(), args[0]))
        {
            // True opens a host gesture and false closes it; the page has to send them in pairs
            // around its setParam calls for the parameter.
            if ((bool) args[1])
                parameter->beginChangeGesture();
            else
                parameter->endChangeGesture();
        }
    }
    completion ({});
}

void handleSeqLane (PageHost& host, const PageArgs& args, PageCompletion completion)
{
    if (args.size() >= 5)
    {
        // The argument list may stop early: five values are required, accents need seven, step
        // velocities eight, fills ten and fill velocities eleven. The edit is filled in completely
        // before the single setLane call.
        LaneEdit edit;
        // An out-of-range lane is moved to the nearest valid one, not rejected.
        edit.lane = juce::jlimit (0, patternLaneCount - 1, pageInt (args[0]));
        edit.steps = stepMask (args[1], args[2]);
        edit.length = pageInt (args[3]);
        edit.rate = pageInt (args[4]);
        edit.accents = args.size() >= 7 ? stepMask (args[5], args[6]) : 0;

        // The flag takes the parser's result, so malformed velocity text marks the edit as having
        // no velocities while the steps still go through.
        if (args.size() >= 8)
            edit.hasVelocities = parseVelocityHex (args[7].toString(), edit.velocities.data());
        if (args.size() >= 10)
        {
            edit.hasFills = true;
            edit.fill = low16 (args[8]);
            edit.fillAccent = low16 (args[9]);
        }
        if (args.size() >= 11)
            edit.hasFillVelocities = parseFillVelocities (args[10].toString(), edit.fillVelocities);

        host.getVornProcessor().sequencer.setLane (edit);
    }
    completion ({});
}

void handleTransport (PageHost& host, const PageArgs& args, PageCompletion completion)
{
    if (args.size() >= 1)
    {
        auto& sequencer = host.getVornProcessor().sequencer;
        // Any text other than "play" stops the sequencer.
        if (args[0].toString() == "play")
            sequencer.start();
        else
            sequencer.stop();
    }
    completion ({});
}

void handleAppAction (PageHost& host, const PageArgs& args, PageCompletion completion)
{
    const auto verb = args.isEmpty() ? juce::String() : args[0].toString();
    performAppAction (host, verb);
    completion ({});
}

void handleUpdate (PageHost& host, const PageArgs&, PageCompletion completion)
{
    // The processor may have no update checker, in which case the call is only answered.
    if (const auto& checker = host.getVornProcessor().updateChecker)
    {
        const auto info = checker->getUpdateInfo();
        // The address came from the network or a settings file: it is checked again here,
        // right before it reaches the browser.
        if (info.version.isNotEmpty() && info.url.isNotEmpty() && isValidUpdateUrl (info.url))
            host.openInBrowser (juce::URL (info.url));
    }
    completion ({});
}

void handleDragMidi (PageHost& host, const PageArgs&, PageCompletion completion)
{
    const auto file = host.getVornProcessor().writePatternMidiFile();
    // The page is told whether the drag began. If the file could not be written, the drag is not
    // attempted and the answer is false.
    completion (file.existsAsFile() && host.dragFileOut (file));
}

void handleAudition (PageHost& host, const PageArgs& args, PageCompletion completion)
{
    if (args.size() >= 1)
    {
        // The clamp also keeps the shift below within the lanes' bits.
        const int voice = juce::jlimit (0, patternLaneCount - 1, pageInt (args[0]));
        // Adds the bit without disturbing requests that are still waiting: voices 0 and 3 pressed
        // close together leave 9, so neither is lost.
        host.getVornProcessor().auditionRequests.fetch_or (1 << voice);
    }
    completion ({});
}

// Built once and kept for the life of the program, so the returned reference stays valid. The
// names are the ones the page calls; a new handler is out of its reach until it has an entry here.
const std::vector<PageFunction>& pageFunctions()
{
    static const std::vector<PageFunction> functions {
        { "panelNote", handlePanelNote },
        { "getState", handleGetState },
        { "viewState", handleViewState },
        { "setParam", handleSetParam },
        { "gesture", handleGesture },
        { "seqLane", handleSeqLane },
        { "seqMutes", handleSeqMutes },
        { "seqSolos", handleSeqSolos },
        { "seqBpm", handleSeqBpm },
        { "seqSwing", handleSeqSwing },
        { "seqAccent", handleSeqAccent },
        { "seqEnabled", handleSeqEnabled },
        { "fillPress", handleFillPress },
        { "fillEvery", handleFillEvery },
        { "transport", handleTransport },
        { "appAction", handleAppAction },
        { "exchange", handleExchange },
        { "kits", handleKits },
        { "update", handleUpdate },
        { "dragMidi", handleDragMidi },
        { "audition", handleAudition },
    };
    return functions;
}
