// Starts the built standalone program on a private X server with a fresh home folder, and
// judges it by its windows, its exit and the settings files it leaves behind.
#include <juce_data_structures/juce_data_structures.h>

#include <gtest/gtest.h>

#include "tests/standalone/JackServer.h"
#include "tests/standalone/XServer.h"

// Xlib's macros (None, Bool) would collide with GoogleTest's names: it comes last.
#include <X11/Xlib.h>
#include <X11/Xatom.h>
#include <X11/Xutil.h>
#include <X11/extensions/XTest.h>

#include <fcntl.h>
#include <sys/prctl.h>
#include <sys/wait.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <functional>
#include <optional>
#include <vector>

namespace
{
constexpr int startTimeoutMs = 60000;
constexpr int exitTimeoutMs = 30000;

struct Size
{
    int width = 0, height = 0;
    bool operator== (const Size& other) const { return width == other.width && height == other.height; }
};

std::ostream& operator<< (std::ostream& out, const Size& s)
{
    return out << s.width << "x" << s.height;
}

struct Position
{
    int x = 0, y = 0;
    bool operator== (const Position& other) const { return x == other.x && y == other.y; }
    bool operator!= (const Position& other) const { return ! operator== (other); }
};

std::ostream& operator<< (std::ostream& out, const Position& p)
{
    return out << p.x << "," << p.y;
}

bool waitFor (const std::function<bool()>& done, int timeoutMs)
{
    const auto end = juce::Time::getMillisecondCounter() + (juce::uint32) timeoutMs;
    while (! done())
    {
        if (juce::Time::getMillisecondCounter() > end)
            return false;
        juce::Thread::sleep (25);
    }
    return true;
}

//==============================================================================
// A home folder of its own for each test, removed afterwards.
struct Home
{
    juce::File folder = juce::File::getSpecialLocation (juce::File::tempDirectory)
                            .getChildFile ("vorn-standalone-home-" + juce::Uuid().toString());

    Home() { folder.createDirectory(); }
    ~Home() { folder.deleteRecursively(); }

