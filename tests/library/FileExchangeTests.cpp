/*
 * Drives FileExchange as the page would, sending a verb with arguments and checking the single
 * reply, the dialogs asked for, the files on disk and the remembered folder. FakeDialogs stands in
 * for the native file chooser: it records each request and waits until the test answers or cancels
 * it. ExchangeProcessor can withhold its state or its render clone, or supply a scripted clone. A
 * loop render finishes on another thread and hands over through JUCE's message queue, so those
 * tests must pump messages before they can see its dialog or reply. The fixture redirects the home
 * and configuration folders before it builds the exchange.
 */
#include "library/FileEnvelope.h"
#include "library/FileExchange.h"
#include "library/PatternMidi.h"
#include "processor/KitValues.h"
#include "processor/SettingsFile.h"
#include "processor/VornProcessor.h"
#include "tests/library/FileSizeLimit.h"
#include "tests/library/ScriptedClone.h"

#include <juce_audio_formats/juce_audio_formats.h>

#include <gtest/gtest.h>

#include <cstdlib>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

namespace juce::detail
{
// JUCE's own message pump (its plug-in wrappers drive the loop with it); the tests deliver the
// render's hand-over with it.
bool dispatchNextMessageOnSystemQueue (bool returnIfNoPendingMessages);
} // namespace juce::detail

namespace
{
// Delivers posted messages until the condition holds; false when it still fails after a
// generous safety limit.
bool pumpUntil (const std::function<bool()>& done)
{
    // The limit of 60000 ms is looked at between messages, so a single message that blocks is not
    // interrupted by it.
    const auto giveUp = juce::Time::getMillisecondCounter() + 60000;
    // The condition is tested before anything is dispatched, so when it already holds no message
    // is delivered.
    while (! done())
    {
        if (juce::Time::getMillisecondCounter() > giveUp)
            return false;
        // With true the call returns at once on an empty queue, and the 1 ms sleep then keeps the
        // loop from spinning while a render thread works.
        if (! juce::detail::dispatchNextMessageOnSystemQueue (true))
            juce::Thread::sleep (1);
    }
    return true;
}

// Empties the queue, including messages posted by the ones being delivered. It stops at the first
// moment the queue is empty, so it does not wait for another thread that has yet to post.
void pumpPending()
{
    while (juce::detail::dispatchNextMessageOnSystemQueue (true))
    {
    }
}

// What the page got for one command; the count shows "exactly once".
struct Answer
{
    int calls = 0;
    juce::var reply;

    // Gives an empty string both for a reply whose msg is empty and when no reply came at all, so
    // tests that expect an empty msg also check calls.
    juce::String msg() const { return reply["msg"].toString(); }
};

// Makes the reply callback for a command. It holds the Answer by reference, so the Answer must
// live until the exchange has replied or can no longer reply.
std::function<void (juce::var)> into (Answer& answer)
{
    return [&answer] (juce::var reply) {
        ++answer.calls;
        answer.reply = reply;
    };
}

// One dialog the exchange asked for. It outlives the dialog object, so a test can still
// answer after the exchange deleted the dialog, as a late native callback would.
struct ShownDialog
{
    FileDialogRequest request;
    std::function<void (const juce::File&)> closed;
    bool open = true;
};

// Launching stores the callback and returns at once, so a command stays pending until the test
// calls closed. The destructor clears open, which lets a test see when the exchange let go of its
// dialog.
class FakeDialog final : public FileDialog
{
public:
    explicit FakeDialog (std::shared_ptr<ShownDialog> s) : shown (std::move (s)) {}
    ~FakeDialog() override { shown->open = false; }
    void launch (std::function<void (const juce::File&)> closed) override { shown->closed = std::move (closed); }

private:
    std::shared_ptr<ShownDialog> shown;
};

struct FakeDialogs
{
    // Shared pointers keep each record at a fixed address. Answering one dialog can open another
    // from inside its closed callback, and the list may then grow and move its elements while that
    // callback is still running.
    std::vector<std::shared_ptr<ShownDialog>> shown;

    // The returned factory keeps a pointer to this object, so FakeDialogs has to outlive the
    // exchange that was given the factory.
    FileDialogFactory factory()
    {
        return [this] (const FileDialogRequest& request) {
            auto s = std::make_shared<ShownDialog>();
            s->request = request;
            shown.push_back (s);
            return std::make_unique<FakeDialog> (s);
        };
    }

    // Needs at least one dialog to have been shown, because back() on an empty vector is
    // undefined. Tests of renders therefore pump until the dialog has appeared.
    ShownDialog& last() { return *shown.back(); }

    // The user closes the last dialog with a file, or with none.
    void answer (const juce::File& file) { last().closed (file); }
    // A default-constructed juce::File stands for closing the dialog without a choice.
    void cancel() { answer ({}); }
};

// The processor with switches for what a real one rarely does: give no state, give no clone,
// or give a scripted clone.
class ExchangeProcessor : public VornProcessor
{
public:
    std::unique_ptr<juce::AudioProcessor> cloneForRender (double bpm) override
    {
        // The tempo is noted before any switch is looked at, so it is recorded even when no clone
        // is given. noClone wins over scripted.
        cloneBpm = bpm;
        if (noClone)
            return {};
        if (scripted)
            return scripted();
        return VornProcessor::cloneForRender (bpm);
    }

    void stopCloneSequencer (juce::AudioProcessor& clone) override
    {
        // A ScriptedClone does not come from VornProcessor, so its stop is just recorded here. Any
        // other clone goes on to the real implementation.
        if (auto* s = dynamic_cast<ScriptedClone*> (&clone))
        {
            s->stopped = true;
            ++s->log->stops;
            return;
        }
        VornProcessor::stopCloneSequencer (clone);
    }

    std::unique_ptr<juce::XmlElement> createPresetXml() override
    {
        return noState ? nullptr : VornProcessor::createPresetXml();
    }

