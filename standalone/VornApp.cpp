#include "standalone/VornApp.h"

#include "editor/AudioSettingsWindow.h"
#include "editor/InterfaceSettings.h"

#include <cstdio>

#if JUCE_LINUX || JUCE_BSD
 #include <signal.h>
#endif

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
   #if JUCE_LINUX || JUCE_BSD
    // JUCE's own lock is one file for the whole machine, which other users cannot even
    // open; this program keeps its own per-user lock instead (becomeTheOnlyCopy).
    return true;
   #else
    return false;
   #endif
}

#if JUCE_LINUX || JUCE_BSD
bool VornApp::becomeTheOnlyCopy()
{
    const auto settingsFile = settingsOptions().getDefaultFile();
    instanceLock = std::make_unique<InstanceLock> (settingsFile.withFileExtension (".lock"));
    if (instanceLock->getState() != InstanceLock::State::heldElsewhere)
        return true;

    const auto holder = instanceLock->getHolder();
    if (holder > 0 && kill (holder, ProcessSignals::frontSignal) == 0)
    {
        std::fprintf (stderr, "Vorn is already running (process %d); its window was brought to the front.\n", (int) holder);
    }
    else
    {
        std::fprintf (stderr, "Vorn is already running for this user; close it before starting it again.\n");
        setApplicationReturnValue (1);
    }
    return false;
}
#endif

void VornApp::initialise (const juce::String&)
{
   #if JUCE_LINUX || JUCE_BSD
    // Listening comes before the lock, so a second start never signals a copy that cannot
    // hear it yet.
    signals = std::make_unique<ProcessSignals> ([this] { systemRequestedQuit(); },
                                                [this] { anotherInstanceStarted ({}); });
    if (! becomeTheOnlyCopy())
    {
        quit();
        return;
    }
   #endif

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
    mainWindow->placeOnDisplay();
    mainWindow->setVisible (true);
}

void VornApp::shutdown()
{
    // The settings window uses the holder and the main window; it cannot wait for a posted close.
    audiosettings::destroyWindow();
    if (mainWindow != nullptr)
    {
        // JUCE's window stores its own position as it goes; this one replaces it.
        const auto position = mainWindow->positionToStore();
        mainWindow.reset();
        auto* settings = appProperties.getUserSettings();
        settings->setValue ("windowX", position.x);
        settings->setValue ("windowY", position.y);
    }
    appProperties.saveIfNeeded();
}

void VornApp::anotherInstanceStarted (const juce::String&)
{
    // A second start shows the running copy instead.
    if (mainWindow == nullptr)
        return;
    if (mainWindow->isMinimised())
        mainWindow->setMinimised (false);
    mainWindow->toFront (true);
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