    juce::File config() const { return folder.getChildFile (".config"); }
    juce::File appSettings() const { return config().getChildFile ("Vorn/Vorn.settings"); }
    juce::File uiSettings() const { return config().getChildFile ("Kestrune/Vorn/UI.settings"); }
    juce::File log() const { return folder.getChildFile ("program.log"); }
};

std::unique_ptr<juce::PropertiesFile> openSettings (const juce::File& file)
{
    juce::PropertiesFile::Options options;
    options.millisecondsBeforeSaving = -1;
    return std::make_unique<juce::PropertiesFile> (file, options);
}

juce::var storedUi (const Home& home)
{
    return juce::JSON::parse (openSettings (home.uiSettings())->getValue ("ui"));
}

void storeUi (const Home& home, const juce::String& json)
{
    home.uiSettings().getParentDirectory().createDirectory();
    auto file = openSettings (home.uiSettings());
    file->setValue ("ui", json);
    ASSERT_TRUE (file->save());
}

// The plug-in state in "filterState": base64 of JUCE's binary XML.
std::unique_ptr<juce::XmlElement> storedState (const Home& home)
{
    juce::MemoryBlock data;
    if (! data.fromBase64Encoding (openSettings (home.appSettings())->getValue ("filterState")) || data.getSize() < 8)
        return nullptr;
    const auto* bytes = static_cast<const char*> (data.getData());
    const auto length = (size_t) juce::ByteOrder::littleEndianInt (bytes + 4);
    if (juce::ByteOrder::littleEndianInt (bytes) != 0x21324356 || length + 8 > data.getSize())
        return nullptr;
    return juce::parseXML (juce::String::fromUTF8 (bytes + 8, (int) length));
}

void storeState (const Home& home, const juce::XmlElement& state)
{
    const auto text = state.toString (juce::XmlElement::TextFormat().singleLine().withoutHeader());
    juce::MemoryOutputStream out;
    out.writeInt (0x21324356);
    out.writeInt ((int) text.getNumBytesAsUTF8());
    out << text;
    out.writeByte (0);
    auto file = openSettings (home.appSettings());
    file->setValue ("filterState", out.getMemoryBlock().toBase64Encoding());
    ASSERT_TRUE (file->save());
}

//==============================================================================
// The program in a process group of its own, so that the web view's helper goes with it.
class Program
{
public:
    // The JACK server the program would find is one of the test's, or none at all; and ALSA
    // finds no sound card, as on a machine that has none.
    Program (const Home& home, const XServer& x, const std::string& jackServer = "vorn-test-no-server")
    {
        // Everything is prepared before the fork: the child only sets it and starts the program.
        const auto h = home.folder.getFullPathName().toStdString();
        const std::vector<std::pair<std::string, std::string>> environment = { { "HOME", h },
                                                                               { "XDG_CONFIG_HOME", h + "/.config" },
                                                                               { "XDG_CACHE_HOME", h + "/.cache" },
                                                                               { "XDG_DATA_HOME", h + "/.local/share" },
                                                                               { "KESTRUNE_KITS_FOLDER", h + "/kits" },
                                                                               { "DISPLAY", x.displayName() },
                                                                               { "JACK_DEFAULT_SERVER", jackServer },
                                                                               { "ALSA_CONFIG_PATH", "/dev/null" } };
        const auto log = home.log().getFullPathName().toStdString();

        pid = fork();
        if (pid == 0)
        {
            setpgid (0, 0);
            for (const auto& [name, value] : environment)
                setenv (name.c_str(), value.c_str(), 1);
            const auto fd = open (log.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0644);
            if (fd >= 0)
            {
                dup2 (fd, 1);
                dup2 (fd, 2);
            }
            execl (VORN_STANDALONE_PROGRAM, VORN_STANDALONE_PROGRAM, static_cast<char*> (nullptr));
            _exit (127);
        }
        if (pid > 0)
            setpgid (pid, pid);
    }

    ~Program()
    {
        if (pid <= 0)
            return;
        kill (-pid, SIGKILL);
        if (! status)
            waitpid (pid, nullptr, 0);
    }

    // The exit code (128 + signal when killed), or nothing when it is still running.
    std::optional<int> waitForExit (int timeoutMs)
    {
        waitFor ([this]
        {
            int s = 0;
            if (! status && waitpid (pid, &s, WNOHANG) == pid)
                status = WIFEXITED (s) ? WEXITSTATUS (s) : 128 + WTERMSIG (s);
            return status.has_value();
        }, timeoutMs);
        return status;
    }

    // True once nothing the program started is left running.
    bool allGone (int timeoutMs) const
    {
        return waitFor ([this] { return kill (-pid, 0) != 0 && errno == ESRCH; }, timeoutMs);
    }

    void signal (int number) const { kill (pid, number); }

    // As a terminal does: to every process of the program's group, its helpers too.
    void signalGroup (int number) const { kill (-pid, number); }

