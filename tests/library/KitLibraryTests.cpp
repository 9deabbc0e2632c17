/*
 * Drives a KitLibrary through handleKitsCommand, which takes an array holding a verb and its
 * arguments and answers through a completion with a reply object. Verbs that answer at once go
 * through the fixture's run(), which returns the reply. Export and import answer later: the
 * library opens a chooser from FakeDialogs, and the test plays the user by calling close() with a
 * file or with none. The tests then compare three things that have to agree: the reply, the
 * processor's parameter values and the files in the test's own home folder. Most failure tests
 * take a copy of the values or files first, to show that a refused command changed nothing.
 */
#include "library/FileEnvelope.h"
#include "library/KitLibrary.h"
#include "tests/library/FileSizeLimit.h"
#include "tests/library/KitTestHome.h"

#include <gtest/gtest.h>

#include <memory>
#include <vector>

namespace juce
{
// Failures show the names, not the object's bytes.
inline void PrintTo (const StringArray& texts, std::ostream* os)
{
    *os << "[" << texts.joinIntoString (" | ") << "]";
}
} // namespace juce

namespace
{
// Dialogs that tests answer. Every launch is kept, with its callback, even after its chooser
// is gone, so that a late answer can be delivered too.
struct FakeDialogs
{
    // Counts itself in and out of FakeDialogs::live, so a test can see how many choosers the
    // library still holds on to.
    struct Chooser : KitChooser
    {
        explicit Chooser (FakeDialogs& d) : dialogs (d) { ++dialogs.live; }
        ~Chooser() override { --dialogs.live; }
        void launch (std::function<void (const juce::File&)> onClosed) override { dialogs.launched.push_back (std::move (onClosed)); }
        FakeDialogs& dialogs;
    };

    // The factory and the choosers it makes refer back to this object, so a FakeDialogs has to
    // outlive the library that was given its factory.
    KitChooserFactory factory()
    {
        return [this] (const KitDialogRequest& request) {
            requests.push_back (request);
            return std::make_unique<Chooser> (*this);
        };
    }

    // Closes the last dialog launched with a file, or cancels it with an empty one.
    void close (const juce::File& chosen = {})
    {
        // A copy: the callback may open the next dialog, which joins the list.
        auto closed = launched.back();
        // The callback stays in the list, so calling close() twice without a new launch answers
        // the same dialog twice. Something must have been launched first, since back() on an empty
        // vector is undefined.
        closed (chosen);
    }

    std::vector<KitDialogRequest> requests;
    // In launch order and never trimmed: launched[0] is still the first dialog after a later one
    // has replaced it.
    std::vector<std::function<void (const juce::File&)>> launched;
    int live = 0;
};

// The replies a completion received.
struct Replies
{
    // The callback points at this object, so a Replies must stay in scope until its request is
    // answered or the library is gone.
    std::function<void (juce::var)> completion()
    {
        return [this] (juce::var reply) { received.push_back (reply); };
    }
    // Tells no reply apart from a reply with an empty message, which is what a cancelled dialog
    // gives.
    juce::String lastMessage() const { return received.empty() ? "<none>" : received.back()["msg"].toString(); }
    std::vector<juce::var> received;
};

// Arguments as the page sends them. A braced list of a text and a number would pick juce::Array's
// pointer-and-count constructor.
template <typename... Values>
juce::Array<juce::var> argsOf (Values... values)
{
    // The comma fold runs from left to right, so the verb, passed first, lands in args[0].
    juce::Array<juce::var> args;
    (args.add (juce::var (values)), ...);
    return args;
}

// A var that holds no array gives an empty list, the same as an array without items.
juce::StringArray textsOf (const juce::var& array)
{
    juce::StringArray texts;
    if (const auto* items = array.getArray())
        for (const auto& item : *items)
            texts.add (item.toString());
    return texts;
}

// GoogleTest builds a new fixture for each test, so each starts with its own processor, dialog log
// and library.
class KitLibraryTest : public ::testing::Test
{
protected:
    // Runs a verb that answers at once and returns its one reply.
    juce::var run (const juce::Array<juce::var>& args)
    {
        // Lives on this stack frame, so the verb must answer before handleKitsCommand returns.
        // Export and import, which answer when their dialog closes, would call back into a dead
        // object and need a Replies of the test's own.
        Replies replies;
        library->handleKitsCommand (args, replies.completion());
        // EXPECT and not ASSERT, because ASSERT returns without a value and this function has to
        // return one. With no reply the caller gets a void var, whose fields read as empty text.
        EXPECT_EQ (1u, replies.received.size()) << args[0].toString();
        return replies.received.empty() ? juce::var() : replies.received.back();
    }

    juce::String message (const juce::Array<juce::var>& args) { return run (args)["msg"].toString(); }

    void expectCurrent (const char* name, const char* source, bool edited)
    {
        // Asks the library directly and not through a verb, so the check works in the middle of a
        // test without counting as a command.
        const auto list = library->kitListJson ({});
        EXPECT_EQ (juce::String (name), list["name"].toString());
        EXPECT_EQ (juce::String (source), list["src"].toString());
        EXPECT_EQ (edited, (bool) list["edited"]);
    }

    // Every kit parameter at its default.
    bool atDefaults() { return currentKitValues (processor) == defaultKitValues (processor); }

    // The kit sets a single parameter to a value the test picks, so reading bd_tune afterwards
    // tells which file was loaded. The name inside the text can differ from the file's name.
    juce::String storedKit (const juce::String& name, float bdTune) const
    {
        return kitText ("\"bd_tune\": " + juce::String (bdTune), "\"product\": \"Vorn\",", "\"name\": \"" + name + "\",");
    }

    // The order of these members matters. They are destroyed in reverse, so the library goes
    // first, while the processor, its kitState and the dialogs it was built with still exist.
    KitTestHome home;
    VornProcessor processor;
    FakeDialogs dialogs;
    // Held by pointer so that a test can destroy the library early, with a dialog still open.
    std::unique_ptr<KitLibrary> library = std::make_unique<KitLibrary> (processor, processor.kitState, dialogs.factory());
};
} // namespace

