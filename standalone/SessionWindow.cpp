/*
 * Stores the session before quitting when the user closes the window.
 */
#include "standalone/SessionWindow.h"

#include "editor/InterfaceSettings.h"

void SessionWindow::closeButtonPressed()
{
    saveStandaloneSession (loadStartLast());
    juce::JUCEApplicationBase::quit();
}