    Program (const Program&) = delete;
    Program& operator= (const Program&) = delete;

private:
    pid_t pid = -1;
    std::optional<int> status;
};

//==============================================================================
// The title of a window, compared as bytes: JUCE stores it as UTF-8 text, which XFetchName
// refuses.
std::optional<std::string> titleOf (Display* d, Window w)
{
    XTextProperty name {};
    if (XGetWMName (d, w, &name) == 0 || name.value == nullptr)
        return std::nullopt;
    std::string title (reinterpret_cast<const char*> (name.value), name.nitems);
    XFree (name.value);
    return title;
}

// The main window is titled "Vorn", followed by a notice while no audio output is open.
bool isMainWindowTitle (const std::string& title)
{
    return title == "Vorn" || title.rfind ("Vorn - ", 0) == 0;
}

// The program's mapped main windows: children of the root, or of a window manager's frames
// around them.
void findMainWindows (Display* d, Window parentWindow, int depth, std::vector<Window>& found)
{
    Window root = 0, parent = 0, *children = nullptr;
    unsigned int count = 0;
    if (XQueryTree (d, parentWindow, &root, &parent, &children, &count) == 0)
        return;
    for (unsigned int i = 0; i < count; ++i)
    {
        XWindowAttributes attributes {};
        if (XGetWindowAttributes (d, children[i], &attributes) == 0 || attributes.map_state != IsViewable)
            continue;
        if (const auto title = titleOf (d, children[i]))
        {
            if (isMainWindowTitle (*title))
                found.push_back (children[i]);
        }
        else if (depth > 0)
        {
            findMainWindows (d, children[i], depth - 1, found);
        }
    }
    if (children != nullptr)
        XFree (children);
}

std::vector<Window> mainWindows (Display* d)
{
    std::vector<Window> found;
    findMainWindows (d, DefaultRootWindow (d), 2, found);
    return found;
}

Size sizeOf (Display* d, Window w)
{
    XWindowAttributes attributes {};
    XGetWindowAttributes (d, w, &attributes);
    return { attributes.width, attributes.height };
}

// What a window manager sends when the user clicks the close button.
void requestClose (Display* d, Window w)
{
    XEvent event {};
    event.xclient.type = ClientMessage;
    event.xclient.window = w;
    event.xclient.message_type = XInternAtom (d, "WM_PROTOCOLS", False);
    event.xclient.format = 32;
    event.xclient.data.l[0] = (long) XInternAtom (d, "WM_DELETE_WINDOW", False);
    event.xclient.data.l[1] = CurrentTime;
    XSendEvent (d, w, False, NoEventMask, &event);
    XFlush (d);
}

// The window actions the program offers the window manager, by name.
std::vector<std::string> allowedActions (Display* d, Window w)
{
    std::vector<std::string> names;
    Atom type = 0;
    int format = 0;
    unsigned long count = 0, after = 0;
    unsigned char* data = nullptr;
    if (XGetWindowProperty (d, w, XInternAtom (d, "_NET_WM_ALLOWED_ACTIONS", False), 0, 64, False, XA_ATOM,
                            &type, &format, &count, &after, &data) == Success && data != nullptr)
    {
        const auto* atoms = reinterpret_cast<const Atom*> (data);
        for (unsigned long i = 0; i < count; ++i)
            if (auto* name = XGetAtomName (d, atoms[i]))
            {
                names.emplace_back (name);
                XFree (name);
            }
        XFree (data);
    }
    return names;
}

// Whether the window asks the window manager for a title bar of its own (Motif decorations).
bool wantsNativeTitleBar (Display* d, Window w)
{
    const auto motif = XInternAtom (d, "_MOTIF_WM_HINTS", False);
    Atom type = 0;
    int format = 0;
    unsigned long count = 0, after = 0;
    unsigned char* data = nullptr;
    bool titled = false;
    if (XGetWindowProperty (d, w, motif, 0, 5, False, motif, &type, &format, &count, &after, &data) == Success
        && data != nullptr)
    {
        constexpr unsigned long decorTitle = 8;
        titled = count >= 3 && (reinterpret_cast<const unsigned long*> (data)[2] & decorTitle) != 0;
        XFree (data);
    }
    return titled;
}

// Whether the window tells the window manager that its size cannot change.
bool sizeIsPinned (Display* d, Window w)
{
    XSizeHints hints {};
    long supplied = 0;
    if (XGetWMNormalHints (d, w, &hints, &supplied) == 0)
        return false;
    return (hints.flags & PMinSize) != 0 && (hints.flags & PMaxSize) != 0
           && hints.min_width == hints.max_width && hints.min_height == hints.max_height;
}

// Resizes as a user would with the frame, and waits until the program has drawn at that size.
void resize (Display* d, Window w, int width, int height)
{
    XResizeWindow (d, w, (unsigned int) width, (unsigned int) height);
    XSync (d, False);
    waitFor ([&] { return sizeOf (d, w) == Size { width, height }; }, 5000);
    juce::Thread::sleep (500);
}

// Where the window's client area is on the screen.
Position positionOf (Display* d, Window w)
{
    int x = 0, y = 0;
    Window child = 0;
    XTranslateCoordinates (d, w, DefaultRootWindow (d), 0, 0, &x, &y, &child);
    return { x, y };
}

// A click of the first mouse button as a user makes it, at a point of the window given in
// fractions of its size.
void clickAt (Display* d, Window w, double across, double down)
{
    const auto origin = positionOf (d, w);
    const auto size = sizeOf (d, w);
    XTestFakeMotionEvent (d, -1, origin.x + (int) (across * size.width), origin.y + (int) (down * size.height), CurrentTime);
    XSync (d, False);
    juce::Thread::sleep (200);
    XTestFakeButtonEvent (d, 1, True, CurrentTime);
    XTestFakeButtonEvent (d, 1, False, CurrentTime);
    XSync (d, False);
}

// The window the window manager says is active.
Window activeWindow (Display* d)
{
    Atom type = 0;
    int format = 0;
    unsigned long count = 0, after = 0;
    unsigned char* data = nullptr;
    Window active = 0;
    if (XGetWindowProperty (d, DefaultRootWindow (d), XInternAtom (d, "_NET_ACTIVE_WINDOW", False), 0, 1, False,
                            XA_WINDOW, &type, &format, &count, &after, &data) == Success && data != nullptr)
    {
        if (count == 1)
            active = *reinterpret_cast<const Window*> (data);
        XFree (data);
    }
    return active;
}

//==============================================================================
// openbox on the test's display, the kind of window manager that puts a frame around the
// window; ready once it has announced itself on the root window.
class WindowManager
{
public:
    WindowManager (const Home& home, const XServer& x)
    {
        const auto h = home.folder.getFullPathName().toStdString();
        pid = fork();
        if (pid == 0)
        {
            prctl (PR_SET_PDEATHSIG, SIGTERM);
            setenv ("HOME", h.c_str(), 1);
            setenv ("DISPLAY", x.displayName().c_str(), 1);
            const auto quiet = open ("/dev/null", O_WRONLY);
            dup2 (quiet, 1);
            dup2 (quiet, 2);
            execlp ("openbox", "openbox", "--sm-disable", static_cast<char*> (nullptr));
            _exit (127);
        }
        const auto check = XInternAtom (x.display(), "_NET_SUPPORTING_WM_CHECK", False);
        ready = pid > 0 && waitFor ([&]
        {
            Atom type = 0;
            int format = 0;
            unsigned long count = 0, after = 0;
            unsigned char* data = nullptr;
            const auto found = XGetWindowProperty (x.display(), DefaultRootWindow (x.display()), check, 0, 1, False,
                                                   XA_WINDOW, &type, &format, &count, &after, &data) == Success
                               && count == 1;
            if (data != nullptr)
                XFree (data);
            return found;
        }, 20000);
    }

