/*
 * Follows the page from the build's packer to the web view. The packer, run as a child process on
 * pages made up here, has its output fed to the form of providePageResource that takes a buffer;
 * the one-argument form answers with the embedded page, which must equal the source page byte for
 * byte. The later tests cover the addresses the view may go to and the browser options that tie
 * the page functions and the resource provider to one host.
 */
#include "editor/BrowserOptions.h"
#include "editor/NativeFunctions.h"
#include "editor/PageResource.h"
#include "tests/editor/PageFixture.h"

#include <VornResources.h>

#include <gtest/gtest.h>

#include <cstring>
#include <set>
#include <string>

namespace
{
// Copies the served bytes into a block, so that they compare by size and content with a page read
// or built here.
juce::MemoryBlock bytesOf (const juce::WebBrowserComponent::Resource& resource)
{
    return { resource.data.data(), resource.data.size() };
}

// Read from disk while the test runs. A failed read is recorded as a non-fatal failure and the
// block may come back empty, so a caller has to check the size itself.
juce::MemoryBlock sourcePage()
{
    juce::MemoryBlock page;
    EXPECT_TRUE (juce::File (VORN_PAGE_SOURCE).loadFileAsData (page));
    return page;
}

// Runs the build's packer on a page, as the build does, and returns what it stored.
juce::MemoryBlock pack (const juce::MemoryBlock& page)
{
    // Both files are deleted with these objects, so the packer's output has to be read before this
    // function returns.
    const juce::TemporaryFile input (".html"), output (".bin");
    EXPECT_TRUE (input.getFile().replaceWithData (page.getData(), page.getSize()));

    juce::ChildProcess packer;
    // Stream flags of 0 ask for none of the packer's output, so there is no pipe to drain while
    // waiting for it.
    EXPECT_TRUE (packer.start (juce::StringArray { VORN_PAGE_PACKER, input.getFile().getFullPathName(),
                                                   output.getFile().getFullPathName() },
                               0));
    EXPECT_TRUE (packer.waitForProcessToFinish (60000));
    EXPECT_EQ (packer.getExitCode(), 0u);

    juce::MemoryBlock stored;
    output.getFile().loadFileAsData (stored);
    return stored;
}
} // namespace

TEST (PageResource, ServesThePageForItsAddressAndTheEmptyPath)
{
    const auto page = sourcePage();
    // Without this, an empty source would match an empty resource below and prove nothing.
    ASSERT_GT (page.getSize(), 0u);

    for (const auto* path : { "/index.html?ui=%7B%22iface%22%3A%22full%22%7D", "/index.html", "/", "", "index.html",
                              "/nested/index.html?x=1" })
    {
        SCOPED_TRACE (path);
        const auto resource = providePageResource (path);
        ASSERT_TRUE (resource.has_value());
        EXPECT_EQ (resource->mimeType, "text/html");
        EXPECT_EQ (bytesOf (*resource), page);
    }
}

// Names are compared with their case, and the last part of the path decides: "/index.html/other"
// is "other". The query is cut off first, so "/app.js?index.html" is still "app.js".
TEST (PageResource, RefusesEveryOtherName)
{
    for (const auto* path : { "/INDEX.HTML", "/Index.html", "/index.htm", "/index.html.bak", "/favicon.ico",
                              "/index.html/other", "/../index.htmlx", "/app.js?index.html" })
    {
        SCOPED_TRACE (path);
        EXPECT_FALSE (providePageResource (path).has_value());
    }
}

TEST (PageResource, IsStoredNeitherPlainNorAsRecognisableGzip)
{
    const juce::MemoryBlock stored (VornResources::webui_bin, (size_t) VornResources::webui_binSize);
    ASSERT_GT (stored.getSize(), 2u);
    // A gzip stream starts with 1f 8b. The casts matter where char is signed: stored[1] would then
    // hold -117 and never equal the int 0x8b, which is 139. The size check above keeps both reads
    // inside the block.
    EXPECT_FALSE (stored[0] == (char) 0x1f && stored[1] == (char) 0x8b);
    EXPECT_FALSE (stored.toString().containsIgnoreCase ("<html"));
}

TEST (PageResource, PackingThenServingGivesThePageBackByteForByte)
{
    // Markup with multi-byte text, every byte value and incompressible noise, far larger
    // than the compressor's buffers.
    std::string text;
    for (int i = 0; i < 20000; ++i)
        text += "<div class=\"lane\" data-step=\"" + std::to_string (i) + "\">\xe2\x99\xaa</div>\n";
    for (int i = 0; i < 256; ++i)
        text += (char) i;
    // A fixed seed gives the same noise on each run, so a failure can be repeated.
    juce::Random random (7);
    for (int i = 0; i < 50000; ++i)
        text += (char) random.nextInt (256);
    // The text contains zero bytes, so its length is passed on; a C string would end at the first
    // of them.
    const juce::MemoryBlock page (text.data(), text.size());

    const auto stored = pack (page);
    const auto served = providePageResource ("/index.html?ui=%7B%7D", stored.getData(), stored.getSize());
    ASSERT_TRUE (served.has_value());
    EXPECT_EQ (bytesOf (*served), page);
}