    bool noState = false, noClone = false;
    std::function<std::unique_ptr<juce::AudioProcessor>()> scripted;
    double cloneBpm = 0.0;
};

// Takes the value in the parameter's own units and converts it, because setValueNotifyingHost
// expects the normalised range from 0 to 1. The id must exist, since the result of the lookup is
// used unchecked.
void setParam (juce::AudioProcessor& p, const char* id, float value)
{
    auto* param = findRangedParameter (p, id);
    param->setValueNotifyingHost (param->convertTo0to1 (value));
}

float getParam (juce::AudioProcessor& p, const char* id)
{
    return parameterValue (*findRangedParameter (p, id));
}

// Two empty blocks count as different. Otherwise a case whose expected bytes and written file both
// came out empty would pass without having compared anything.
bool sameBytes (const juce::MemoryBlock& a, const juce::MemoryBlock& b)
{
    return a == b && ! a.isEmpty();
}

// The result of the load is not checked. A file that can't be read leaves the block empty, which
// sameBytes then refuses.
juce::MemoryBlock bytesOf (const juce::File& file)
{
    juce::MemoryBlock block;
    file.loadFileAsData (block);
    return block;
}

// The page's arguments of one command.
template <typename... Values>
juce::Array<juce::var> args (Values&&... values)
{
    // The fold adds the values from left to right, and each keeps its own kind inside the var: 1
    // is an integer, "14" a text, 0.0 a double and true a boolean. Tests of voice arguments depend
    // on these differences.
    juce::Array<juce::var> a;
    (a.add (juce::var (std::forward<Values> (values))), ...);
    return a;
}

// The expected flags of save and open dialogs, compared as whole numbers, so that a flag gained or
// lost in the exchange's request shows up as a failure.
constexpr int saveFlags = 134, openFlags = 5;
} // namespace

// Every test runs in its own HOME, so that Files.settings and Documents/Kestrune/Vorn are
// fresh and never the user's.
class Exchange : public testing::Test
{
protected:
    void SetUp() override
    {
        // The random Uuid gives each test a root of its own, so runs in parallel or leftovers of
        // an aborted run do not meet.
        root = juce::File::getSpecialLocation (juce::File::tempDirectory).getChildFile ("vorn-exchange-" + juce::Uuid().toString());
        ASSERT_TRUE (root.getChildFile ("home").createDirectory());
        // Both variables matter because on Linux JUCE takes the application-data folder from
        // XDG_CONFIG_HOME when it is set, and otherwise from .config under the home folder.
        for (const auto* name : { "HOME", "XDG_CONFIG_HOME" })
        {
            const auto* value = std::getenv (name);
            // The value is copied into a juce::String because a later setenv may invalidate the
            // pointer from getenv. An empty optional marks a variable that was not set, which is
            // different from one set to an empty text.
            saved.push_back ({ name, value != nullptr ? std::optional<juce::String> (value) : std::nullopt });
        }
        ::setenv ("HOME", home().getFullPathName().toRawUTF8(), 1);
        ::setenv ("XDG_CONFIG_HOME", home().getChildFile (".config").getFullPathName().toRawUTF8(), 1);
        // Built last, so that whatever the exchange looks up already goes to the folders of this
        // test.
        exchange = std::make_unique<FileExchange> (processor, dialogs.factory());
    }

    void TearDown() override
    {
        // The order matters: the exchange goes first, then the messages it left behind are
        // delivered while the environment still points at the test's home, then the variables are
        // restored and the files deleted.
        exchange.reset();
        pumpPending();
        for (const auto& s : saved)
        {
            if (s.value)
                ::setenv (s.name, s.value->toRawUTF8(), 1);
            else
                ::unsetenv (s.name);
        }
        root.deleteRecursively();
    }

    juce::File home() const { return root.getChildFile ("home"); }
    juce::File documentsFolder() const { return home().getChildFile ("Documents/Kestrune/Vorn"); }

    // A fresh folder for the files a test chooses in its dialogs.
    juce::File folder (const juce::String& name) const
    {
        auto f = root.getChildFile (name);
        f.createDirectory();
        return f;
    }

    // Takes a ready argument array, for tests that keep their commands in a table. run builds the
    // array from plain values instead.
    void runWith (Answer& answer, const juce::Array<juce::var>& arguments)
    {
        exchange->handleExchangeCommand (arguments, into (answer));
    }

    template <typename... Values>
    void run (Answer& answer, Values&&... values)
    {
        exchange->handleExchangeCommand (args (std::forward<Values> (values)...), into (answer));
    }

    // Reads the stored text directly. Asking getLastFolder would hide a missing or unusable entry,
    // because that call falls back to the Documents folder.
    juce::String storedFolder() const { return openSettingsFile ("Files")->getValue ("folder"); }

    struct Saved
    {
        const char* name;
        std::optional<juce::String> value;
    };
    std::vector<Saved> saved;
    juce::File root;
    ExchangeProcessor processor;
    FakeDialogs dialogs;
    // Declared after processor and dialogs, both of which it uses, so it is also destroyed before
    // them. As a pointer it can be built after the environment is set, and shutdown tests can
    // destroy it early.
    std::unique_ptr<FileExchange> exchange;
};

TEST_F (Exchange, RepliesAndTempoTexts)
{
    const auto reply = msgReply ("Saved");
    ASSERT_NE (nullptr, reply.getDynamicObject());
    const auto& properties = reply.getDynamicObject()->getProperties();
    ASSERT_EQ (1, properties.size());
    EXPECT_EQ (juce::Identifier ("msg"), properties.getName (0));
    EXPECT_EQ (juce::String ("Saved"), reply["msg"].toString());

    struct Case
    {
        double bpm;
        const char* text;
    };
    // One decimal at most, and none when it would be zero: 128.06 becomes 128.1, while 119.96
    // rounds to 120.0 and is written as 120. 63.25 is exact in binary and so a true tie, for which
    // the expected text keeps the even digit, 63.2.
    for (const auto& c : { Case { 120.0, "120" }, Case { 97.5, "97.5" }, Case { 128.06, "128.1" }, Case { 119.96, "120" },
                           Case { 120.04, "120" }, Case { 30.0, "30" }, Case { 299.94, "299.9" }, Case { 100.5, "100.5" },
                           Case { 63.25, "63.2" } })
        EXPECT_EQ (juce::String (c.text), FileExchange::formatBpm (c.bpm)) << c.bpm;
}