    ~WindowManager()
    {
        if (pid <= 0)
            return;
        kill (pid, SIGTERM);
        waitpid (pid, nullptr, 0);
    }

    bool running() const { return ready; }

    WindowManager (const WindowManager&) = delete;
    WindowManager& operator= (const WindowManager&) = delete;

private:
    pid_t pid = -1;
    bool ready = false;
};

juce::String logOf (const Home& home)
{
    return home.log().loadFileAsString().getLastCharacters (4000);
}

struct StandaloneApp : ::testing::Test
{
    XServer x;
    Home home;
    std::string jackServer = "vorn-test-no-server";

    // Starts the program and waits for its main window.
    std::unique_ptr<Program> start (std::optional<Window>& window)
    {
        auto program = std::make_unique<Program> (home, x, jackServer);
        // JUCE maps the window for a moment while it builds it, then replaces it: the main
        // window is the one that is still there a second later.
        std::optional<Window> candidate;
        waitFor ([&]
        {
            const auto windows = mainWindows (x.display());
            if (windows.size() == 1 && candidate == windows.front())
                window = candidate;
            candidate.reset();
            if (windows.size() == 1)
                candidate = windows.front();
            if (! window && candidate)
                juce::Thread::sleep (1000);
            return window.has_value() || program->waitForExit (0).has_value();
        }, startTimeoutMs);
        EXPECT_TRUE (window.has_value()) << logOf (home);
        return program;
    }