TEST_F (KitLibraryTest, PlainListForStateNoArgumentsAndUnknownVerbs)
{
    // Plain text order would put "Kit 10" before "Kit 2", since '1' sorts before '2'. The expected
    // list has 2 before 10, so numbers inside names are compared as numbers.
    home.writeKit ("Kit 10.kit", "{}");
    home.writeKit ("Kit 2.kit", "{}");
    const auto before = currentKitValues (processor);
    const juce::Array<juce::var> calls[] = { {}, { "state" }, { "bogus" }, { 12 }, { "State" }, argsOf ("state", "extra", 3) };
    for (const auto& args : calls)
    {
        const auto reply = run (args);
        const auto& properties = reply.getDynamicObject()->getProperties();
        // ASSERT, so that the loop below does not ask for a property past the end. The keys are
        // compared by position, which fixes their order as well as their names.
        ASSERT_EQ (6, properties.size());
        const char* keys[] = { "name", "src", "edited", "factory", "mine", "msg" };
        for (int i = 0; i < 6; ++i)
            EXPECT_EQ (juce::String (keys[i]), properties.getName (i).toString());
        EXPECT_EQ (juce::String ("Classic 8"), reply["name"].toString());
        EXPECT_EQ (juce::String ("factory"), reply["src"].toString());
        EXPECT_FALSE ((bool) reply["edited"]);
        EXPECT_EQ (juce::StringArray ("Classic 8", "Long Boom", "Electro Funk", "Trap Room", "Cowbell Fever"), textsOf (reply["factory"]));
        EXPECT_EQ (juce::StringArray ("Kit 2", "Kit 10"), textsOf (reply["mine"]));
        // A void var also turns into empty text, so the comparison below would pass with no msg at
        // all. This line rules that out.
        EXPECT_TRUE (reply["msg"].isString());
        EXPECT_EQ (juce::String(), reply["msg"].toString());
    }
    EXPECT_EQ (before, currentKitValues (processor));
    EXPECT_TRUE (dialogs.requests.empty());
}

TEST_F (KitLibraryTest, LoadsFactoryKitsByTheirExactName)
{
    // Both parameters are changed first, so that atDefaults() can hold only if loading Classic 8
    // sets them back.
    setValue (processor, "bd_tune", 10.0f);
    setValue (processor, "volume", 20.0f);
    EXPECT_EQ (juce::String ("Loaded Classic 8"), message ({ "load", "factory", "Classic 8" }));
    EXPECT_TRUE (atDefaults());
    expectCurrent ("Classic 8", "factory", false);

    // Any source other than "user" is looked up among the factory kits.
    EXPECT_EQ (juce::String ("Loaded Long Boom"), message ({ "load", "anything but user", "Long Boom" }));
    EXPECT_EQ (84.0f, valueOf (processor, "volume"));
    EXPECT_EQ (factoryKitValues (processor, 1), currentKitValues (processor));
    expectCurrent ("Long Boom", "factory", false);

    // Factory names are matched with their case, unlike user kits. A wrong name and a missing one
    // get the same answer, and Long Boom stays loaded.
    EXPECT_EQ (juce::String ("No such kit"), message ({ "load", "factory", "classic 8" }));
    EXPECT_EQ (juce::String ("No such kit"), message ({ "load", "factory" }));
    EXPECT_EQ (factoryKitValues (processor, 1), currentKitValues (processor));
    expectCurrent ("Long Boom", "factory", false);
}

TEST_F (KitLibraryTest, LoadsUserKitsNamedAfterTheirFile)
{
    // The name inside the file differs from the file's own name, and the file's name wins.
    home.writeKit ("My Kit.kit", storedKit ("Something Else", 30.0f));
    message ({ "load", "factory", "Long Boom" });

    // Asked for in lower case, the kit is still found, and the reply gives the file's spelling,
    // "My Kit".
    const auto reply = run ({ "load", "user", "my kit" });
    EXPECT_EQ (juce::String ("Loaded My Kit"), reply["msg"].toString());
    EXPECT_EQ (juce::String ("My Kit"), reply["name"].toString());
    EXPECT_EQ (juce::String ("user"), reply["src"].toString());
    EXPECT_FALSE ((bool) reply["edited"]);
    EXPECT_EQ (juce::StringArray ("My Kit"), textsOf (reply["mine"]));
    // The kit names only bd_tune: everything else returns to its default, not to Long Boom.
    EXPECT_EQ (30.0f, valueOf (processor, "bd_tune"));
    // Long Boom set volume to 84, so a load that applied just the named parameters would leave 84
    // here.
    EXPECT_EQ (defaultOf (processor, "volume"), valueOf (processor, "volume"));
}

TEST_F (KitLibraryTest, AFailedUserLoadChangesNothing)
{
    home.writeKit ("Other.kit", kitText ("\"bd_tune\": 1", "\"product\": \"Zorn\","));
    home.writeKit ("Broken.kit", "{ not json");
    // The kit text in front would load. The spaces add maxKitFileBytes to its length, so the file
    // is refused for its size alone.
    home.writeKit ("Big.kit", storedKit ("Big", 3.0f) + juce::String::repeatedString (" ", (int) maxKitFileBytes));
    // The file that an empty name plus the extension would point to. The cases "" and "..." below
    // must not reach it.
    home.writeKit (".kit", storedKit ("hidden", 3.0f));
    {
        // Bytes that are not UTF-8 never reach JUCE's text functions.
        auto text = storedKit ("Garbled", 3.0f);
        juce::MemoryBlock bytes (text.toRawUTF8(), text.getNumBytesAsUTF8());
        // Appended to a complete kit, so these bytes are the one reason for the refusal.
        bytes.append ("\xc3\x28\xff", 3);
        home.kitsFolder().getChildFile ("Garbled.kit").replaceWithData (bytes.getData(), bytes.getSize());
    }
    message ({ "load", "factory", "Trap Room" });
    // Marks Trap Room as edited, so each case can check that a failed load keeps the edited flag
    // too, and not just the name.
    setValue (processor, "sd_tune", 9.0f);
    const auto before = currentKitValues (processor);

    struct Case
    {
        const char* name;
        const char* message;
    };
    // The message repeats the name as it was asked for, not as it was sanitised: " ghost: " keeps
    // its spaces and colon. A missing, oversized or nameless file can't be read, while one that is
    // read but refused gets an answer about its content.
    const Case cases[] = {
        { "Ghost", "Can't read Ghost" },
        { " ghost: ", "Can't read  ghost: " },
        { "Big", "Can't read Big" },
        { "...", "Can't read ..." },
        { "", "Can't read " },
        { "Other", "This kit is for Zorn, not Vorn" },
        { "Broken", "Not a kit file" },
        { "Garbled", "Not a kit file" },
    };
    for (const auto& c : cases)
    {
        EXPECT_EQ (juce::String (c.message), message ({ "load", "user", c.name })) << c.name;
        EXPECT_EQ (before, currentKitValues (processor)) << c.name;
        expectCurrent ("Trap Room", "factory", true);
    }
}