TEST_F (Exchange, VerbsThatNeedNoDialogAnswerAtOnce)
{
    struct Case
    {
        juce::Array<juce::var> args;
        const char* msg;
    };
    // The voices are 0 to 15, so 16 and -1 are just outside. 1.0e20 and the text of twenty digits
    // are far beyond an int and must be refused, not wrapped or clamped to some valid voice. A
    // missing voice has no default, unlike the bar count of wav.
    const Case cases[] = {
        { args(), "" },
        { args ("nope"), "" },
        { args ("PresetSave"), "" }, // verbs compare exactly
        { args ("soundSave"), "" },
        { args ("soundSave", 16), "" },
        { args ("soundSave", -1), "" },
        { args ("soundSave", 1.0e20), "" },
        { args ("soundSave", "99999999999999999999"), "" },
        { args ("soundSave", juce::var()), "" },
        // Only a whole number names a voice; no text or fraction falls back on one.
        { args ("soundSave", "abc"), "" },
        { args ("soundSave", "2x"), "" },
        { args ("soundSave", ""), "" },
        { args ("soundSave", "1.5"), "" },
        { args ("soundSave", 1.5), "" },
        { args ("soundSave", true), "" },
    };
    for (const auto& c : cases)
    {
        Answer answer;
        runWith (answer, c.args);
        EXPECT_EQ (1, answer.calls) << juce::JSON::toString (c.args);
        EXPECT_EQ (juce::String (c.msg), answer.msg()) << juce::JSON::toString (c.args);
    }
    EXPECT_TRUE (dialogs.shown.empty());

    // A processor without a state element leaves nothing to save; one without a clone
    // cannot render. Neither leaves the exchange busy.
    processor.noState = true;
    processor.noClone = true;
    Answer nothing, cantRender, after;
    run (nothing, "presetSave");
    // Having no clone is noticed inside the call, so the reply is there without pumping.
    run (cantRender, "wav", 2);
    // An unknown verb works as a probe: it gets an empty msg when the exchange is idle, but "Busy"
    // while a command is pending.
    run (after, "nope");
    EXPECT_EQ (juce::String ("Nothing to save"), nothing.msg());
    EXPECT_EQ (juce::String ("Can't render"), cantRender.msg());
    EXPECT_EQ (1, cantRender.calls);
    EXPECT_EQ (juce::String(), after.msg());
    EXPECT_TRUE (dialogs.shown.empty());
}

TEST_F (Exchange, SaveDialogsOfferTheirNamesAndWriteTheBytes)
{
    // Values and a pattern are set first, so that the expected preset, sound and MIDI bytes
    // describe this state. The tempo has to be set before the snapshot, since it goes into the
    // exported pattern as well as the offered file name.
    setParam (processor, "sd_tune", 30.0f);
    setParam (processor, "note_map", 1.0f);
    LaneEdit edit;
    edit.lane = 1;
    edit.steps = 0x0101;
    processor.sequencer.setLane (edit);
    processor.sequencer.setBpm (97.5);
    const auto snapshot = processor.snapshotPatternForExport();
    const auto gmMidi = buildPatternMidi (snapshot, [this] (int lane) { return processor.voiceToNote (lane, true); });
    // Checks that the two note maps give different files for this pattern. If they gave the same
    // bytes, the comparison below could not tell which map the export had used.
    ASSERT_NE (gmMidi, buildPatternMidi (snapshot, [this] (int lane) { return processor.voiceToNote (lane, false); }));

    struct Case
    {
        juce::Array<juce::var> args;
        const char* title;
        const char* name;
        const char* pattern;
        juce::MemoryBlock bytes;
    };
    // The expected bytes are made before any command runs, so a save that changed the processor
    // would make a later case fail. The voice is given as an integer, as a text and as a double
    // with no fraction, and all three are accepted.
    const Case cases[] = {
        { args ("presetSave"), "Save preset", "Vorn preset.vornpreset", "*.vornpreset", presetFileBytes (processor) },
        { args ("soundSave", 1), "Save sound", "Vorn Snare Drum.vornsound", "*.vornsound", soundFileBytes (processor, 1) },
        { args ("soundSave", "14"), "Save sound", "Vorn Open Hat.vornsound", "*.vornsound", soundFileBytes (processor, 14) },
        { args ("soundSave", 0.0), "Save sound", "Vorn Bass Drum.vornsound", "*.vornsound", soundFileBytes (processor, 0) },
        { args ("midiExport"), "Export MIDI", "Vorn pattern 97.5 BPM.mid", "*.mid", gmMidi },
    };

    const auto out = folder ("out");
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        Answer answer;
        runWith (answer, c.args);
        EXPECT_EQ (0, answer.calls);
        ASSERT_FALSE (dialogs.shown.empty());
        const auto& request = dialogs.last().request;
        EXPECT_EQ (juce::String (c.title), request.title);
        // The first case offers its name in the default folder. From the second case on the offer
        // is in "out", because the save before it was remembered.
        EXPECT_EQ (exchange->getLastFolder().getChildFile (c.name), request.initialFile);
        EXPECT_EQ (juce::String (c.pattern), request.patterns);
        EXPECT_EQ (saveFlags, request.flags);

        const auto target = out.getChildFile (c.name);
        dialogs.answer (target);
        EXPECT_EQ (1, answer.calls);
        EXPECT_EQ ("Saved " + target.getFileNameWithoutExtension(), answer.msg());
        EXPECT_TRUE (sameBytes (c.bytes, bytesOf (target)));
    }
}

TEST_F (Exchange, TypedNamesGetTheExtensionAndTheFolderIsRemembered)
{
    struct Case
    {
        const char* typed;
        const char* written;
    };
    // A missing extension is added and a foreign one is replaced, so "a.txt" becomes
    // "a.vornpreset". The right extension is recognised without regard to case and kept as typed.
    for (const auto& c : { Case { "mypreset", "mypreset.vornpreset" }, Case { "a.txt", "a.vornpreset" },
                           Case { "My.VORNPRESET", "My.VORNPRESET" } })
    {
        SCOPED_TRACE (c.typed);
        const auto chosenFolder = folder (juce::String ("in ") + c.written);
        Answer answer;
        run (answer, "presetSave");
        dialogs.answer (chosenFolder.getChildFile (c.typed));
        EXPECT_EQ ("Saved " + juce::File::createFileWithoutCheckingPath (c.written).getFileNameWithoutExtension(), answer.msg());
        EXPECT_TRUE (chosenFolder.getChildFile (c.written).existsAsFile());
        // Exactly one file shows that nothing was left under the typed name and no temporary file
        // stayed behind.
        EXPECT_EQ (1, chosenFolder.getNumberOfChildFiles (juce::File::findFiles));

        EXPECT_EQ (chosenFolder.getFullPathName(), storedFolder());
        EXPECT_EQ (chosenFolder, exchange->getLastFolder());
        Answer next;
        run (next, "presetLoad");
        EXPECT_EQ (chosenFolder, dialogs.last().request.initialFile);
        // Closes the dialog, since an open one would make the next case's presetSave answer
        // "Busy".
        dialogs.cancel();
    }

    // The remembered folder lives in Files.settings in the application-data folder.
    EXPECT_EQ (home().getChildFile (".config/Kestrune/Vorn/Files.settings"), settingsFolder().getChildFile ("Files.settings"));
    EXPECT_TRUE (home().getChildFile (".config/Kestrune/Vorn/Files.settings").existsAsFile());
}