    // Starts the program, closes it through its window as a user would, and returns the
    // window's size as it was shown.
    Size runAndClose (std::function<void (Window)> whileOpen = nullptr)
    {
        std::optional<Window> window;
        auto program = start (window);
        if (! window)
            return {};
        if (whileOpen)
            whileOpen (*window);
        const auto size = sizeOf (x.display(), *window);
        requestClose (x.display(), *window);
        EXPECT_EQ (std::optional<int> (0), program->waitForExit (exitTimeoutMs)) << logOf (home);
        EXPECT_TRUE (program->allGone (10000)) << "a helper process outlived the program";
        return size;
    }
};
} // namespace

TEST_F (StandaloneApp, ClosingStoresTheWindowAndTheStateAndTheNextStartRestoresThem)
{
    ASSERT_TRUE (x.running());

    const auto shown = runAndClose ([this] (Window w)
    {
        EXPECT_TRUE (wantsNativeTitleBar (x.display(), w));
        const auto actions = allowedActions (x.display(), w);
        for (const auto* action : { "_NET_WM_ACTION_MINIMIZE", "_NET_WM_ACTION_FULLSCREEN", "_NET_WM_ACTION_CLOSE" })
            EXPECT_NE (actions.end(), std::find (actions.begin(), actions.end(), action)) << action;
        EXPECT_FALSE (sizeIsPinned (x.display(), w));

        resize (x.display(), w, 1000, 640);
    });
    EXPECT_EQ ((Size { 1000, 640 }), shown);

    ASSERT_TRUE (home.appSettings().existsAsFile()) << logOf (home);
    auto settings = openSettings (home.appSettings());
    EXPECT_TRUE (settings->containsKey ("windowX"));
    EXPECT_TRUE (settings->containsKey ("windowY"));
    EXPECT_TRUE (settings->containsKey ("shouldMuteInput"));
    auto state = storedState (home);
    ASSERT_NE (nullptr, state) << "no plug-in state was kept";
    EXPECT_EQ (juce::String ("VornState"), state->getTagName());

    const auto ui = storedUi (home);
    EXPECT_EQ (1000, (int) ui.getProperty ("winW", 0));
    EXPECT_EQ (640, (int) ui.getProperty ("winH", 0));

    EXPECT_EQ ((Size { 1000, 640 }), runAndClose());
}

TEST_F (StandaloneApp, AStoredWindowSizeBeyondTheLimitsOpensWithinThemAndOnTheDisplay)
{
    ASSERT_TRUE (x.running());
    struct Case
    {
        const char* ui;
        Size size;
    };
    const Case cases[] = {
        // Without a kept state the stored window size decides. One side at a time: a web view
        // of 8192 x 8192 paints too slowly in software for a sanitizer build to keep time.
        { "{\"winW\":900,\"winH\":9000,\"startLast\":false}", { 900, 8192 } },
        { "{\"winW\":100000,\"winH\":700,\"startLast\":false}", { 8192, 700 } },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.ui);
        storeUi (home, c.ui);
        const auto shown = runAndClose ([&] (Window w)
        {
            // On the display, with the top left corner kept where a side is larger than it, so
            // that the title bar a window manager would add stays within reach.
            const auto at = positionOf (x.display(), w);
            const int screen = DefaultScreen (x.display());
            const Size display { DisplayWidth (x.display(), screen), DisplayHeight (x.display(), screen) };
            EXPECT_GE (at.x, 0);
            EXPECT_GE (at.y, 0);
            EXPECT_LE (at.x + std::min (c.size.width, display.width), display.width);
            EXPECT_LE (at.y + std::min (c.size.height, display.height), display.height);
            if (c.size.width > display.width)
            {
                EXPECT_EQ (0, at.x);
            }
            if (c.size.height > display.height)
            {
                EXPECT_EQ (0, at.y);
            }
        });
        EXPECT_EQ (c.size, shown);
        const auto ui = storedUi (home);
        EXPECT_EQ (c.size.width, (int) ui.getProperty ("winW", 0));
        EXPECT_EQ (c.size.height, (int) ui.getProperty ("winH", 0));
    }
}