TEST_F (KitLibraryTest, EveryListedKitLoadsAndDeletesByItsName)
{
    // Names the page could never send back as they are: it sends the listed name, and every
    // name is sanitised before it finds a file.
    const auto forty = juce::String::repeatedString ("f", 40);
    // Each of these holds something that sanitising would change: a space at an edge, a reserved
    // character or a control character. Listed as they are, they would lead to a different file or
    // to none.
    const char* const unusable[] = { " lead", "trail ", "a:b", "why?", "star*", "pipe|", "less<", "more>", "say\"",
                                     "bell\x07", "tab\tin" };
    for (const auto* name : unusable)
        home.writeKit (juce::String (name) + ".kit", storedKit ("x", 1.0f));
    // Names are cut at 40 characters. This one has 41, so asking for it would find the
    // 40-character kit below instead, and it has to stay off the list.
    home.writeKit (forty + "f.kit", storedKit ("x", 1.0f));
    home.writeKit (forty + ".kit", storedKit ("x", 2.0f));
    home.writeKit ("Fine.kit", storedKit ("x", 3.0f));
    // A reserved device name on Windows, in lower case to show that case makes no difference. It
    // is left out of the list too.
    home.writeKit ("con.kit", storedKit ("x", 4.0f));

    const auto listed = textsOf (run ({ "state" })["mine"]);
    EXPECT_EQ (juce::StringArray (forty, "Fine"), listed);
    // The names go back exactly as they were listed. Each kit is loaded before it is deleted, so
    // both verbs must find it.
    for (const auto& name : listed)
    {
        EXPECT_EQ ("Loaded " + name, message (argsOf ("load", "user", name)));
        EXPECT_EQ ("Deleted " + name, message (argsOf ("delete", name)));
    }
    EXPECT_TRUE (textsOf (run ({ "state" })["mine"]).isEmpty());
}

TEST_F (KitLibraryTest, NestingDeeperThanAnyKitIsRefusedBeforeItIsParsed)
{
    // Each nearly 1 MiB: deep enough to overflow the stack of a parser that recursed into it.
    const auto fill = [] (const char* head, const char* level) {
        // The 64 bytes held back make room for the head, the longest of which has 50 characters,
        // so the file stays within the size limit. Dividing by the length of one level turns bytes
        // into levels: "[" takes one byte each, "{\"a\":" takes five.
        return juce::String (head) + juce::String::repeatedString (level, (int) (maxKitFileBytes - 64) / (int) strlen (level));
    };
    struct Case
    {
        const char* name;
        juce::String text;
    };
    const Case cases[] = {
        { "Arrays", fill ("{\"format\": \"kestrune-kit\", \"params\": ", "[") },
        { "Objects", fill ("{", "{\"a\":") },
        { "Elements", fill ("<Kestrune format=\"1\" product=\"Vorn\" kind=\"preset\">", "<a>") },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        const auto file = home.writeKit (juce::String (c.name) + ".kit", c.text);
        // A file over the limit would be refused as unreadable, and the nesting would not be
        // tested at all.
        ASSERT_LE (file.getSize(), maxKitFileBytes);
        EXPECT_EQ (juce::String ("Not a kit file"), message ({ "load", "user", c.name }));

        // The same file again through import, which reads the path the dialog gave it and has to
        // refuse the nesting as well.
        Replies replies;
        library->handleKitsCommand ({ "import" }, replies.completion());
        dialogs.close (file);
        EXPECT_EQ (juce::String ("Not a kit file"), replies.lastMessage());
    }
    expectCurrent ("Classic 8", "factory", false);
}

TEST_F (KitLibraryTest, StepsThroughFactoryKitsAndWraps)
{
    // Starts on the last of the five factory kits. With no user kits stored, one step forward has
    // to wrap to the first.
    message ({ "load", "factory", "Cowbell Fever" });
    EXPECT_EQ (juce::String ("Loaded Classic 8"), message (argsOf ("step", 1)));
    EXPECT_EQ (juce::String ("Loaded Cowbell Fever"), message (argsOf ("step", -1)));
    // Only the sign counts: "-3" goes back one kit, from Cowbell Fever to Trap Room, and a number
    // sent as text works too.
    EXPECT_EQ (juce::String ("Loaded Trap Room"), message ({ "step", "-3" }));
    // Without a direction it steps forward.
    EXPECT_EQ (juce::String ("Loaded Cowbell Fever"), message ({ "step" }));
    // Cut to a whole number, -0.5 is 0, and 0 counts as forward: Cowbell Fever wraps to Classic 8.
    // A step back would have given Trap Room.
    EXPECT_EQ (juce::String ("Loaded Classic 8"), message (argsOf ("step", -0.5)));
    EXPECT_EQ (factoryKitValues (processor, 0), currentKitValues (processor));
}

