#pragma once

#include "standalone/SessionWindow.h"

#if JUCE_LINUX || JUCE_BSD
 #include "standalone/InstanceLock.h"
 #include "standalone/ProcessSignals.h"
#endif

#include <memory>

// The standalone program: JUCE's holder plays the processor on the computer's devices and
// keeps its state in Vorn.settings; the main window shows the editor.
class VornApp final : public juce::JUCEApplication
{
public:
    VornApp();
    ~VornApp() override;

    const juce::String getApplicationName() override;
    const juce::String getApplicationVersion() override;
    bool moreThanOneInstanceAllowed() override;
    void initialise (const juce::String& commandLine) override;
    void shutdown() override;
    void anotherInstanceStarted (const juce::String& commandLine) override;
    void systemRequestedQuit() override;

private:
    juce::ApplicationProperties appProperties;
    std::unique_ptr<SessionWindow> mainWindow;
   #if JUCE_LINUX || JUCE_BSD
    // Declared in this order so that the lock goes first: a copy that the signals may wake
    // must still be listening while it holds the lock.
    std::unique_ptr<ProcessSignals> signals;
    std::unique_ptr<InstanceLock> instanceLock;

    // False when another copy runs for the same settings; it has been asked to show itself.
    bool becomeTheOnlyCopy();
   #endif
};