TEST_F (Exchange, AFileThatTheAddedExtensionWouldReplaceIsAskedAboutAgain)
{
    // The dialog asked about "a.txt", which does not exist; "a.vornpreset" does.
    const auto out = folder ("out");
    const auto existing = out.getChildFile ("a.vornpreset");
    struct Case
    {
        const char* what;
        const char* typed;
        const char* second; // the answer to the dialog shown again; nullptr: none is shown
        const char* msg;
        bool replaced;
    };
    // An empty second text cancels the dialog that is shown again. Its answers carry the right
    // extension, so the name written is the one that dialog was given and no third dialog follows.
    const Case cases[] = {
        { "confirmed", "a.txt", "a.vornpreset", "Saved a", true },
        { "cancelled", "a.txt", "", "", false },
        { "no extension typed", "a", "a.vornpreset", "Saved a", true },
        { "another name chosen", "a", "b.vornpreset", "Saved b", false },
        { "the extension typed", "a.vornpreset", nullptr, "Saved a", true }, // the dialog itself asked
        { "nothing to replace", "c.txt", nullptr, "Saved c", false },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.what);
        // Restores the starting state for every case: the file at risk has known contents, and b
        // and c do not exist, so a save under those names has nothing to replace.
        ASSERT_TRUE (existing.replaceWithText ("keep me"));
        out.getChildFile ("b.vornpreset").deleteFile();
        out.getChildFile ("c.vornpreset").deleteFile();
        Answer answer;
        run (answer, "presetSave");
        const auto shown = dialogs.shown.size();
        dialogs.answer (out.getChildFile (c.typed));
        if (c.second != nullptr)
        {
            ASSERT_EQ (shown + 1, dialogs.shown.size());
            EXPECT_EQ (0, answer.calls);
            // The second dialog starts on the file that would be replaced, not on the name that
            // was typed, so its question is about the right file.
            EXPECT_EQ (existing, dialogs.last().request.initialFile);
            EXPECT_EQ (saveFlags, dialogs.last().request.flags);
            // The command is still pending between the two dialogs, so another verb must be turned
            // away and the first reply must not have been sent.
            Answer busy;
            run (busy, "presetLoad");
            EXPECT_EQ (juce::String ("Busy"), busy.msg());
            dialogs.answer (*c.second == 0 ? juce::File() : out.getChildFile (c.second));
        }
        EXPECT_EQ (shown + (c.second != nullptr ? 1u : 0u), dialogs.shown.size());
        EXPECT_EQ (1, answer.calls);
        EXPECT_EQ (juce::String (c.msg), answer.msg());
        // The known text tells whether the file was replaced: after a confirmed save it holds a
        // preset, otherwise it still reads "keep me".
        EXPECT_EQ (c.replaced, existing.loadFileAsString() != "keep me");
    }
    EXPECT_FALSE (out.getChildFile ("a.txt").exists());
}

TEST_F (Exchange, CancellingAnswersEmptyAndKeepsTheFolder)
{
    const auto kept = folder ("kept");
    exchange->setLastFolder (kept);
    for (const auto* verb : { "presetSave", "presetLoad", "soundSave", "soundLoad", "midiExport", "midiImport" })
    {
        SCOPED_TRACE (verb);
        Answer answer;
        // The 3 names a voice for soundSave. The other verbs get it as well and are still expected
        // to open their dialogs. wav is absent because its dialog appears after a render.
        run (answer, verb, 3);
        ASSERT_EQ (0, answer.calls);
        dialogs.cancel();
        EXPECT_EQ (1, answer.calls);
        EXPECT_EQ (juce::String(), answer.msg());
        EXPECT_EQ (kept.getFullPathName(), storedFolder());
    }
}

TEST_F (Exchange, AFileThatCannotBeWrittenIsReported)
{
    // A folder that is not empty cannot be replaced by a file.
    const auto taken = folder ("taken.vornpreset");
    taken.getChildFile ("inside").replaceWithText ("x");
    Answer answer;
    run (answer, "presetSave");
    dialogs.answer (taken);
    EXPECT_EQ (juce::String ("Can't write the file"), answer.msg());
    // The folder is remembered although the write failed. It is the parent of the chosen path, not
    // the path itself, even though that path is a folder here.
    EXPECT_EQ (taken.getParentDirectory().getFullPathName(), storedFolder());
}

TEST_F (Exchange, AWriteThatFailsIsReportedAndKeepsTheOldFile)
{
    // Every step of all 16 lanes is switched on, which makes the MIDI file large enough to pass
    // the limit of 256 bytes used below. A sparse pattern might fit and be written without an
    // error.
    LaneEdit everyStep;
    everyStep.steps = 0xffff;
    for (everyStep.lane = 0; everyStep.lane < 16; ++everyStep.lane)
        processor.sequencer.setLane (everyStep);

    const auto out = folder ("out");
    for (const auto* verb : { "presetSave", "soundSave", "midiExport", "wav" })
    {
        SCOPED_TRACE (verb);
        const auto dialogsBefore = dialogs.shown.size();
        Answer answer;
        run (answer, verb, 1);
        // The first three verbs have shown their dialog by now, so this returns at once. For wav
        // it pumps until the render has handed over its result.
        ASSERT_TRUE (pumpUntil ([&] { return dialogs.shown.size() > dialogsBefore; }));
        // Takes the extension from the request: "*.mid" leaves ".mid", so the target is "old.mid".
        // With the right extension already there, no second dialog gets in the way.
        const auto target = out.getChildFile (juce::String ("old") + dialogs.last().request.patterns.fromFirstOccurrenceOf ("*", false, false));
        ASSERT_TRUE (target.replaceWithText ("what the user had"));
        {
            // Less than any of these files: the write fails part-way, as on a full disk.
            ScopedFileSizeLimit limit (256);
            // Answered inside the scope of the limit, because the write happens during this call.
            // The limit has to be gone before the checks and the next case write files again.
            dialogs.answer (target);
        }
        EXPECT_EQ (1, answer.calls);
        EXPECT_EQ (juce::String ("Can't write the file"), answer.msg());
        EXPECT_EQ (juce::String ("what the user had"), target.loadFileAsString());
        // One file in the folder means that the failed attempt left no partial or temporary file
        // next to the old one.
        EXPECT_EQ (1, out.findChildFiles (juce::File::findFiles, false, "*").size());
        // Removed so that the count of one also holds for the next verb.
        target.deleteFile();
    }
}

