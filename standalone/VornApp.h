#pragma once

#include "standalone/SessionWindow.h"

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
};
