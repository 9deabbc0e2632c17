// What the plug-in's editor costs while the pattern plays: a small host on a private X server
// loads the built plug-in, plays a pattern at real-time pace and measures the CPU time of
// itself and of every process below it, first with an empty window, then with the editor in
// it while the transport plays, then while it is stopped. Run by hand:
//   vorn_editor_bench [--seconds N] [--settle N] [--phase playing|stopped|all]
#include "bench/PacedAudio.h"
#include "bench/ProcessCpu.h"
#include "bench/StatePattern.h"
#include "bench/WindowPixels.h"
#include "editor/EditorZoom.h"
#include "tests/standalone/XServer.h"
#include "tests/vst3/Vst3Loader.h"

#include <dlfcn.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <functional>
#include <iostream>
#include <set>
#include <stdexcept>
#include <thread>

namespace
{
constexpr double sampleRate = 48000.0;
// At 48000 Hz a block of 512 frames lasts about 10.7 ms, which is the time processBlock has before
// the next block is due.
constexpr int blockSize = 512;
constexpr double hostBpm = 120.0;
constexpr int screenWidth = 1600, screenHeight = 1000;

// Quieter than any hit of the pattern, louder than a tail dying away.
constexpr float soundingPeak = 0.01f;

// A panel is drawn over at least this share of the view; the loading veil is a line of text.
constexpr double drawnPanelShare = 0.05;

constexpr double lookInterval = 0.25;  // seconds between two walks of /proc
constexpr double pageTimeout = 60.0;   // seconds the page may take to draw
constexpr double childrenTimeout = 10.0; // seconds the web view's processes may take to end

struct Options
{
    // Length of each measured phase; settle is the pause before a phase, so that start-up work or
    // dying tails stay out of the figures.
    double seconds = 20.0;
    double settle = 5.0;
    bool playing = true;
    bool stopped = true;
};

const char* const usage = "usage: vorn_editor_bench [--seconds N] [--settle N] [--phase playing|stopped|all]";

bool parseOptions (int argc, char** argv, Options& options)
{
    for (int i = 1; i < argc; ++i)
    {
        const std::string name = argv[i];
        // Each option takes a value, so a name standing last on the command line is refused.
        if (i + 1 >= argc)
            return false;
        const std::string value = argv[++i];
        if (name == "--seconds" || name == "--settle")
        {
            char* end = nullptr;
            const double number = std::strtod (value.c_str(), &end);
            // The whole text must be a number: "20s" fails because end stops at the 's'. The
            // negated comparison also turns away NaN, which no ordinary range test would catch,
            // and the upper limit turns away infinity.
            if (end == value.c_str() || *end != '\0' || ! (number >= 0.0) || number > 3600.0)
                return false;
            (name == "--seconds" ? options.seconds : options.settle) = number;
        }
        else if (name == "--phase" && (value == "playing" || value == "stopped" || value == "all"))
        {
            // Each flag is cleared by the other phase's name: "playing" gives true and false,
            // "stopped" gives false and true, and "all" leaves both true. The baseline is measured
            // in any case.
            options.playing = value != "stopped";
            options.stopped = value != "playing";
        }
        else
        {
            return false;
        }
    }
    // A settle time of 0 is accepted, but a phase needs some length, as its CPU time is later
    // divided by it.
    return options.seconds > 0.0;
}

void sleepSeconds (double seconds)
{
    std::this_thread::sleep_for (std::chrono::duration<double> (seconds));
}

// A home of its own, so that nothing the plug-in or the web view writes lands in the user's.
struct BenchHome
{
    std::string folder;

    BenchHome()
    {
        // mkdtemp writes the final name over the X's, so this has to be a writable array and not a
        // pointer to a literal. On failure folder stays empty, which main checks before going on.
        char name[] = "/tmp/vorn-editor-bench-XXXXXX";
        if (mkdtemp (name) == nullptr)
            return;
        folder = name;
        const std::pair<const char*, std::string> settings[] = {
            { "HOME", folder }, { "XDG_CONFIG_HOME", folder + "/.config" }, { "XDG_CACHE_HOME", folder + "/.cache" },
            { "XDG_DATA_HOME", folder + "/.local/share" }, { "KESTRUNE_KITS_FOLDER", folder + "/kits" },
            { "TMPDIR", folder }
        };
        // The variables are set in this process, so the plug-in loaded into it sees them and child
        // processes inherit them. This has to come before the X server and the plug-in start.
        for (const auto& [variable, value] : settings)
            setenv (variable, value.c_str(), 1);
    }