TEST_F (Exchange, LoadsApplyTheFileAndAnswer)
{
    const auto files = folder ("files");
    const auto preset = files.getChildFile ("p.vornpreset");
    const auto sound = files.getChildFile ("s.vornsound");
    const auto junk = files.getChildFile ("junk.mid");
    const auto save = [] (const juce::File& f, const juce::MemoryBlock& b) { return f.replaceWithData (b.getData(), b.getSize()); };
    // The preset brings back bd_tune 20 (and sd_tune 50); the sound, loaded after it, sd_tune 30.
    setParam (processor, "bd_tune", 20.0f);
    setParam (processor, "sd_tune", 50.0f);
    ASSERT_TRUE (save (preset, presetFileBytes (processor)));
    setParam (processor, "sd_tune", 30.0f);
    ASSERT_TRUE (save (sound, soundFileBytes (processor, 1)));
    ASSERT_TRUE (junk.replaceWithText ("hello"));
    // Both values are moved away from what the files hold, so the final 20 and 30 can come from
    // nothing but the loads.
    setParam (processor, "bd_tune", 100.0f);
    setParam (processor, "sd_tune", 90.0f);
    exchange->setLastFolder (folder ("start"));

    struct Case
    {
        const char* verb;
        const char* title;
        const char* patterns;
        juce::File file;
        const char* reply; // JSON
    };
    // The order matters. The refused files come first, then the preset sets sd_tune to 50, then
    // the sound sets it to 30; with the last two swapped it would end at 50. The same junk file is
    // used for all three verbs, so it is the content that is judged.
    const Case cases[] = {
        { "presetLoad", "Load preset", "*.vornpreset", junk, R"({"msg": "Not a Vorn preset"})" },
        { "soundLoad", "Load sound", "*.vornsound", junk, R"({"msg": "Not a Vorn sound"})" },
        { "midiImport", "Import MIDI", "*.mid;*.midi", junk, R"({"msg": "Not a MIDI file"})" },
        { "presetLoad", "Load preset", "*.vornpreset", preset, R"({"msg": "Loaded", "reload": true})" },
        { "soundLoad", "Load sound", "*.vornsound", sound, R"({"msg": "Loaded", "voice": 1})" },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.verb + juce::String (" ") + c.file.getFileName());
        const auto startedIn = exchange->getLastFolder();
        Answer answer;
        // soundLoad is sent without a voice. The 1 in its reply comes from the file, which was
        // saved from voice 1.
        run (answer, c.verb);
        const auto& request = dialogs.last().request;
        EXPECT_EQ (juce::String (c.title), request.title);
        EXPECT_EQ (startedIn, request.initialFile);
        EXPECT_EQ (juce::String (c.patterns), request.patterns);
        EXPECT_EQ (openFlags, request.flags);
        dialogs.answer (c.file);
        EXPECT_EQ (1, answer.calls);
        // Both sides go through the same JSON writer on one line, so spacing does not matter,
        // while an extra, missing or differently ordered property does.
        EXPECT_EQ (juce::JSON::toString (juce::JSON::parse (c.reply), true), juce::JSON::toString (answer.reply, true));
        // Refused files count too: the folder is remembered once a file has been chosen, whatever
        // its content.
        EXPECT_EQ (files.getFullPathName(), storedFolder());
    }
    EXPECT_EQ (20.0f, getParam (processor, "bd_tune"));
    EXPECT_EQ (30.0f, getParam (processor, "sd_tune"));
}

TEST_F (Exchange, OpenedFilesAreReadOnlyUpToFourMebibytes)
{
    const auto files = folder ("big");
    const auto write = [&] (const char* name, size_t bytes) {
        auto f = files.getChildFile (name);
        juce::MemoryBlock block (bytes, true);
        f.replaceWithData (block.getData(), block.getSize());
        return f;
    };
    struct Case
    {
        juce::File file;
        const char* msg;
    };
    // The limit is inclusive: 4 x 1024 x 1024 is 4194304 bytes, which is still read, and one byte
    // more is not. The blocks are filled with zeros, so the reply tells the two apart: a refusal
    // of the content means that the file was read.
    const Case cases[] = {
        { write ("limit.vornpreset", 4194304), "Not a Vorn preset" }, // read, then refused by its content
        { write ("over.vornpreset", 4194305), "Can't read the file" },
        { write ("5MB.vornpreset", 5000000), "Can't read the file" },
        { files.getChildFile ("missing.vornpreset"), "Can't read the file" },
        { folder ("big/folder.vornpreset"), "Can't read the file" },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.file.getFileName());
        // Moves the remembered folder away, so each case shows that even a file that can't be read
        // updates it.
        exchange->setLastFolder (folder ("elsewhere"));
        Answer answer;
        run (answer, "presetLoad");
        dialogs.answer (c.file);
        EXPECT_EQ (juce::String (c.msg), answer.msg());
        EXPECT_EQ (c.file.getParentDirectory().getFullPathName(), storedFolder());
    }
}

