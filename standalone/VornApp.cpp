#include "standalone/VornApp.h"

#include "editor/AudioSettingsWindow.h"
#include "editor/InterfaceSettings.h"

namespace
{
// How long a quit request waits for cancelled dialogs to go before it asks again.
constexpr int quitRetryMs = 100;

// Vorn.settings, which JUCE's holder and window fill.
juce::PropertiesFile::Options settingsOptions()
{
    juce::PropertiesFile::Options options;
    options.applicationName = "Vorn";
    options.filenameSuffix = ".settings";
    options.osxLibrarySubFolder = "Application Support";
   #if JUCE_LINUX || JUCE_BSD
    // JUCE's Linux default would be a hidden folder in the home folder; keep the file in the
    // user's application-data folder under "Vorn", as on the other systems.
    options.folderName = juce::File::getSpecialLocation (juce::File::userApplicationDataDirectory)
                             .getChildFile ("Vorn").getFullPathName();
   #endif
    return options;
}
} // namespace

VornApp::VornApp()
{
    appProperties.setStorageParameters (settingsOptions());
}

VornApp::~VornApp()
{
    mainWindow.reset();
}

const juce::String VornApp::getApplicationName()
{
    return "Vorn";
}

const juce::String VornApp::getApplicationVersion()
{
    return "1.4.7";
}

bool VornApp::moreThanOneInstanceAllowed()
{
    return false;
}

void VornApp::initialise (const juce::String&)
{
    auto* settings = appProperties.getUserSettings();

    // MIDI inputs are the user's choice in the settings window, never opened by themselves.
    auto holder = std::make_unique<juce::StandalonePluginHolder> (settings, false, juce::String(), nullptr,
                                                                  juce::Array<juce::StandalonePluginHolder::PluginInOuts>(),
                                                                  false);

    mainWindow = std::make_unique<SessionWindow> ("Vorn", juce::Colour (0xff000000), std::move (holder));

    // The native frame goes around the content, so the editor keeps the size it chose.
    int width = 0, height = 0;
    if (auto* content = mainWindow->getContentComponent())
    {
        width = content->getWidth();
        height = content->getHeight();
    }
    mainWindow->setUsingNativeTitleBar (true);
    if (width > 0 && height > 0)
        mainWindow->setSize (width, height);

    mainWindow->setTitleBarButtonsRequired (juce::DocumentWindow::allButtons, false);

    // The page offers the audio settings and the state dialogs, so JUCE's "Options" goes.
    for (auto* child : mainWindow->getChildren())
        if (dynamic_cast<juce::TextButton*> (child) != nullptr)
            child->setVisible (false);

    mainWindow->setResizable (true, false);
    mainWindow->setVisible (true);
}

void VornApp::shutdown()
{
    // The settings window uses the holder and the main window; it cannot wait for a posted close.
    audiosettings::destroyWindow();
    mainWindow.reset();
    appProperties.saveIfNeeded();
}

void VornApp::anotherInstanceStarted (const juce::String&)
{
}

void VornApp::systemRequestedQuit()
{
    if (mainWindow != nullptr)
        saveStandaloneSession (loadStartLast());

    // Open dialogs are closed first; the quit comes once none is left.
    if (juce::ModalComponentManager::getInstance()->cancelAllModalComponents())
    {
        juce::Timer::callAfterDelay (quitRetryMs, []
        {
            if (auto* app = juce::JUCEApplicationBase::getInstance())
                app->systemRequestedQuit();
        });
    }
    else
    {
        quit();
    }
}

juce::JUCEApplicationBase* juce_CreateApplication()
{
    return new VornApp();
}