TEST_F (StandaloneApp, StartLastDecidesWhetherTheNextStartHasTheLastState)
{
    ASSERT_TRUE (x.running());

    // The default state of a first run, and the same state with one parameter moved, which
    // survives a start and a close only if the program restored it.
    runAndClose();
    const auto defaults = storedState (home);
    ASSERT_NE (nullptr, defaults);
    auto* param = defaults->getChildByName ("PARAM");
    ASSERT_NE (nullptr, param);
    const auto id = param->getStringAttribute ("id");
    const auto defaultValue = param->getDoubleAttribute ("value");
    juce::XmlElement marked (*defaults);
    const auto markedValue = defaultValue > 0.0 ? defaultValue * 0.5 : 1.0;
    marked.getChildByAttribute ("id", id)->setAttribute ("value", markedValue);

    auto valueInStoredState = [&]() -> std::optional<double>
    {
        const auto state = storedState (home);
        if (state == nullptr)
            return std::nullopt;
        if (auto* p = state->getChildByAttribute ("id", id))
            return p->getDoubleAttribute ("value");
        return std::nullopt;
    };

    struct Case
    {
        const char* ui;
        bool keeps;
    };
    const Case cases[] = {
        { "{}", true },
        { "{\"startLast\":true}", true },
        { "{\"startLast\":1}", true },
        { "{\"startLast\":false}", false },
    };
    for (const auto& c : cases)
    {
        storeUi (home, c.ui);
        storeState (home, marked);
        runAndClose();
        if (c.keeps)
        {
            ASSERT_TRUE (valueInStoredState().has_value()) << c.ui;
            EXPECT_NEAR (markedValue, *valueInStoredState(), 1.0e-4) << c.ui << " " << id;
        }
        else
        {
            EXPECT_FALSE (openSettings (home.appSettings())->containsKey ("filterState")) << c.ui;

            // The state was forgotten, so the next start begins from the defaults.
            storeUi (home, "{\"startLast\":true}");
            runAndClose();
            ASSERT_TRUE (valueInStoredState().has_value()) << c.ui;
            EXPECT_NEAR (defaultValue, *valueInStoredState(), 1.0e-4) << c.ui << " " << id;
        }
    }
}

TEST_F (StandaloneApp, ASecondStartShowsTheRunningCopyAndSaysSo)
{
    ASSERT_TRUE (x.running());
    runAndClose ([this] (Window)
    {
        Program second (home, x);
        EXPECT_EQ (std::optional<int> (0), second.waitForExit (exitTimeoutMs));
        EXPECT_EQ (1u, mainWindows (x.display()).size());
        EXPECT_TRUE (logOf (home).contains ("Vorn is already running")) << logOf (home);

        // Another user's copy, or one with settings of its own, is no second copy.
        Home elsewhere;
        Program other (elsewhere, x);
        EXPECT_TRUE (waitFor ([&] { return mainWindows (x.display()).size() == 2; }, startTimeoutMs))
            << logOf (elsewhere);
        other.signal (SIGTERM);
        EXPECT_EQ (std::optional<int> (0), other.waitForExit (exitTimeoutMs)) << logOf (elsewhere);
    });

    // A copy that was killed leaves no lock behind that would keep the next one out.
    std::optional<Window> window;
    auto killed = start (window);
    ASSERT_TRUE (window.has_value());
    killed->signal (SIGKILL);
    EXPECT_EQ (std::optional<int> (128 + SIGKILL), killed->waitForExit (exitTimeoutMs));
    killed.reset();
    runAndClose();
}