TEST (PageResource, ADamagedResourceIsServedAsFarAsItInflates)
{
    std::string text;
    for (int i = 0; i < 20000; ++i)
        text += "<p>step " + std::to_string (i) + "</p>\n";
    const juce::MemoryBlock page (text.data(), text.size());
    const auto stored = pack (page);

    // Only the gzip header: nothing inflates, so nothing is served.
    EXPECT_FALSE (providePageResource ("/", stored.getData(), 10).has_value());

    // Half of the stored bytes breaks off inside the compressed data. What did inflate is still
    // served, and it must be a true beginning of the page.
    const auto served = providePageResource ("/", stored.getData(), stored.getSize() / 2);
    ASSERT_TRUE (served.has_value());
    const auto part = bytesOf (*served);
    EXPECT_GT (part.getSize(), 0u);
    EXPECT_LT (part.getSize(), page.getSize());
    EXPECT_EQ (0, std::memcmp (part.getData(), page.getData(), part.getSize()));
}

TEST (PageResource, TheViewGoesNowhereButThePagesOwnOrigin)
{
    const auto root = juce::WebBrowserComponent::getResourceProviderRoot();
    struct Case
    {
        juce::String url;
        bool allowed;
    };
    // Dropping the root's last slash and adding ".evil.example/" makes a host that merely begins
    // like the page's own, so a prefix compare without the slash would let it through. A data
    // address passes as plain text but not as HTML, which could run script.
    const Case cases[] = {
        { root + "index.html?ui=%7B%7D", true },
        { root, true },
        { "about:blank", true },
        { "data:text/plain,Failed to load", true },
        { "http://example.com/", false },
        { "https://downloads.example/vorn/Vorn-2.0.zip", false },
        { root.dropLastCharacters (1) + ".evil.example/", false },
        { "file:///etc/passwd", false },
        { "data:text/html,<script>alert(1)</script>", false },
        { "javascript:alert(1)", false },
        { "", false },
    };
    for (const auto& c : cases)
        EXPECT_EQ (isAllowedNavigation (c.url), c.allowed) << c.url;
}

TEST (PageResource, OptionsRegisterEveryPageFunctionAndServeThePage)
{
    // The page calls these names; a misspelt one would leave its call unanswered for ever.
    const std::vector<std::string> expected { "panelNote", "getState", "viewState", "setParam", "gesture", "seqLane",
                                              "seqMutes", "seqSolos", "seqBpm", "seqSwing", "seqAccent", "seqEnabled",
                                              "fillPress", "fillEvery", "transport", "appAction", "exchange", "kits",
                                              "update", "dragMidi", "audition" };
    std::vector<std::string> listed;
    for (const auto& function : pageFunctions())
        listed.push_back (function.name);
    // Order counts here as well as spelling: a function added to or moved within the table needs
    // the same change in this list.
    EXPECT_EQ (listed, expected);

    // Declared before the processor and the host, so both live inside the fresh home and are gone
    // before its folder is deleted.
    CleanPageSettings clean;
    VornProcessor processor;
    RecordingPageHost host (processor);
    const auto options = makeBrowserOptions (host);

    // A set, because the options hold the functions by name and not in the table's order.
    std::set<std::string> registered;
    for (const auto& [name, function] : options.getNativeFunctions())
        registered.insert (name.toString().toStdString());
    EXPECT_EQ (registered, std::set<std::string> (expected.begin(), expected.end()));
    EXPECT_TRUE (options.getNativeIntegrationsEnabled());
    EXPECT_TRUE (options.keepsPageLoadedWhenBrowserIsHidden());
    EXPECT_FALSE (options.getAllowedOrigin().has_value());

    const auto provider = options.getResourceProvider();
    ASSERT_TRUE (provider != nullptr);
    const auto page = provider ("/index.html?ui=%7B%7D");
    ASSERT_TRUE (page.has_value());
    EXPECT_EQ (bytesOf (*page), sourcePage());

    // A registered function reaches this host's processor.
    const auto& setParam = options.getNativeFunctions().at ("setParam");
    int completions = 0;
    setParam (pageArgs ({ "bd_level", 1.0 }), [&] (juce::var) { ++completions; });
    EXPECT_EQ (completions, 1);
    EXPECT_EQ (processor.valueTreeState.getParameter ("bd_level")->getValue(), 1.0f);
}