TEST_F (KitLibraryTest, StepsIntoAndOutOfTheUserKits)
{
    home.writeKit ("beta.kit", storedKit ("beta", 2.0f));
    home.writeKit ("Alpha.kit", storedKit ("Alpha", 1.0f));

    // The user kits follow the factory kits in one ring: the last factory kit leads to Alpha, then
    // beta, and beta leads back to Classic 8.
    message ({ "load", "factory", "Cowbell Fever" });
    EXPECT_EQ (juce::String ("Loaded Alpha"), message (argsOf ("step", 1)));
    EXPECT_EQ (1.0f, valueOf (processor, "bd_tune"));
    EXPECT_EQ (juce::String ("Loaded beta"), message (argsOf ("step", 1)));
    EXPECT_EQ (juce::String ("Loaded Classic 8"), message (argsOf ("step", 1)));
    EXPECT_EQ (juce::String ("Loaded beta"), message (argsOf ("step", -1)));
    expectCurrent ("beta", "user", false);

    // A custom kit has no place in the list: forward starts at the top, back at the bottom.
    message ({ "delete", "beta" });
    expectCurrent ("Custom", "custom", true);
    EXPECT_EQ (juce::String ("Loaded Classic 8"), message (argsOf ("step", 1)));
    // The step above loaded Classic 8, so a kit is saved and deleted to get back to a custom one.
    // With beta gone as well, Alpha is the last kit in the list.
    message ({ "saveAs", "Zeta" });
    message ({ "delete", "Zeta" });
    EXPECT_EQ (juce::String ("Loaded Alpha"), message (argsOf ("step", -1)));
}

TEST_F (KitLibraryTest, SteppingPassesKitsThatFailToLoad)
{
    home.writeKit ("Alpha.kit", storedKit ("Alpha", 1.0f));
    home.writeKit ("Broken.kit", "{ not json");
    home.writeKit ("Other.kit", kitText ("\"bd_tune\": 1", "\"product\": \"Zorn\","));
    home.writeKit ("Zed.kit", storedKit ("Zed", 26.0f));

    struct Case
    {
        const char* from; // a user kit, or a factory kit when it names none
        int direction;
        const char* message;
    };
    // The ring ends with Alpha, Broken, Other, Zed. Forward from Alpha, Broken and Other are tried
    // and passed, which leaves Zed; backward from Zed the same two are passed the other way. The
    // last two cases cross between the user kits and the factory kits.
    const Case cases[] = {
        { "Alpha", 1, "Loaded Zed" },
        { "Zed", -1, "Loaded Alpha" },
        { "Zed", 1, "Loaded Classic 8" },
        { "Cowbell Fever", 1, "Loaded Alpha" },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (testing::Message() << c.from << " " << c.direction);
        // The case doesn't say which kind its kit is. One with a file in the kits folder is a user
        // kit.
        const bool user = home.kitsFolder().getChildFile (juce::String (c.from) + ".kit").existsAsFile();
        ASSERT_EQ ("Loaded " + juce::String (c.from), message ({ "load", user ? "user" : "factory", c.from }));
        EXPECT_EQ (juce::String (c.message), message (argsOf ("step", c.direction)));
    }
    EXPECT_EQ (1.0f, valueOf (processor, "bd_tune"));
}

TEST_F (KitLibraryTest, SaveWritesOnlyTheCurrentUserKit)
{
    // A factory kit is current, so there is no file to save to. The answer is an empty message and
    // nothing is written.
    EXPECT_EQ (juce::String(), message ({ "save" }));
    EXPECT_TRUE (home.filesInKitsFolder().isEmpty());

    setValue (processor, "bd_tune", 40.0f);
    auto reply = run ({ "saveAs", "Mine" });
    EXPECT_EQ (juce::String ("Saved Mine to Your kits"), reply["msg"].toString());
    EXPECT_EQ (juce::StringArray ("Mine"), textsOf (reply["mine"]));
    expectCurrent ("Mine", "user", false);

    // Changing a parameter after a save marks the kit as edited, and saving clears the mark again.
    setValue (processor, "bd_tune", 41.0f);
    expectCurrent ("Mine", "user", true);
    EXPECT_EQ (juce::String ("Saved Mine"), message ({ "save" }));
    expectCurrent ("Mine", "user", false);
    EXPECT_EQ (writeKitJson (processor, "Mine", currentKitValues (processor)),
               home.kitsFolder().getChildFile ("Mine.kit").loadFileAsString());
    // Any other file that saving left in the folder would show up here.
    EXPECT_EQ (juce::StringArray ("Mine.kit"), home.filesInKitsFolder());
}

TEST_F (KitLibraryTest, SaveAsSanitisesTheNameAndReplacesAKitOfThatName)
{
    home.writeKit ("A-B.kit", storedKit ("old", 1.0f));
    // The spaces at the edges go and the colon becomes a hyphen, giving "a-b". That matches
    // A-B.kit apart from case, so the old file is replaced and the folder ends with one kit in the
    // new spelling.
    const auto reply = run ({ "saveAs", "  a:b  " });
    EXPECT_EQ (juce::String ("Saved a-b to Your kits"), reply["msg"].toString());
    EXPECT_EQ (juce::StringArray ("a-b"), textsOf (reply["mine"]));
    EXPECT_EQ (juce::String ("a-b"), reply["name"].toString());
    EXPECT_EQ (juce::StringArray ("a-b.kit"), home.filesInKitsFolder());

    EXPECT_EQ (juce::String ("Name the kit"), message ({ "saveAs", "" }));
    EXPECT_EQ (juce::String ("Name the kit"), message ({ "saveAs" }));
    // Nothing of "..." survives sanitising, so it counts as no name, like an empty or missing one.
    EXPECT_EQ (juce::String ("Name the kit"), message ({ "saveAs", "..." }));
    expectCurrent ("a-b", "user", false);
}

TEST_F (KitLibraryTest, AFailedSaveLeavesTheRecord)
{
    message ({ "saveAs", "Mine" });
    home.kitsFolder().deleteRecursively();
    // A plain file in the folder's place makes the write fail whoever runs the test. Taking away
    // permissions would not stop root.
    home.kitsFolder().replaceWithText ("a file where the folder was");
    setValue (processor, "bd_tune", 3.0f);
    EXPECT_EQ (juce::String ("Can't write the kit"), message ({ "save" }));
    EXPECT_EQ (juce::String ("Can't write the kit"), message ({ "saveAs", "Other" }));
    // The failed saveAs must not take over the name "Other", and the failed save must not clear
    // the edited mark.
    expectCurrent ("Mine", "user", true);
}