TEST_F (Exchange, NestingDeeperThanAnyFileIsRefusedBeforeItIsParsed)
{
    // Nearly 4 MiB of nested elements inside a valid envelope.
    const auto nested = [&] (const char* kind) {
        const auto file = folder ("nested").getChildFile (juce::String ("deep.vorn") + kind);
        const auto head = juce::String ("<Kestrune format=\"1\" product=\"Vorn\" kind=\"") + kind + "\">";
        // (4194304 - 100) / 7 gives 599172 opening tags of 7 bytes, or 4194204 bytes. The 100
        // bytes held back leave room for the header of about 50. None of the tags is closed, so
        // each nests inside the one before. JUCE's XML parser calls itself for each level, so
        // parsing this could exhaust the stack instead of giving a reply.
        EXPECT_TRUE (file.replaceWithText (head + juce::String::repeatedString ("<PARAM>", (int) (FileExchange::largestFileBytes - 100) / 7)));
        return file;
    };
    struct Case
    {
        const char* verb;
        juce::File file;
        const char* msg;
    };
    const Case cases[] = {
        { "presetLoad", nested ("preset"), "Not a Vorn preset" },
        { "soundLoad", nested ("sound"), "Not a Vorn sound" },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.verb);
        // Makes sure the file is within the size limit, so that the refusal is due to the nesting
        // and not to the size.
        ASSERT_LE (c.file.getSize(), FileExchange::largestFileBytes);
        Answer answer;
        run (answer, c.verb);
        dialogs.answer (c.file);
        EXPECT_EQ (juce::String (c.msg), answer.msg());
    }
}

TEST_F (Exchange, MidiImportAnswersFullRowsAndLeavesThePatternAlone)
{
    ExportPattern source = processor.snapshotPatternForExport();
    source.bpm = 97.5;
    source.lanes[0].steps[0] = 1;
    source.lanes[0].steps[4] = 2;
    source.lanes[0].velocities[4] = 100;
    source.lanes[1].steps[8] = 1;
    source.lanes[1].velocities[8] = 90;
    const auto file = folder ("midi").getChildFile ("p.mid");
    // Lanes 0 and 1 are written as notes 36 and 37, which the import has to turn back into the
    // same lanes.
    const auto bytes = buildPatternMidi (source, [] (int lane) { return 36 + lane; });
    ASSERT_TRUE (file.replaceWithData (bytes.getData(), bytes.getSize()));
    const auto before = processor.sequencer.getEditPattern();

    // With the host's tempo in charge the reply must leave out bpm, so it has three properties
    // instead of four.
    for (const bool hostTempo : { false, true })
    {
        SCOPED_TRACE (hostTempo ? "host tempo" : "own tempo");
        processor.sequencer.hostSynced.store (hostTempo);
        processor.hostBpm.store (hostTempo ? 90.0 : 0.0);
        Answer answer;
        run (answer, "midiImport");
        dialogs.answer (file);
        ASSERT_EQ (juce::String ("Imported"), answer.msg());
        const auto seq = answer.reply["seq"];
        ASSERT_NE (nullptr, seq.getDynamicObject());

        const auto& properties = seq.getDynamicObject()->getProperties();
        ASSERT_EQ (hostTempo ? 3 : 4, properties.size());
        EXPECT_EQ (juce::Identifier ("lanes"), properties.getName (0));
        EXPECT_EQ (juce::Identifier ("vels"), properties.getName (1));
        EXPECT_EQ (juce::Identifier ("length"), properties.getName (2));
        EXPECT_EQ (16, (int) seq["length"]);
        if (! hostTempo)
        {
            // Not compared exactly, because a MIDI file stores whole microseconds per quarter
            // note: 60000000 / 97.5 is 615384.6, and after rounding to 615385 the tempo reads back
            // as about 97.49994.
            EXPECT_NEAR (97.5, (double) seq["bpm"], 0.001);
        }

        const auto* lanes = seq["lanes"].getArray();
        const auto* vels = seq["vels"].getArray();
        ASSERT_NE (nullptr, lanes);
        ASSERT_NE (nullptr, vels);
        ASSERT_EQ (16, lanes->size());
        ASSERT_EQ (16, vels->size());
        // A lane row has one digit for each of 64 steps, and a velocity row has two hex digits for
        // each. The rows are full length although the pattern has 16 steps.
        const juce::String offRow = juce::String::repeatedString ("0", 64);
        const juce::String plainVelocities = juce::String::repeatedString ("6e", 64);
        EXPECT_EQ ("1000200000000000" + offRow.substring (16), (*lanes)[0].toString());
        EXPECT_EQ ("0000000010000000" + offRow.substring (16), (*lanes)[1].toString());
        EXPECT_EQ (offRow, (*lanes)[15].toString());
        // Step 4 sits at characters 8 and 9, where 64 is hex for 100. The other steps read 6e,
        // which is 110. In the next row step 8 sits at characters 16 and 17, with 5a for 90.
        EXPECT_EQ ("6e6e6e6e64" + plainVelocities.substring (10), (*vels)[0].toString());
        EXPECT_EQ (plainVelocities.substring (0, 16) + "5a" + plainVelocities.substring (18), (*vels)[1].toString());
        EXPECT_EQ (plainVelocities, (*vels)[15].toString());
    }

    // The import hands the pattern to the page in its reply, and the processor's own pattern must
    // be the same afterwards.
    const auto after = processor.sequencer.getEditPattern();
    EXPECT_EQ (before.steps, after.steps);
    EXPECT_EQ (before.bpm, after.bpm);
}

TEST_F (Exchange, LastFolderFallsBackToDocuments)
{
    EXPECT_FALSE (documentsFolder().exists());
    // Asking for the folder also creates it, as the checks before and after this line show.
    EXPECT_EQ (documentsFolder(), exchange->getLastFolder());
    EXPECT_TRUE (documentsFolder().isDirectory());

    const auto real = folder ("real");
    struct Case
    {
        juce::String stored;
        juce::File expected;
    };
    const Case cases[] = {
        { real.getFullPathName(), real },
        { root.getChildFile ("gone").getFullPathName(), documentsFolder() },
        { "relative/path", documentsFolder() },
        { real.getChildFile ("file.txt").getFullPathName(), documentsFolder() }, // a file, not a folder
        { "", documentsFolder() },
    };
    real.getChildFile ("file.txt").replaceWithText ("x");
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.stored);
        auto settings = openSettingsFile ("Files");
        settings->setValue ("folder", c.stored);
        settings->saveIfNeeded();
        // The entry is saved and this settings object released before the exchange is asked, so
        // the exchange has to find the new text in the stored file.
        settings.reset();
        // Deleted for every case, so that each fallback must create the folder again and cannot
        // pass on one left by the case before.
        documentsFolder().deleteRecursively();
        EXPECT_EQ (c.expected, exchange->getLastFolder());
        EXPECT_TRUE (c.expected.isDirectory());
    }
}