    ~BenchHome()
    {
        // The overload taking an error_code reports a failed removal there instead of throwing out
        // of the destructor.
        std::error_code ignored;
        if (! folder.empty())
            std::filesystem::remove_all (folder, ignored);
    }
};

//==============================================================================
struct PhaseResult
{
    // Stays false for a phase that was not asked for or not reached; the report then shows "-" in
    // its column.
    bool measured = false;
    PhaseUse use;
    float peak = 0.0f;
    int lateBlocks = 0;
};

// A row's name: the process's own, but the web view's helper runs from a temporary file whose
// name changes with every run.
std::string rowName (const ProcessUse& p)
{
    return p.commandLine.find (" --juce-gtkwebkitfork-child ") != std::string::npos ? "web view helper" : p.name;
}

bool isWebProcess (const ProcessTimes& p)
{
    // The kernel keeps 15 characters of a process name, so "WebKitWebProcess" appears in /proc
    // without its last letter. The call to rfind at position 0 is a test for a prefix.
    return p.name.rfind ("WebKitWebProces", 0) == 0;
}

std::string webKitVersion()
{
    for (const auto* name : { "libwebkit2gtk-4.1.so", "libwebkit2gtk-4.1.so.0", "libwebkit2gtk-4.0.so", "libwebkit2gtk-4.0.so.37" })
    {
        // RTLD_NOLOAD gives a handle only if the library is already in this process, so the
        // version comes from the one in use and nothing is loaded just to ask. The handle still
        // adds a reference, which dlclose gives back.
        if (auto* library = dlopen (name, RTLD_LAZY | RTLD_NOLOAD))
        {
            using Version = unsigned (*)();
            auto major = reinterpret_cast<Version> (dlsym (library, "webkit_get_major_version"));
            auto minor = reinterpret_cast<Version> (dlsym (library, "webkit_get_minor_version"));
            auto micro = reinterpret_cast<Version> (dlsym (library, "webkit_get_micro_version"));
            std::string version;
            if (major != nullptr && minor != nullptr && micro != nullptr)
                version = std::to_string (major()) + "." + std::to_string (minor()) + "." + std::to_string (micro());
            dlclose (library);
            if (! version.empty())
                return version;
        }
    }
    return "unknown";
}

// The phases, run on a thread of their own while the message thread serves the window.
class Bench
{
public:
    Bench (const Options& o, juce::AudioPluginInstance& p, PacedAudio& a, XServer& xServer, juce::DocumentWindow& w)
        : options (o), plugin (p), audio (a), x (xServer), window (w)
    {
    }

    // Whatever happens in the phases, the editor is closed and the dispatch loop is stopped,
    // because runHost sits in that loop until then. The loop keeps running while the web view's
    // processes end, so the message thread can still serve their shutdown. An exception must not
    // leave this function: on a std::thread it would end the program.
    void run()
    {
        try
        {
            runPhases();
        }
        catch (const std::exception& e)
        {
            error = e.what();
        }
        onMessageThread ([this] { closeEditor(); });
        awaitWebViewEnd();
        juce::MessageManager::getInstance()->stopDispatchLoop();
    }

    // On the message thread.
    void closeEditor()
    {
        // The window holds a plain pointer to its content, so it lets go before the editor is
        // deleted. A second call finds nothing left to do.
        window.clearContentComponent();
        editor.reset();
    }

    void printReport() const;