TEST_F (StandaloneApp, EveryOrderlyQuitSavesTheSessionLikeTheCloseButton)
{
    ASSERT_TRUE (x.running());

    struct Case
    {
        const char* what;
        std::vector<int> signals; // none: the close button
        bool toTheGroup;
        Size size;
    };
    const Case cases[] = {
        { "close button", {}, false, { 1000, 640 } },
        { "Ctrl-C", { SIGINT }, false, { 1010, 650 } },
        { "kill", { SIGTERM }, false, { 1020, 660 } },
        { "closed terminal or logout", { SIGHUP }, false, { 1030, 670 } },
        { "Ctrl-C again while quitting", { SIGINT, SIGINT, SIGINT }, false, { 1040, 680 } },
        { "kill after Ctrl-C", { SIGINT, SIGTERM }, false, { 1050, 690 } },
        { "Ctrl-C in its terminal, which the web view's helpers get too", { SIGINT }, true, { 1060, 700 } },
        { "its terminal closed", { SIGHUP }, true, { 1070, 710 } },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.what);
        std::optional<Window> window;
        auto program = start (window);
        ASSERT_TRUE (window.has_value());
        resize (x.display(), *window, c.size.width, c.size.height);

        if (c.signals.empty())
            requestClose (x.display(), *window);
        for (const auto number : c.signals)
        {
            if (c.toTheGroup)
                program->signalGroup (number);
            else
                program->signal (number);
            juce::Thread::sleep (30);
        }
        // A quit takes a few seconds at most, the web view's helper included.
        EXPECT_EQ (std::optional<int> (0), program->waitForExit (10000)) << logOf (home);
        EXPECT_TRUE (program->allGone (5000)) << "a helper process outlived the program";
        program.reset();

        // Both files were written whole, with the size of this run in each.
        const auto ui = storedUi (home);
        EXPECT_EQ (c.size.width, (int) ui.getProperty ("winW", 0));
        EXPECT_EQ (c.size.height, (int) ui.getProperty ("winH", 0));
        const auto state = storedState (home);
        ASSERT_NE (nullptr, state) << logOf (home);
        EXPECT_EQ (c.size.width, state->getIntAttribute ("uiW"));
        EXPECT_EQ (c.size.height, state->getIntAttribute ("uiH"));

        EXPECT_EQ (c.size, runAndClose());
    }
}

TEST_F (StandaloneApp, TheWindowReopensWhereItWasClosed)
{
    ASSERT_TRUE (x.running());

    for (const bool framed : { false, true })
    {
        SCOPED_TRACE (framed ? "under a window manager" : "without a window manager");
        // Each case begins as a first start does, in a home of its own.
        Home fresh;
        std::swap (home.folder, fresh.folder);
        std::optional<WindowManager> manager;
        if (framed)
        {
            manager.emplace (home, x);
            ASSERT_TRUE (manager->running());
        }

        // Moved as a user would, away from where a first start puts it, and still whole on
        // the display.
        Position closedAt;
        runAndClose ([&] (Window w)
        {
            resize (x.display(), w, 900, 560);
            const auto before = positionOf (x.display(), w);
            XMoveWindow (x.display(), w, before.x + 37, before.y + 23);
            XSync (x.display(), False);
            waitFor ([&] { return positionOf (x.display(), w) != before; }, 5000);
            juce::Thread::sleep (500);
            closedAt = positionOf (x.display(), w);
            EXPECT_NE (before, closedAt);
        });

        for (int start = 0; start < 3; ++start)
        {
            Position shownAt;
            runAndClose ([&] (Window w)
            {
                juce::Thread::sleep (500);
                shownAt = positionOf (x.display(), w);
            });
            EXPECT_EQ (closedAt, shownAt) << "start " << start + 2;
        }
    }
}