TEST_F (KitLibraryTest, ASaveReplacesOnlyTheKitItSavesAndRenamesOnlyOnceWritten)
{
    // Two kits whose names differ in case only, on a file system that tells them apart; a
    // kit beside a folder that takes its name in other case; a case-only rename.
    struct Case
    {
        const char* what;
        std::vector<const char*> before; // kit files, each holding its own name; "x/" a folder with a file
        const char* saveAs;
        const char* message;
        std::vector<const char*> after;  // every entry of the folder afterwards
        const char* written;             // the file that holds the saved kit, or none
    };
    // With a folder named drums.kit in the way, the new file can't be put in place. Drums.kit has
    // to survive that, so a kit in another spelling may be removed or renamed only after the write
    // has succeeded.
    const Case cases[] = {
        { "two spellings, the lower one saved", { "Deep.kit", "deep.kit" }, "deep", "Saved deep to Your kits", { "Deep.kit", "deep.kit" }, "deep.kit" },
        { "two spellings, the upper one saved", { "Deep.kit", "deep.kit" }, "Deep", "Saved Deep to Your kits", { "Deep.kit", "deep.kit" }, "Deep.kit" },
        { "a folder in the way", { "Drums.kit", "drums.kit/" }, "drums", "Can't write the kit", { "Drums.kit", "drums.kit" }, nullptr },
        { "a case-only rename", { "My Kit.kit" }, "my kit", "Saved my kit to Your kits", { "my kit.kit" }, "my kit.kit" },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.what);
        home.kitsFolder().deleteRecursively();
        for (const juce::String entry : c.before)
        {
            // Writing a file inside it is what creates the folder, and it keeps the folder from
            // being empty.
            if (entry.endsWithChar ('/'))
                home.writeKit (entry + "inside", "x");
            else
                home.writeKit (entry, storedKit (entry.upToLastOccurrenceOf (".", false, false), 1.0f));
        }
        // The files on disk hold 1, so a file that was saved over can be told from one left alone.
        setValue (processor, "bd_tune", 50.0f);

        EXPECT_EQ (juce::String (c.message), message ({ "saveAs", c.saveAs }));
        juce::StringArray after;
        for (const auto* entry : c.after)
            after.add (entry);
        // Sorted with case, so "Deep.kit" comes before "deep.kit". Both lists need the same order
        // to compare equal.
        after.sort (false);
        EXPECT_EQ (after, home.filesInKitsFolder());

        // Every kit file that was there and not saved over holds what it held.
        for (const juce::String entry : c.before)
        {
            const auto file = home.kitsFolder().getChildFile (entry);
            // Passes over folders, a file that the case-only rename has moved away, and the file
            // the save was meant to replace. What remains must be unchanged.
            if (entry.endsWithChar ('/') || ! file.existsAsFile() || (c.written != nullptr && entry == c.written))
                continue;
            EXPECT_EQ (storedKit (entry.upToLastOccurrenceOf (".", false, false), 1.0f), file.loadFileAsString()) << entry;
        }
        if (c.written != nullptr)
        {
            EXPECT_EQ (writeKitJson (processor, c.saveAs, currentKitValues (processor)),
                       home.kitsFolder().getChildFile (c.written).loadFileAsString());
        }
    }
}

TEST_F (KitLibraryTest, AWriteThatFailsIsReportedAndKeepsTheOldFile)
{
    setValue (processor, "bd_tune", 40.0f);
    ASSERT_EQ (juce::String ("Saved Mine to Your kits"), message ({ "saveAs", "Mine" }));
    const auto kit = home.kitsFolder().getChildFile ("Mine.kit");
    const auto savedKit = kit.loadFileAsString();
    const auto exported = home.root.getChildFile ("out/Mine.kit");
    exported.getParentDirectory().createDirectory();
    exported.replaceWithText ("an older export");
    // Prepared before the limit starts, because the limit holds for every file the process writes,
    // the test's own included.
    const auto importable = home.root.getChildFile ("in/Other.kit");
    importable.getParentDirectory().createDirectory();
    importable.replaceWithText (storedKit ("Other", 9.0f));
    setValue (processor, "bd_tune", 41.0f);

    {
        // Far less than a kit file: every write of one fails part-way, as on a full disk.
        ScopedFileSizeLimit limit (1024);
        EXPECT_EQ (juce::String ("Can't write the kit"), message ({ "save" }));
        // A name with no file yet: the failed write must not leave a partial Fresh.kit, which the
        // folder check below would show.
        EXPECT_EQ (juce::String ("Can't write the kit"), message ({ "saveAs", "Fresh" }));

        Replies exportReplies, importReplies;
        library->handleKitsCommand ({ "export" }, exportReplies.completion());
        dialogs.close (exported);
        EXPECT_EQ (juce::String ("Can't write the file"), exportReplies.lastMessage());
        library->handleKitsCommand ({ "import" }, importReplies.completion());
        dialogs.close (importable);
        EXPECT_EQ (juce::String ("Can't write the kit"), importReplies.lastMessage());
    }

    EXPECT_EQ (savedKit, kit.loadFileAsString());
    EXPECT_EQ (juce::StringArray ("Mine.kit"), home.filesInKitsFolder());
    EXPECT_EQ (juce::String ("an older export"), exported.loadFileAsString());
    // The older export is the one file in the folder, so the failed export left no partial or
    // temporary file beside it.
    EXPECT_EQ (1, exported.getParentDirectory().findChildFiles (juce::File::findFiles, false, "*").size());
    expectCurrent ("Mine", "user", true);
    // The import failed before it loaded anything: bd_tune is still the edited 41, not the 9 of
    // the imported kit.
    EXPECT_EQ (41.0f, valueOf (processor, "bd_tune"));

    // Nothing is left over once there is room again.
    EXPECT_EQ (juce::String ("Saved Mine"), message ({ "save" }));
}