    // Written on the phases' thread and read by runHost after the join, so these results need no
    // lock. An empty error means that the phases ran through.
    std::string error;
    PhaseResult baseline, playing, stopped;
    std::string webKit = "unknown";
    juce::Rectangle<int> editorSize;
    double pageSeconds = 0.0; // negative when the screen could not be read

private:
    void runPhases()
    {
        // The baseline window holds an empty component of the editor's base size, so that its cost
        // stands for a host window without an editor.
        onMessageThreadOrFail ([this] {
            blank.setSize (editorBaseWidth, editorBaseHeight);
            window.setContentNonOwned (&blank, true);
            window.setTopLeftPosition (20, 20);
            window.setVisible (true);
        });
        sleepSeconds (options.settle);
        // The peak gathers from the start of the audio thread, so one hit during the settle time
        // is enough. A silent pattern would make the figures for a playing transport meaningless.
        if (audio.takePeak() < soundingPeak)
            throw std::runtime_error ("the pattern does not sound");
        baseline = measure (true);

        onMessageThreadOrFail ([this] {
            // The editor is created and attached on the message thread, as JUCE requires of
            // components. Setting it as content replaces the blank one, which Bench owns and the
            // window does not delete.
            editor.reset (plugin.createEditor());
            if (editor != nullptr)
            {
                window.setContentNonOwned (editor.get(), true);
                // Kept apart because the editor is gone by the time the report is printed.
                editorSize = editor->getLocalBounds();
            }
        });
        if (editor == nullptr)
            throw std::runtime_error ("the plug-in has no editor");
        awaitPage();
        // Asked once the page is up, when the web view's library has had its chance to be loaded.
        webKit = webKitVersion();
        sleepSeconds (options.settle);

        if (options.playing)
            playing = measure (true);
        if (options.stopped)
        {
            audio.setPlaying (false);
            // Lets the tails of the last hits die away after the transport stops. For the same
            // reason this phase is measured without the check that the pattern sounds.
            sleepSeconds (options.settle);
            stopped = measure (false);
        }
    }

    // Measures one phase of options.seconds. CpuPhase takes its first reading when constructed and
    // its last in finish, and the looks between them catch processes that come and go.
    PhaseResult measure (bool transportPlays)
    {
        PhaseResult result;
        // Both counters gather continuously; taking them here throws away what happened before the
        // phase.
        audio.takePeak();
        audio.takeLateBlocks();
        // The audio thread and this one, which walks /proc, are the host's and the bench's own.
        CpuPhase phase ({ audio.threadId(), gettid() });
        const auto end = std::chrono::steady_clock::now() + std::chrono::duration<double> (options.seconds);
        // Looks go on while more than one interval remains, and the rest is slept up to the exact
        // end, so a walk of /proc does not begin just before the final one. A process that ends
        // between two looks keeps the time seen at the last, so up to about a quarter of a second
        // of its work can go uncounted.
        while (std::chrono::steady_clock::now() + std::chrono::duration<double> (lookInterval) < end)
        {
            sleepSeconds (lookInterval);
            phase.look();
        }
        std::this_thread::sleep_until (end);
        result.use = phase.finish();
        result.peak = audio.takePeak();
        result.lateBlocks = audio.takeLateBlocks();
        result.measured = true;
        if (transportPlays && result.peak < soundingPeak)
            throw std::runtime_error ("the pattern stopped sounding while the transport played");
        return result;
    }

    // The page is there once its web process runs and the view shows more than a blank or
    // the loading veil; the settle time then lets the first burst of work pass.
    void awaitPage()
    {
        const auto opened = std::chrono::steady_clock::now();
        juce::Rectangle<int> area;
        onMessageThreadOrFail ([this, &area] { area = editor->getScreenBounds(); });
        // Reading is limited to pixels that exist on the private screen, even if the view reaches
        // past its edge.
        area = area.getIntersection ({ 0, 0, screenWidth, screenHeight });
        while (true)
        {
            const auto waited = std::chrono::duration<double> (std::chrono::steady_clock::now() - opened).count();
            if (waited > pageTimeout)
                throw std::runtime_error ("the editor's page was not drawn within " + std::to_string ((int) pageTimeout) + " s");
            const auto tree = descendantsOf (getpid());
            // A web process that has ended but is not yet reaped is still listed in /proc, hence
            // the test for being alive.
            const bool webProcess = std::any_of (tree.begin(), tree.end(), [] (const auto& p) { return isWebProcess (p) && isAlive (p); });
            if (webProcess)
            {
                const auto share = drawnShare (x.display(), area.getX(), area.getY(), area.getWidth(), area.getHeight());
                // A negative share means that the screen could not be read. Waiting longer would
                // not help, so the running web process has to do as evidence, and pageSeconds
                // becomes -1 for the report to say so.
                if (share < 0.0 || share >= drawnPanelShare)
                {
                    pageSeconds = share < 0.0 ? -1.0 : waited;
                    return;
                }
            }
            sleepSeconds (0.1);
        }
    }