TEST_F (StandaloneApp, ASecondStartBringsTheWindowToTheFront)
{
    ASSERT_TRUE (x.running());
    WindowManager manager (home, x);
    ASSERT_TRUE (manager.running());

    runAndClose ([&] (Window w)
    {
        // Another program's window over it, active.
        auto* d = x.display();
        const auto other = XCreateSimpleWindow (d, DefaultRootWindow (d), 0, 0, 1280, 800, 0, 0, 0);
        XMapWindow (d, other);
        XSync (d, False);
        ASSERT_TRUE (waitFor ([&] { return activeWindow (d) == other; }, 10000));

        Program second (home, x);
        EXPECT_EQ (std::optional<int> (0), second.waitForExit (exitTimeoutMs));
        EXPECT_TRUE (waitFor ([&] { return activeWindow (d) == w; }, 10000)) << logOf (home);
        XDestroyWindow (d, other);
        XSync (d, False);
    });
}

TEST_F (StandaloneApp, PlaysThroughJackAndWithoutAnyOutputSaysWhereToChooseOne)
{
    ASSERT_TRUE (x.running());

    // The session of a user who chose JACK, with the pads in view.
    auto seed = [this]
    {
        auto settings = openSettings (home.appSettings());
        settings->setValue ("audioSetup", juce::parseXML ("<DEVICESETUP deviceType=\"JACK\" audioOutputDeviceName=\"system\"/>").get());
        ASSERT_TRUE (settings->save());
        storeUi (home, "{\"iface\":\"kamon\"}");
    };
    auto titleIs = [this] (Window w, const std::string& title)
    {
        return waitFor ([&] { return titleOf (x.display(), w) == title; }, 5000);
    };
    const std::string plainTitle ("Vorn");
    const std::string noticeTitle ("Vorn - no audio output: choose one in Settings, Audio/MIDI");

    // No JACK server and no sound card: the program runs all the same and says so.
    seed();
    runAndClose ([&] (Window w) { EXPECT_TRUE (titleIs (w, noticeTitle)) << titleOf (x.display(), w).value_or ("?"); });

    JackServer server;
    ASSERT_TRUE (server.running());
    jackServer = server.name();
    seed();
    runAndClose ([&] (Window w)
    {
        EXPECT_TRUE (titleIs (w, plainTitle)) << titleOf (x.display(), w).value_or ("?");

        // Its ports under its own name, on the system's playback ports as JACK programs are.
        JackListener listener (server, "Vorn:out_1");
        ASSERT_TRUE (listener.connected());
        EXPECT_EQ (std::vector<std::string> ({ "Vorn:out_1", "Vorn:out_2" }), listener.ports ("^Vorn:"));
        for (const auto* port : { "Vorn:out_1", "Vorn:out_2" })
        {
            const auto connections = listener.connections (port);
            const auto playback = std::string ("system:playback_") + port[std::strlen (port) - 1];
            EXPECT_NE (connections.end(), std::find (connections.begin(), connections.end(), playback)) << port;
        }

        // A pad, struck as a user would, reaches the ports.
        juce::Thread::sleep (1000);
        EXPECT_EQ (0.0f, listener.peak());
        clickAt (x.display(), w, 0.3, 0.35);
        EXPECT_TRUE (waitFor ([&] { return listener.peak() > 0.01f; }, 5000)) << listener.peak();
    });
    const auto stored = openSettings (home.appSettings())->getXmlValue ("audioSetup");
    ASSERT_NE (nullptr, stored);
    EXPECT_EQ (juce::String ("JACK"), stored->getStringAttribute ("deviceType"));
}

int main (int argc, char** argv)
{
    testing::InitGoogleTest (&argc, argv);
    juce::ScopedJuceInitialiser_GUI juce;
    return RUN_ALL_TESTS();
}
