/*
 * Checks openInDefaultBrowser against a PATH that each test controls. The fixture puts a small
 * script named xdg-open in a temporary folder; the script writes what it was given into files,
 * which the first test compares with the address it passed. The second test uses a PATH without a
 * runnable opener and expects a refusal.
 */
#include "editor/DefaultBrowser.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <optional>

namespace
{
// PATH for one test, as it was afterwards.
class ScopedPath
{
public:
    explicit ScopedPath (const juce::String& path)
    {
        if (const char* old = std::getenv ("PATH"))
            previous = juce::String (old);
        ::setenv ("PATH", path.toRawUTF8(), 1);
    }

    ~ScopedPath()
    {
        if (previous)
            ::setenv ("PATH", previous->toRawUTF8(), 1);
        else
            ::unsetenv ("PATH");
    }

private:
    // Empty when PATH was not set at all, which the destructor restores by unsetting it rather
    // than leaving an empty PATH.
    std::optional<juce::String> previous;
};

// Polls every 10 ms for about 10 seconds at most, since the opener may still be running when the
// call returns.
bool waitForFile (const juce::File& file)
{
    for (int waited = 0; waited < 10000 && ! file.existsAsFile(); waited += 10)
        juce::Thread::sleep (10);
    return file.existsAsFile();
}

class DefaultBrowserTest : public testing::Test
{
protected:
    void SetUp() override
    {
        ASSERT_TRUE (bin.createDirectory());
        // A stand-in for xdg-open that records its arguments and does nothing with them.
        const auto stub = bin.getChildFile ("xdg-open");
        // printf '%s' adds no newline, so the files can be compared exactly. The count is written
        // last, so its presence means that the argument file is complete.
        ASSERT_TRUE (stub.replaceWithText ("#!/bin/sh\n"
                                           "printf '%s' \"$1\" > '" + root.getChildFile ("argument").getFullPathName() + "'\n"
                                           "printf '%s' \"$#\" > '" + root.getChildFile ("count").getFullPathName() + "'\n",
                                           false, false, "\n"));
        ASSERT_TRUE (stub.setExecutePermission (true));
    }

    void TearDown() override { root.deleteRecursively(); }

    // The random name keeps test runs apart. root must stay declared before bin, whose initialiser
    // uses it.
    const juce::File root = juce::File::getSpecialLocation (juce::File::tempDirectory)
                                .getChildFile ("vorn-browser-" + juce::Uuid().toString());
    const juce::File bin = root.getChildFile ("bin");
};
} // namespace

TEST_F (DefaultBrowserTest, TheAddressReachesTheOpenerAsOneArgumentAndNoShellRunsIt)
{
    // The script's folder comes first, so it is found ahead of an installed xdg-open. The system
    // folders stay on the path so that touch could run if a shell did read the address.
    ScopedPath path (bin.getFullPathName() + ":/usr/bin:/bin");

    // Every way a shell would find a command in it, each leaving a mark if one ran.
    const auto mark = [&] (const char* name) { return root.getChildFile (name).getFullPathName(); };
    const juce::String address = "https://downloads.example/vorn/v$(touch " + mark ("dollar") + ")`touch " + mark ("backtick")
                                 + "`;touch " + mark ("semicolon") + "|touch " + mark ("pipe") + "&&touch " + mark ("and")
                                 + " 'quoted' \"double\" \n next line";
    ASSERT_TRUE (openInDefaultBrowser (address));

    ASSERT_TRUE (waitForFile (root.getChildFile ("count")));
    juce::Thread::sleep (100); // the stub writes its two files one after the other
    EXPECT_EQ (juce::String ("1"), root.getChildFile ("count").loadFileAsString());
    // The whole address must arrive unchanged, with its quotes, spaces and line break.
    EXPECT_EQ (address, root.getChildFile ("argument").loadFileAsString());
    for (const auto* name : { "dollar", "backtick", "semicolon", "pipe", "and" })
        EXPECT_FALSE (root.getChildFile (name).exists()) << name;
}

TEST_F (DefaultBrowserTest, WithoutAnOpenerNothingStarts)
{
    const auto empty = root.getChildFile ("empty");
    ASSERT_TRUE (empty.createDirectory());
    // This folder is the entire PATH, so neither the fixture's script nor an installed opener can
    // be found.
    ScopedPath path (empty.getFullPathName());
    EXPECT_FALSE (openInDefaultBrowser ("https://downloads.example/vorn/Vorn.zip"));

    // A file of that name that cannot be run is no opener either.
    ASSERT_TRUE (empty.getChildFile ("xdg-open").replaceWithText ("#!/bin/sh\n", false, false, "\n"));
    // The file now exists but was never given execute permission, unlike the script made in SetUp.
    EXPECT_FALSE (openInDefaultBrowser ("https://downloads.example/vorn/Vorn.zip"));
    EXPECT_FALSE (root.getChildFile ("count").exists());
}