    void awaitWebViewEnd()
    {
        // Gives the web view's processes time to end by themselves. Running out of time is no
        // error here: endLeftovers later kills and names what remains.
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::duration<double> (childrenTimeout);
        while (std::chrono::steady_clock::now() < deadline)
        {
            const auto tree = descendantsOf (getpid());
            // The X server is a child of this process too and must outlive the window, so it is
            // not waited for.
            if (std::none_of (tree.begin(), tree.end(), [] (const auto& p) { return isAlive (p) && p.name != "Xvfb"; }))
                return;
            sleepSeconds (0.1);
        }
    }

    // Waits for the work; false when the message thread takes no more.
    static bool onMessageThread (std::function<void()> work)
    {
        // The lambda refers to this frame's work and done, which is sound because the frame waits
        // for the signal. Calling this from the message thread itself would block for ever, as the
        // posted work could then never run.
        juce::WaitableEvent done;
        if (! juce::MessageManager::callAsync ([&] { work(); done.signal(); }))
            return false;
        done.wait();
        return true;
    }

    static void onMessageThreadOrFail (std::function<void()> work)
    {
        if (! onMessageThread (std::move (work)))
            throw std::runtime_error ("the message thread is gone");
    }

    const Options& options;
    juce::AudioPluginInstance& plugin;
    PacedAudio& audio;
    XServer& x;
    juce::DocumentWindow& window;
    juce::Component blank;
    // Created and deleted on the message thread. It has to be gone before runHost resets the
    // plug-in it belongs to.
    std::unique_ptr<juce::AudioProcessorEditor> editor;
};

//==============================================================================
// Percent of one core.
double percent (double seconds, const PhaseResult& r)
{
    // For example, 5 CPU seconds over a phase of 20 give 25. Several busy threads or processes can
    // take it above 100. A phase that was not measured has no wall time and gives 0.
    return r.use.wallSeconds > 0.0 ? 100.0 * seconds / r.use.wallSeconds : 0.0;
}

double descendantsSeconds (const PhaseResult& r)
{
    double total = 0.0;
    // Sums the X server as well as the web view's processes, since both are below this one.
    for (const auto& p : r.use.descendants)
        total += p.seconds;
    return total;
}

void printRow (const std::string& label, const std::function<std::string (const PhaseResult&, bool)>& cell,
               const Bench& bench)
{
    std::printf ("%-34s", label.c_str());
    // The columns follow the order of the heading in printReport. The cell function is told
    // whether it is filling the baseline column, where a net figure would have no meaning, and it
    // is not called for a phase that was not measured.
    for (const auto* r : { &bench.baseline, &bench.playing, &bench.stopped })
        std::printf ("%10s", r->measured ? cell (*r, r == &bench.baseline).c_str() : "-");
    std::printf ("\n");
}

std::string number (double value, int decimals = 1)
{
    char text[32];
    std::snprintf (text, sizeof text, "%.*f", decimals, value);
    return text;
}

void Bench::printReport() const
{
    std::printf ("editor %dx%d in a window shown at %dx%d for the baseline; ", editorSize.getWidth(), editorSize.getHeight(),
                 editorBaseWidth, editorBaseHeight);
    if (pageSeconds < 0.0)
        std::printf ("the screen could not be read, so the page was given its web process and the settle time\n");
    else
        std::printf ("page drawn %.1f s after the editor opened, then %.1f s to settle\n", pageSeconds, options.settle);
    const auto heading = "% of one core over " + number (options.seconds) + " s";
    std::printf ("\n%-34s%10s%10s%10s\n", heading.c_str(), "baseline", "playing", "stopped");

    // The editor's share of this process leaves aside the audio thread, whose processBlock does
    // not depend on the editor but differs between a playing and a stopped transport, and the
    // thread that measures, whose walks of /proc take longer once the web view's processes run.
    const auto editorShare = [] (const PhaseResult& r) { return percent (r.use.ownSeconds - r.use.apartSeconds, r); };
    // Subtracts percentages, not seconds, as the phases' wall times differ slightly. With 20 s
    // phases, a baseline of 3.0 s own and 2.0 s apart is 5%; 5.0 s own and 2.4 s apart while
    // playing is 13%; the net figure is 8.
    const auto ownNet = [&] (const PhaseResult& r) { return editorShare (r) - editorShare (baseline); };
    const auto childrenNet = [this] (const PhaseResult& r) {
        // The X server already costs something with the blank window; what it does beyond that to
        // show the editor stays in the net figure.
        return percent (descendantsSeconds (r), r) - percent (descendantsSeconds (baseline), baseline);
    };
    printRow ("this process (host + plug-in)", [] (const PhaseResult& r, bool) { return number (percent (r.use.ownSeconds, r)); }, *this);
    printRow ("  audio and measuring threads", [] (const PhaseResult& r, bool) { return number (percent (r.use.apartSeconds, r)); }, *this);
    printRow ("  the rest", [&] (const PhaseResult& r, bool) { return number (editorShare (r)); }, *this);
    printRow ("  the rest net of baseline", [&] (const PhaseResult& r, bool base) { return base ? std::string ("-") : number (ownNet (r)); }, *this);

    // Names are gathered over all phases so that a process missing from one still has its row; the
    // set merges equal names and sorts them.
    std::set<std::string> names;
    for (const auto* r : { &baseline, &playing, &stopped })
        for (const auto& p : r->use.descendants)
            names.insert (rowName (p));
    for (const auto& name : names)
    {
        printRow (name, [&name] (const PhaseResult& r, bool) {
            double seconds = 0.0;
            int count = 0;
            for (const auto& p : r.use.descendants)
                if (rowName (p) == name)
                {
                    seconds += p.seconds;
                    ++count;
                }
            // Processes that share a name are added up and counted, so two of them may read "4.2
            // x2". A dash says that none was there, while 0.0 says that one was there and hardly
            // worked.
            return count == 0 ? std::string ("-") : number (percent (seconds, r)) + (count > 1 ? " x" + std::to_string (count) : "");
        }, *this);
    }
    printRow ("descendants total", [] (const PhaseResult& r, bool) { return number (percent (descendantsSeconds (r), r)); }, *this);
    printRow ("  net of baseline", [&] (const PhaseResult& r, bool base) { return base ? std::string ("-") : number (childrenNet (r)); }, *this);
    printRow ("editor total = own net + desc. net", [&] (const PhaseResult& r, bool base) {
        // Leaves out the audio thread, so work the editor may cause inside processBlock does not
        // show here but in the row for the audio and measuring threads.
        return base ? std::string ("-") : number (ownNet (r) + childrenNet (r));
    }, *this);
    printRow ("late blocks", [] (const PhaseResult& r, bool) { return std::to_string (r.lateBlocks); }, *this);
    printRow ("output peak", [] (const PhaseResult& r, bool) { return number (r.peak, 3); }, *this);

    // Such a process worked for part of the phase only, so its percentage understates what it
    // costs while it runs.
    for (const auto* r : { &baseline, &playing, &stopped })
        for (const auto& p : r->use.descendants)
            if (p.bornInside || p.endedInside)
                std::printf ("note: %s %d %s inside a phase\n", rowName (p).c_str(), (int) p.pid,
                             p.bornInside && p.endedInside ? "was born and ended" : p.bornInside ? "was born" : "ended");
}
} // namespace