TEST_F (KitLibraryTest, DeletingTheCurrentKitMakesItCustomAndKeepsTheSound)
{
    setValue (processor, "bd_tune", 40.0f);
    message ({ "saveAs", "Mine" });
    const auto before = currentKitValues (processor);

    // User kits are deleted without regard to case. The reply repeats the name as it was asked
    // for, "MINE", not the file's spelling.
    const auto reply = run ({ "delete", "MINE" });
    EXPECT_EQ (juce::String ("Deleted MINE"), reply["msg"].toString());
    EXPECT_EQ (juce::String ("Custom"), reply["name"].toString());
    EXPECT_EQ (juce::String ("custom"), reply["src"].toString());
    EXPECT_TRUE ((bool) reply["edited"]);
    EXPECT_TRUE (textsOf (reply["mine"]).isEmpty());
    // Deleting changes the record and the folder, but no parameter, so the sound carries on.
    EXPECT_EQ (before, currentKitValues (processor));
    EXPECT_TRUE (home.filesInKitsFolder().isEmpty());
}

TEST_F (KitLibraryTest, DeletingTheCurrentKitByANameWithSpacesStillEndsIt)
{
    message ({ "saveAs", "Mine" });
    // The message adds the name untouched, so its two leading spaces follow the one after
    // "Deleted". The sanitised name is what finds the file and has to be compared with the current
    // kit.
    EXPECT_EQ (juce::String ("Deleted   mine "), message ({ "delete", "  mine " }));
    expectCurrent ("Custom", "custom", true);

    // The record no longer names the kit, so saving cannot bring its file back.
    EXPECT_EQ (juce::String(), message ({ "save" }));
    EXPECT_TRUE (home.filesInKitsFolder().isEmpty());
}

TEST_F (KitLibraryTest, DeletingAnotherKitOrNoKit)
{
    home.writeKit ("Other.kit", "{}");
    home.writeKit (".kit", "{}");
    EXPECT_EQ (juce::String ("Deleted other"), message ({ "delete", "other" }));
    expectCurrent ("Classic 8", "factory", false);
    // The line above already deleted this kit, so there is no file left to find.
    EXPECT_EQ (juce::String ("Can't delete Other"), message ({ "delete", "Other" }));
    EXPECT_EQ (juce::String ("Can't delete Classic 8"), message ({ "delete", "Classic 8" }));
    EXPECT_EQ (juce::String ("Can't delete "), message ({ "delete", "" }));
    EXPECT_EQ (juce::String ("Can't delete ..."), message ({ "delete", "..." }));
    // Neither "" nor "..." may turn into the bare extension and delete this file.
    EXPECT_EQ (juce::StringArray (".kit"), home.filesInKitsFolder());
}

TEST_F (KitLibraryTest, ExportWritesTheKitOfTheMomentTheDialogOpened)
{
    message ({ "load", "factory", "Long Boom" });
    Replies replies;
    library->handleKitsCommand ({ "export" }, replies.completion());
    // No reply is due while the dialog is open.
    EXPECT_TRUE (replies.received.empty());

    ASSERT_EQ (1u, dialogs.requests.size());
    const auto& request = dialogs.requests[0];
    const auto folder = home.root.getChildFile ("Documents/Kestrune/Vorn");
    EXPECT_EQ (juce::String ("Export kit"), request.title);
    EXPECT_EQ (folder.getChildFile ("Long Boom.kit"), request.start);
    EXPECT_EQ (juce::String ("*.kit"), request.patterns);
    EXPECT_TRUE (request.save);
    // The folder the dialog starts in is created before the dialog opens, since nothing in the
    // test has made it.
    EXPECT_TRUE (folder.isDirectory());

    // Worked out from the factory values, before bd_tune is changed with the dialog open. The
    // exported file has to match these and not the later edit.
    const auto expected = writeKitJson (processor, "Long Boom", factoryKitValues (processor, 1));
    home.root.getChildFile ("out").createDirectory();
    setValue (processor, "bd_tune", 1.0f);
    dialogs.close (home.root.getChildFile ("out/My Export"));
    ASSERT_EQ (1u, replies.received.size());
    EXPECT_EQ (juce::String ("Exported Long Boom"), replies.lastMessage());
    EXPECT_EQ (expected, home.root.getChildFile ("out/My Export.kit").loadFileAsString());
    EXPECT_FALSE (home.root.getChildFile ("out/My Export").exists());
}

TEST_F (KitLibraryTest, ExportPutsOnTheKitExtensionAndReportsWhatWentWrong)
{
    struct Case
    {
        const char* chosen;
        const char* written;
        const char* message;
    };
    home.root.getChildFile ("blocker").replaceWithText ("a file");
    // A foreign extension is replaced, so a.txt becomes a.kit, and a missing one is added. One
    // that already says kit in any case is kept as typed. "blocker" is a plain file, so nothing
    // can be written inside it, and a null choice is a cancelled dialog, which gives an empty
    // message.
    const Case cases[] = {
        { "a.txt", "a.kit", "Exported Classic 8" },
        { "Loud.KIT", "Loud.KIT", "Exported Classic 8" },
        { "plain", "plain.kit", "Exported Classic 8" },
        { "blocker/inside", nullptr, "Can't write the file" },
        { nullptr, nullptr, "" },
    };
    for (const auto& c : cases)
    {
        Replies replies;
        library->handleKitsCommand ({ "export" }, replies.completion());
        dialogs.close (c.chosen == nullptr ? juce::File() : home.root.getChildFile (c.chosen));
        ASSERT_EQ (1u, replies.received.size());
        EXPECT_EQ (juce::String (c.message), replies.lastMessage()) << c.message;
        if (c.written != nullptr)
        {
            EXPECT_TRUE (home.root.getChildFile (c.written).loadFileAsString().startsWith ("{\n  \"format\"")) << c.written;
        }
    }
    EXPECT_FALSE (home.root.getChildFile ("a.txt").exists());
}

