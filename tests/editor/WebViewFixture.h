#pragma once

// What the tests of the real web view share: one private X server per test program, JUCE's
// message pump, and running scripts inside the page.

#include "editor/VornEditor.h"
#include "tests/editor/PageFixture.h"
#include "tests/standalone/XServer.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <functional>
#include <optional>

namespace juce::detail
{
// JUCE's own message pump, as its plug-in wrappers drive the loop.
bool dispatchNextMessageOnSystemQueue (bool returnIfNoPendingMessages);
} // namespace juce::detail

// Generous: the first web view of a process starts WebKit's own processes.
inline constexpr juce::uint32 pageTimeoutMs = 60000;

inline bool pumpUntil (const std::function<bool()>& done, juce::uint32 timeoutMs = pageTimeoutMs)
{
    const auto giveUp = juce::Time::getMillisecondCounter() + timeoutMs;
    while (! done())
    {
        if (juce::Time::getMillisecondCounter() > giveUp)
            return false;
        if (! juce::detail::dispatchNextMessageOnSystemQueue (true))
            juce::Thread::sleep (2);
    }
    return true;
}

inline void pumpFor (juce::uint32 ms)
{
    pumpUntil ([] { return false; }, ms);
}

// The script's value, or nothing when it failed or never answered.
inline std::optional<juce::var> evaluate (juce::WebBrowserComponent& view, const juce::String& script)
{
    std::optional<juce::var> answer;
    bool answered = false;
    view.evaluateJavascript (script, [&] (juce::WebBrowserComponent::EvaluationResult result)
    {
        answered = true;
        if (const auto* value = result.getResult())
            answer = *value;
    });
    pumpUntil ([&] { return answered; });
    return answer;
}

inline XServer& xServer()
{
    // Lives to the process's end, after JUCE has closed its own connection.
    static XServer server (1600, 1000);
    return server;
}

// A test that needs the display; skipped with a clear message when Xvfb cannot start.
class WebViewTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        if (! xServer().running())
            GTEST_SKIP() << "Xvfb could not start, so the web view has no display (install xvfb)";
        setenv ("DISPLAY", xServer().displayName().c_str(), 1);
        // No accessibility bus in a private X session.
        setenv ("NO_AT_BRIDGE", "1", 1);
        startWebViewsFromThisProgram();
    }
};