//==============================================================================
namespace
{
// Returns the exit status 1, so that callers can report and return in one statement; main keeps 2
// for a wrong command line.
int fail (const std::string& message)
{
    std::cerr << "vorn_editor_bench: " << message << std::endl;
    return 1;
}

int runHost (const Options& options, XServer& x)
{
    juce::ScopedJuceInitialiser_GUI gui;
    if (! vornBundle().isDirectory())
        return fail ("the plug-in bundle is not at " + vornBundle().getFullPathName().toStdString() + "; build Vorn_VST3");

    juce::String loadError;
    auto plugin = loadVorn (sampleRate, blockSize, loadError);
    if (plugin == nullptr)
        return fail (loadError.toStdString());
    // The plug-in is prepared and given its pattern before the audio thread starts, so neither
    // step runs beside processBlock.
    plugin->prepareToPlay (sampleRate, blockSize);
    try
    {
        givePattern (*plugin);
    }
    catch (const std::exception& e)
    {
        return fail (e.what());
    }

    PacedAudio audio (*plugin, sampleRate, blockSize, hostBpm);
    // Set before the start, so that the first block already finds the transport.
    plugin->setPlayHead (&audio);
    const auto scheduling = audio.start();

    int status = 0;
    {
        juce::DocumentWindow window ("Vorn", juce::Colours::black, 0);
        Bench bench (options, *plugin, audio, x, window);
        // The phases need their own thread because they sleep and wait for the message thread,
        // which spends that time in the dispatch loop. Bench::run stops the loop as its last act,
        // and the join then makes its results readable here.
        std::thread phases ([&bench] { bench.run(); });
        juce::MessageManager::getInstance()->runDispatchLoop();
        phases.join();
        // Covers the case where run could no longer post the closing. It also detaches the blank
        // component from the window, which is destroyed after bench.
        bench.closeEditor();

        std::printf ("vorn_editor_bench: %u cores, WebKitGTK %s, audio thread %s, %.0f Hz, %d-frame blocks, %.0f BPM\n",
                     std::thread::hardware_concurrency(), bench.webKit.c_str(), scheduling.c_str(), sampleRate, blockSize, hostBpm);
        // A later phase may have failed, but what was measured up to then is still printed before
        // the error.
        if (bench.baseline.measured)
            bench.printReport();
        if (! bench.error.empty())
            status = fail (bench.error);
    }

    // The audio thread has to be joined first, since it calls processBlock and answers as play
    // head. The plug-in is deleted while the JUCE initialiser still stands.
    audio.stop();
    plugin->setPlayHead (nullptr);
    plugin->releaseResources();
    plugin.reset();
    return status;
}

// Ends and reaps whatever is still below this process; says what it had to kill.
bool endLeftovers()
{
    bool clean = true;
    // Up to 50 rounds of 0.1 s, about five seconds. Killed processes are reaped in a later round,
    // and their orphans may appear as new children, so the tree is read afresh each time. The
    // result is true only if the first round found nothing alive.
    for (int round = 0; round < 50; ++round)
    {
        std::vector<ProcessTimes> alive;
        for (const auto& p : descendantsOf (getpid()))
            if (isAlive (p))
                alive.push_back (p);
        // Collects children that have ended without waiting for any that still run.
        while (waitpid (-1, nullptr, WNOHANG) > 0)
        {
        }
        if (alive.empty())
            return clean;
        for (const auto& p : alive)
        {
            if (round == 0)
                std::cerr << "vorn_editor_bench: left running, killed: " << p.name << " " << p.pid << std::endl;
            kill (p.pid, SIGKILL);
        }
        clean = false;
        sleepSeconds (0.1);
    }
    return false;
}
} // namespace

int main (int argc, char** argv)
{
    Options options;
    if (! parseOptions (argc, argv, options))
    {
        std::cerr << usage << std::endl;
        return 2;
    }

    // Orphans of the web view's processes come to this process, which can then count and end them.
    prctl (PR_SET_CHILD_SUBREAPER, 1);
    int status = 0;
    {
        // The home outlives the X server and endLeftovers, so its folder is removed after the
        // processes that might write there have been dealt with.
        BenchHome home;
        if (home.folder.empty())
            return fail ("could not make a temporary home folder");
        {
            XServer x (screenWidth, screenHeight);
            if (! x.running())
                status = fail ("could not start a private X server (is Xvfb installed?)");
            else
            {
                // Has to be set before runHost initialises JUCE, which connects to the display
                // named here.
                setenv ("DISPLAY", x.displayName().c_str(), 1);
                status = runHost (options, x);
            }
        }
        // An earlier failure keeps its own status and message; leftovers turn a successful run
        // into a failed one.
        if (! endLeftovers() && status == 0)
            status = fail ("processes were left running after the editor and the plug-in had gone");
    }
    return status;
}