TEST_F (Exchange, EveryVerbIsBusyWhileADialogIsOpen)
{
    Answer first;
    run (first, "presetSave");
    ASSERT_EQ (1u, dialogs.shown.size());

    // Even the unknown verb gets "Busy", so being busy is decided before the verb is looked at.
    for (const auto* verb : { "presetSave", "presetLoad", "soundSave", "soundLoad", "midiExport", "midiImport", "wav", "nope" })
    {
        Answer busy;
        run (busy, verb, 1);
        EXPECT_EQ (1, busy.calls) << verb;
        EXPECT_EQ (juce::String ("Busy"), busy.msg()) << verb;
    }
    EXPECT_EQ (1u, dialogs.shown.size());
    EXPECT_EQ (0, first.calls);

    dialogs.answer (folder ("out").getChildFile ("x"));
    EXPECT_EQ (1, first.calls);
    EXPECT_EQ (juce::String ("Saved x"), first.msg());

    // Idle again; the next dialog replaces the old one.
    Answer next;
    run (next, "soundLoad");
    EXPECT_EQ (2u, dialogs.shown.size());
    EXPECT_FALSE (dialogs.shown[0]->open);
    EXPECT_TRUE (dialogs.shown[1]->open);
    EXPECT_EQ (0, next.calls);
}

TEST_F (Exchange, WavRendersTheLoopAndOffersItForSaving)
{
    LaneEdit kick;
    kick.lane = 0;
    kick.steps = 0x1111;
    processor.sequencer.setLane (kick);
    const auto out = folder ("loops");

    struct Case
    {
        juce::Array<juce::var> args;
        double rate, bpm;
        int bars;
        const char* name;
        int64_t frames;
    };
    // The bar count is held to 1 to 16, and a missing or unreadable one counts as 1. The frames
    // follow from four beats a bar: 2 bars at 120 BPM last 4 s, or 176400 frames at 44100 Hz. 4
    // bars at 97.5 BPM last 9.84615 s, which at 48000 Hz is 472615.4 and is cut to 472615. The
    // length is exactly that of the bars, with no tail added.
    const Case cases[] = {
        { args ("wav"), 0.0, 120.0, 1, "Vorn loop 1 bar 120 BPM.wav", 88200 },
        { args ("wav", 0), 0.0, 120.0, 1, "Vorn loop 1 bar 120 BPM.wav", 88200 },
        { args ("wav", -3), 0.0, 120.0, 1, "Vorn loop 1 bar 120 BPM.wav", 88200 },
        { args ("wav", "many"), 0.0, 120.0, 1, "Vorn loop 1 bar 120 BPM.wav", 88200 },
        { args ("wav", 2), 0.0, 120.0, 2, "Vorn loop 2 bars 120 BPM.wav", 176400 },
        { args ("wav", "5"), 0.0, 120.0, 5, "Vorn loop 5 bars 120 BPM.wav", 441000 },
        { args ("wav", 40), 0.0, 120.0, 16, "Vorn loop 16 bars 120 BPM.wav", 1411200 },
        { args ("wav", 4), 48000.0, 97.5, 4, "Vorn loop 4 bars 97.5 BPM.wav", 472615 },
        { args ("wav", 1), 96000.0, 240.0, 1, "Vorn loop 1 bar 240 BPM.wav", 96000 },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        // The host's rate, as the wrapper sets it; 0 until there is one, which renders at 44100.
        processor.setRateAndBufferSizeDetails (c.rate, 512);
        processor.sequencer.setBpm (c.bpm);
        // The list keeps the dialogs of earlier cases, so the new one is recognised by the count
        // going up.
        const auto dialogsBefore = dialogs.shown.size();

        Answer answer;
        runWith (answer, c.args);
        ASSERT_TRUE (pumpUntil ([&] { return dialogs.shown.size() > dialogsBefore; }));
        EXPECT_EQ (c.bpm, processor.cloneBpm);
        EXPECT_EQ (0, answer.calls);
        const auto& request = dialogs.last().request;
        EXPECT_EQ (juce::String ("Export loop"), request.title);
        EXPECT_EQ (juce::String (c.name), request.initialFile.getFileName());
        EXPECT_EQ (juce::String ("*.wav"), request.patterns);
        EXPECT_EQ (saveFlags, request.flags);

        // Typed without its extension; a name of its own each time, so nothing is replaced.
        const auto target = out.getChildFile ("loop " + juce::String (dialogsBefore));
        dialogs.answer (target);
        EXPECT_EQ (1, answer.calls);
        EXPECT_EQ ("Saved " + target.getFileName(), answer.msg());

        juce::WavAudioFormat wav;
        // The reader takes over the stream, and the true makes createReaderFor delete it if the
        // file can't be opened as a WAV.
        std::unique_ptr<juce::AudioFormatReader> reader (
            wav.createReaderFor (new juce::FileInputStream (target.withFileExtension (".wav")), true));
        ASSERT_NE (nullptr, reader);
        EXPECT_EQ (c.rate > 0.0 ? c.rate : 44100.0, reader->sampleRate);
        EXPECT_EQ (2u, reader->numChannels);
        EXPECT_TRUE (reader->usesFloatingPointData);
        EXPECT_EQ (c.frames, reader->lengthInSamples);
        juce::Range<float> levels[2];
        reader->readMaxLevels (0, reader->lengthInSamples, levels, 2);
        EXPECT_GT (levels[0].getLength(), 0.1f) << "the kicks sound";
    }
}

