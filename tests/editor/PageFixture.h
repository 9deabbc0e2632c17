#pragma once

// The page's side of the editor without a web view: a real processor with its real kit and
// file objects behind a host that records what the handlers asked of the editor.
#include "editor/EditorZoom.h"
#include "editor/InterfaceSettings.h"
#include "editor/NativeFunctions.h"
#include "library/FileExchange.h"
#include "library/KitLibrary.h"
#include "processor/SettingsFile.h"
#include "processor/VornProcessor.h"
#include "tests/TestDeliverable.h"
#include "tests/library/KitTestHome.h"

#include <gtest/gtest.h>

#include <memory>
#include <vector>

namespace juce
{
// Readable failure messages for key lists.
inline void PrintTo (const StringArray& strings, std::ostream* os)
{
    *os << "[" << strings.joinIntoString (", ") << "]";
}
} // namespace juce

class RecordingPageHost : public PageHost
{
public:
    explicit RecordingPageHost (VornProcessor& p) : processor (p), fileExchange (p), kitLibrary (p, p.kitState) {}

    VornProcessor& getVornProcessor() override { return processor; }
    KitLibrary& getKitLibrary() override { return kitLibrary; }
    FileExchange& getFileExchange() override { return fileExchange; }
    juce::var getInterfaceSettings() override { return uiObject; }
    int getPageWidth() override { return width; }
    void interfaceSettingsChanged() override { uiObject = loadViewState(); ++settingsReloads; }
    void setZoomLater (float zoom) override { zooms.push_back (zoom); }
    void reloadPageLater() override { ++reloads; }
    juce::Component& getEditorTopLevel() override { return topLevel; }
    bool dragFileOut (const juce::File& file) override
    {
        drags.push_back (file);
        return dropped;
    }
    void openInBrowser (const juce::URL& url) override { opened.add (url.toString (true)); }

    VornProcessor& processor;
    FileExchange fileExchange;
    KitLibrary kitLibrary;
    juce::var uiObject { loadViewState() };
    int width = editorBaseWidth;
    juce::Component topLevel;
    bool dropped = true;

    std::vector<float> zooms;
    int reloads = 0;
    int settingsReloads = 0;
    std::vector<juce::File> drags;
    juce::StringArray opened;
};

// What one native function call completed with; the count shows "exactly once".
struct PageReply
{
    int completions = 0;
    juce::var value;
};

// The page's arguments. Built from a vector, because a braced list of a text and a number
// would pick juce::Array's pointer-and-count constructor.
inline juce::Array<juce::var> pageArgs (const std::vector<juce::var>& values)
{
    juce::Array<juce::var> args;
    for (const auto& v : values)
        args.add (v);
    return args;
}

// Calls the registered function of that name, as the view would.
inline PageReply callPage (PageHost& host, const juce::String& name, const std::vector<juce::var>& values = {})
{
    const auto args = pageArgs (values);
    PageReply reply;
    for (const auto& function : pageFunctions())
    {
        if (name == function.name)
        {
            function.handler (host, args, [&reply] (juce::var value)
            {
                ++reply.completions;
                reply.value = value;
            });
            return reply;
        }
    }
    ADD_FAILURE() << "no page function named " << name;
    return reply;
}

// A fresh HOME for one test, with the test deliverable reset before and after: tests of one
// program run side by side, and UI.settings is shared by everything in a home.
class CleanPageSettings
{
public:
    CleanPageSettings() { reset(); }

    ~CleanPageSettings()
    {
        reset();
        root.deleteRecursively();
    }

    // Forgets the stored interface settings and the deliverable, within the same home.
    static void reset()
    {
        settingsFolder().getChildFile ("UI.settings").deleteFile();
        testRunsAsStandalone = false;
        standaloneActionsPerformed.clear();
        standaloneSessionSaves.clear();
    }

private:
    juce::File root { juce::File::getSpecialLocation (juce::File::tempDirectory)
                          .getChildFile ("vorn-editor-test-" + juce::Uuid().toString()) };
    ScopedEnvironment home { "HOME", root.getFullPathName() };
    ScopedEnvironment config { "XDG_CONFIG_HOME", root.getChildFile (".config").getFullPathName() };
    ScopedEnvironment kits { "KESTRUNE_KITS_FOLDER", root.getChildFile ("kits").getFullPathName() };
};

// A processor made directly (no wrapper, no update check) and the page's host.
class PageTest : public ::testing::Test
{
protected:
    float normalised (const juce::String& id) { return processor->valueTreeState.getParameter (id)->getValue(); }

    CleanPageSettings clean;
    std::unique_ptr<VornProcessor> processor = std::make_unique<VornProcessor>();
    RecordingPageHost host { *processor };
};