TEST_F (KitLibraryTest, ExportAsksAgainBeforeReplacingAFileTheExtensionNames)
{
    // The dialog asked about "mykit", which does not exist; "mykit.kit" does.
    const auto existing = home.root.getChildFile ("out/mykit.kit");
    existing.getParentDirectory().createDirectory();
    for (const bool confirm : { false, true })
    {
        SCOPED_TRACE (confirm ? "confirmed" : "cancelled");
        existing.replaceWithText ("keep me");
        Replies replies;
        library->handleKitsCommand ({ "export" }, replies.completion());
        dialogs.close (home.root.getChildFile ("out/mykit"));
        // The request list carries over between the two passes, and each pass opens two dialogs: 2
        // after the first, 4 after the second.
        ASSERT_EQ (2u + (confirm ? 2u : 0u), dialogs.requests.size());
        EXPECT_TRUE (replies.received.empty());
        EXPECT_EQ (existing, dialogs.requests.back().start);
        EXPECT_TRUE (dialogs.requests.back().save);
        // The second dialog has taken the place of the first, which is already destroyed.
        EXPECT_EQ (1, dialogs.live);

        // The confirmed file already has the extension, so it is written without a third question.
        // Cancelling leaves the old file alone.
        dialogs.close (confirm ? existing : juce::File());
        ASSERT_EQ (1u, replies.received.size());
        EXPECT_EQ (juce::String (confirm ? "Exported Classic 8" : ""), replies.lastMessage());
        EXPECT_EQ (confirm, existing.loadFileAsString() != "keep me");
    }
    EXPECT_FALSE (home.root.getChildFile ("out/mykit").exists());
}

TEST_F (KitLibraryTest, ImportSavesUnderAFreeNameAndLoads)
{
    // Both "Deep" and "deep 2" are taken, the second one although its case differs, so the
    // imported kit has to become "Deep 3".
    home.writeKit ("Deep.kit", storedKit ("Deep", 1.0f));
    home.writeKit ("deep 2.kit", storedKit ("deep 2", 2.0f));
    const auto file = home.root.getChildFile ("Downloads/whatever.kit");
    file.getParentDirectory().createDirectory();
    file.replaceWithText (storedKit ("Deep", 77.0f));

    Replies replies;
    library->handleKitsCommand ({ "import" }, replies.completion());
    EXPECT_TRUE (replies.received.empty());
    ASSERT_EQ (1u, dialogs.requests.size());
    EXPECT_EQ (juce::String ("Import kit"), dialogs.requests[0].title);
    EXPECT_EQ (home.root.getChildFile ("Documents"), dialogs.requests[0].start);
    EXPECT_EQ (juce::String ("*.kit;*.vornpreset"), dialogs.requests[0].patterns);
    EXPECT_FALSE (dialogs.requests[0].save);

    dialogs.close (file);
    ASSERT_EQ (1u, replies.received.size());
    const auto reply = replies.received[0];
    EXPECT_EQ (juce::String ("Imported Deep 3"), reply["msg"].toString());
    EXPECT_EQ (juce::StringArray ("Deep", "deep 2", "Deep 3"), textsOf (reply["mine"]));
    EXPECT_EQ (juce::String ("Deep 3"), reply["name"].toString());
    EXPECT_EQ (juce::String ("user"), reply["src"].toString());
    EXPECT_FALSE ((bool) reply["edited"]);
    EXPECT_EQ (77.0f, valueOf (processor, "bd_tune"));
    // Reads the kit that already had the name from disk and takes its bd_tune: still 1, so the
    // import did not write over it.
    EXPECT_EQ (1.0f, [&] {
        KitValues values;
        juce::String name;
        parseKit (processor, home.kitsFolder().getChildFile ("Deep.kit").loadFileAsString(), values, name);
        return values[kitPosition (processor, "bd_tune")];
    }());
}

TEST_F (KitLibraryTest, ImportNamesAKitAfterItsFileWhenItCarriesNoName)
{
    VornProcessor source;
    setValue (source, "sd_tune", 5.0f);
    const auto preset = home.root.getChildFile ("My Preset.vornpreset");
    preset.replaceWithText (writePresetXml (source));
    // Without its extension this file is called "..", which leaves nothing after sanitising, so
    // the import falls back to "Imported kit".
    const auto unnamed = home.root.getChildFile ("...kit");
    unnamed.replaceWithText (kitText ("\"bd_tune\": 9"));
    // The file is called just "x", but the kit inside carries a name, and that name is used.
    const auto longName = home.root.getChildFile ("x");
    const auto forty = juce::String::repeatedString ("n", 40);
    home.writeKit (forty + ".kit", "{}");
    longName.replaceWithText (kitText ("\"bd_tune\": 9", "\"product\": \"Vorn\",", "\"name\": \"" + forty + "\","));

    struct Case
    {
        juce::File file;
        juce::String message;
    };
    // The 40-character name is taken. It is cut to 36 to leave room for a space and up to three
    // digits, so the result with " 2" has 38 characters.
    const Case cases[] = {
        { preset, "Imported My Preset" },
        { unnamed, "Imported Imported kit" },
        { longName, "Imported " + juce::String::repeatedString ("n", 36) + " 2" },
    };
    for (const auto& c : cases)
    {
        Replies replies;
        library->handleKitsCommand ({ "import" }, replies.completion());
        dialogs.close (c.file);
        EXPECT_EQ (c.message, replies.lastMessage());
    }
    EXPECT_EQ (9.0f, valueOf (processor, "bd_tune"));
    EXPECT_TRUE (listUserKits().contains ("My Preset"));
    EXPECT_TRUE (listUserKits().contains ("Imported kit"));
}

TEST_F (KitLibraryTest, ImportFindsAFreeNamePastAThousandKitsOfOneName)
{
    // The 40-character name and its 998 numbered kits "<36 characters> 2" to "... 999": the
    // next counter needs four digits, which the name must make room for.
    const auto name = juce::String::repeatedString ("k", 40);
    home.writeKit (name + ".kit", "{}");
    for (int counter = 2; counter < 1000; ++counter)
        home.writeKit (name.substring (0, 36) + " " + juce::String (counter) + ".kit", "{}");
    const auto file = home.root.getChildFile ("in/new.kit");
    file.getParentDirectory().createDirectory();
    file.replaceWithText (storedKit (name, 5.0f));

    Replies replies;
    library->handleKitsCommand ({ "import" }, replies.completion());
    dialogs.close (file);
    // A space and four digits take five characters, so 35 remain for the name: 35 + 1 + 4 = 40,
    // the longest name allowed.
    EXPECT_EQ ("Imported " + name.substring (0, 35) + " 1000", replies.lastMessage());
    EXPECT_EQ (5.0f, valueOf (processor, "bd_tune"));
    // The plain name, the 998 numbered ones from 2 to 999, and the imported kit.
    EXPECT_EQ (1000, listUserKits().size());
}