TEST_F (Exchange, RenderIsBusyUntilItsResultArrivesAndTheCloneDiesOnTheMessageThread)
{
    // Passed to the clone by address, so it has to outlive the first render. While it is shut the
    // render is held back, and no messages are pumped either, so the result cannot arrive during
    // the commands below.
    std::atomic<bool> gate { false };
    auto log = std::make_shared<CloneLog>();
    processor.scripted = [&] {
        auto clone = std::make_unique<ScriptedClone> (log);
        clone->gate = &gate;
        return clone;
    };

    Answer render;
    run (render, "wav", 1);
    for (const auto* verb : { "presetSave", "wav", "nope" })
    {
        Answer busy;
        run (busy, verb);
        EXPECT_EQ (juce::String ("Busy"), busy.msg()) << verb;
    }
    gate = true;
    ASSERT_TRUE (pumpUntil ([&] { return ! dialogs.shown.empty(); }));
    // Checked as soon as the dialog is there: by then the clone has already been released once and
    // destroyed, so it does not stay alive while the user decides.
    EXPECT_TRUE (log->destroyed.load());
    EXPECT_TRUE (log->destroyedOnMessageThread.load());
    EXPECT_EQ (1, log->releases.load());

    // Its save dialog keeps the exchange busy until it closes.
    Answer busy;
    run (busy, "wav");
    EXPECT_EQ (juce::String ("Busy"), busy.msg());
    EXPECT_EQ (0, render.calls);
    dialogs.cancel();
    EXPECT_EQ (1, render.calls);
    EXPECT_EQ (juce::String(), render.msg());

    // The next render joins the old thread; the file holds the clone's loop, latency skipped.
    log = std::make_shared<CloneLog>();
    processor.scripted = [&] { return std::make_unique<ScriptedClone> (log); };
    processor.setRateAndBufferSizeDetails (48000.0, 512);
    Answer second;
    run (second, "wav");
    // The first dialog's record is still in the list, so the second render's dialog brings the
    // count to 2.
    ASSERT_TRUE (pumpUntil ([&] { return dialogs.shown.size() == 2; }));
    const auto target = folder ("out").getChildFile ("scripted.wav");
    dialogs.answer (target);
    EXPECT_EQ (juce::String ("Saved scripted"), second.msg());

    juce::WavAudioFormat wav;
    std::unique_ptr<juce::AudioFormatReader> reader (wav.createReaderFor (new juce::FileInputStream (target), true));
    ASSERT_NE (nullptr, reader);
    // One bar at the default 120 BPM is 2 s, or 96000 frames at 48000 Hz.
    ASSERT_EQ (96000, reader->lengthInSamples);
    juce::AudioBuffer<float> samples (2, 96000);
    reader->read (&samples, 0, 96000, 0, true, true);
    EXPECT_EQ (1.0f, samples.getSample (0, 0)); // 2 frames of latency at 48 kHz, skipped
    // The left channel starts at 1 and the right one ends at -96000 on frame 95999, so a latency
    // skip that was one frame off would show at either end.
    EXPECT_EQ (-96000.0f, samples.getSample (1, 95999));
}

TEST_F (Exchange, ARenderWithoutBytesCantRender)
{
    // A rate at which even one bar would not fit a buffer: the render refuses the length.
    auto log = std::make_shared<CloneLog>();
    processor.scripted = [&] { return std::make_unique<ScriptedClone> (log); };
    // One bar of 2 s would need 20000000000 frames, far more than the 2147483647 an int can count.
    processor.setRateAndBufferSizeDetails (1.0e10, 512);
    Answer answer;
    run (answer, "wav");
    // Unlike the case without a clone, this failure is found by the render and comes back as a
    // message, so the reply has to be pumped for.
    ASSERT_TRUE (pumpUntil ([&] { return answer.calls > 0; }));
    EXPECT_EQ (juce::String ("Can't render"), answer.msg());
    // The length is refused before the clone is prepared for playing, and the clone must still be
    // destroyed on the message thread.
    EXPECT_EQ (0, log->prepares.load());
    EXPECT_TRUE (log->destroyedOnMessageThread.load());
    EXPECT_TRUE (dialogs.shown.empty());

    Answer after;
    run (after, "nope");
    EXPECT_EQ (juce::String(), after.msg());
}

TEST_F (Exchange, ShutdownWithADialogOpenNeverAnswers)
{
    const auto out = folder ("out");
    for (const auto* verb : { "presetSave", "presetLoad" })
    {
        SCOPED_TRACE (verb);
        // Each pass destroys its exchange, so each one starts by making a new one.
        exchange = std::make_unique<FileExchange> (processor, dialogs.factory());
        Answer answer;
        run (answer, verb);
        ASSERT_TRUE (dialogs.last().open);
        exchange.reset();
        EXPECT_FALSE (dialogs.last().open);

        // A native dialog that still answers after its owner went is ignored.
        dialogs.answer (out.getChildFile ("late.vornpreset"));
        EXPECT_EQ (0, answer.calls);
        EXPECT_FALSE (out.getChildFile ("late.vornpreset").exists());
        // An ignored late answer must not be remembered as the last folder either, so the settings
        // file was never written.
        EXPECT_FALSE (settingsFolder().getChildFile ("Files.settings").exists());
    }
}

TEST_F (Exchange, ShutdownDuringARenderStopsItWithoutAReply)
{
    // A tail that rings for the full 30 seconds, slowly, so that the render is surely still
    // running when the exchange goes.
    auto log = std::make_shared<CloneLog>();
    processor.scripted = [&] {
        auto clone = std::make_unique<ScriptedClone> (log);
        clone->tailLevel = [] (int) { return 0.5f; };
        clone->tailBlockSleepMs = 2;
        return clone;
    };

    Answer answer;
    run (answer, "wav", 1);
    // Sleeps without pumping, so the render advances on its own thread while its hand-over cannot
    // be delivered. The wait gives up after 20000 turns of about 1 ms.
    for (int waited = 0; log->tailBlocks < 5 && waited < 20000; ++waited)
        juce::Thread::sleep (1);
    ASSERT_GE (log->tailBlocks.load(), 5);

    exchange.reset();
    // Read after the exchange has gone. The equal count at the end shows that the render thread
    // processed nothing more once the reset had returned.
    const int blocksAtShutdown = log->blocks;
    // At 2 ms a block, 2584 tail blocks would take more than five seconds, so a lower count shows
    // that the tail was cut short instead of waited out.
    EXPECT_LT (log->tailBlocks.load(), 2584);
    EXPECT_EQ (0, log->releases.load());

    // The hand-over still arrives, destroys the clone here, and does nothing else.
    ASSERT_TRUE (pumpUntil ([&] { return log->destroyed.load(); }));
    EXPECT_TRUE (log->destroyedOnMessageThread.load());
    // Delivers whatever else may be queued, so that a stray reply or dialog would show up in the
    // checks below.
    pumpPending();
    EXPECT_EQ (blocksAtShutdown, log->blocks.load());
    EXPECT_EQ (0, answer.calls);
    EXPECT_TRUE (dialogs.shown.empty());
}