TEST_F (KitLibraryTest, KitFilesWithAByteOrderMarkStillRead)
{
    const auto withMark = [] (const juce::File& file, const juce::String& text) {
        file.getParentDirectory().createDirectory();
        // The mark is written as raw bytes in front of the text, so the file on disk is sure to
        // start with it.
        juce::MemoryBlock bytes ("\xEF\xBB\xBF", 3);
        bytes.append (text.toRawUTF8(), text.getNumBytesAsUTF8());
        file.replaceWithData (bytes.getData(), bytes.getSize());
    };
    withMark (home.kitsFolder().getChildFile ("Marked.kit"), storedKit ("Marked", 12.0f));
    EXPECT_EQ (juce::String ("Loaded Marked"), message ({ "load", "user", "Marked" }));
    EXPECT_EQ (12.0f, valueOf (processor, "bd_tune"));

    // The empty name inside the kit counts as none, so the import uses the file's name, "Notepad".
    withMark (home.root.getChildFile ("Notepad.kit"), storedKit ("", 13.0f));
    Replies replies;
    library->handleKitsCommand ({ "import" }, replies.completion());
    dialogs.close (home.root.getChildFile ("Notepad.kit"));
    EXPECT_EQ (juce::String ("Imported Notepad"), replies.lastMessage());
    EXPECT_EQ (13.0f, valueOf (processor, "bd_tune"));
}

TEST_F (KitLibraryTest, ImportRefusesUnreadableFilesAndBadKits)
{
    const auto empty = home.root.getChildFile ("empty.kit");
    empty.create();
    const auto big = home.root.getChildFile ("big.kit");
    big.replaceWithText (storedKit ("big", 1.0f) + juce::String::repeatedString (" ", (int) maxKitFileBytes));
    const auto words = home.root.getChildFile ("words.kit");
    words.replaceWithText ("hello");
    const auto sound = home.root.getChildFile ("snare.vornsound");
    // Written by the same processor, but a single sound and not a kit, so it has to be refused by
    // its content.
    sound.replaceWithText (writeSoundXml (processor, 1));
    const auto newer = home.root.getChildFile ("newer.kit");
    newer.replaceWithText (kitText ("", "\"product\": \"Vorn\",", "\"version\": 2,"));

    struct Case
    {
        juce::File file;
        const char* message;
    };
    // An empty file, an oversized one, a missing one and a folder all count as unreadable. The
    // others are read and then refused for what they hold. The last case cancels the dialog, which
    // gives an empty message and no error.
    const Case cases[] = {
        { empty, "Can't read the file" },
        { big, "Can't read the file" },
        { home.root.getChildFile ("missing.kit"), "Can't read the file" },
        { home.root, "Can't read the file" },
        { words, "Not a kit file" },
        { sound, "Not a kit file" },
        { newer, "Made by a newer Vorn" },
        { juce::File(), "" },
    };
    const auto before = currentKitValues (processor);
    for (const auto& c : cases)
    {
        Replies replies;
        library->handleKitsCommand ({ "import" }, replies.completion());
        dialogs.close (c.file);
        ASSERT_EQ (1u, replies.received.size());
        EXPECT_EQ (juce::String (c.message), replies.lastMessage()) << c.file.getFullPathName();
    }
    EXPECT_EQ (before, currentKitValues (processor));
    expectCurrent ("Classic 8", "factory", false);
    // A refused file must not be copied into the kits folder before it has been checked.
    EXPECT_TRUE (home.filesInKitsFolder().isEmpty());
}

TEST_F (KitLibraryTest, ANewDialogReplacesTheOpenOneAndAnswersItsRequest)
{
    Replies first, second;
    library->handleKitsCommand ({ "export" }, first.completion());
    EXPECT_EQ (1, dialogs.live);
    library->handleKitsCommand ({ "import" }, second.completion());
    EXPECT_EQ (1, dialogs.live);
    // Opening the second dialog answers the first request as if it had been cancelled, so its
    // caller is not left waiting.
    ASSERT_EQ (1u, first.received.size());
    EXPECT_EQ (juce::String(), first.lastMessage());
    EXPECT_TRUE (second.received.empty());

    // The replaced dialog's late answer does nothing, and writes nothing.
    dialogs.launched[0] (home.root.getChildFile ("late.kit"));
    EXPECT_EQ (1u, first.received.size());
    EXPECT_FALSE (home.root.getChildFile ("late.kit").exists());

    dialogs.close();
    EXPECT_EQ (1u, second.received.size());
    // Calls the same callback again. The import was already answered by the close before, and one
    // request gets one reply.
    dialogs.close();
    EXPECT_EQ (1u, second.received.size());
}

TEST_F (KitLibraryTest, ADialogAnsweredAfterTheLibraryIsGoneDoesNothing)
{
    Replies replies;
    library->handleKitsCommand ({ "export" }, replies.completion());
    // Destroying the library destroys its open chooser, but the callback handed to launch() lives
    // on in the fake. It must notice that the library is gone before it touches it.
    library.reset();
    EXPECT_EQ (0, dialogs.live);
    dialogs.close (home.root.getChildFile ("after.kit"));
    // The pending request is dropped without a reply, unlike one whose dialog is replaced by
    // another.
    EXPECT_TRUE (replies.received.empty());
    EXPECT_FALSE (home.root.getChildFile ("after.kit").exists());
}

TEST (KitLibraryDialogs, TheDefaultLibraryMakesNativeDialogs)
{
    // Constructing and destroying with the real dialogs must neither open nor leave anything.
    KitTestHome home;
    VornProcessor processor;
    // Without a factory argument the library uses its own default for making dialogs.
    KitLibrary library (processor, processor.kitState);
    juce::var reply;
    // Captures reply by reference, which works because "state" answers before the call returns.
    library.handleKitsCommand ({ "state" }, [&] (juce::var r) { reply = r; });
    EXPECT_EQ (juce::String ("Classic 8"), reply["name"].toString());
    // The chooser is made but not launched, and the temporary pointer destroys it at the end of
    // the statement.
    EXPECT_NE (nullptr, makeNativeKitChooser ({ "Import kit", home.root, "*.kit", false }));
}
