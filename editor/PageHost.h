#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

class VornProcessor;
class KitLibrary;
class FileExchange;

// The editor as the page's native functions and its state object see it. VornEditor is the
// real one; tests stand in their own, so that every handler runs without a web view.
class PageHost
{
public:
    virtual ~PageHost() = default;

    virtual VornProcessor& getVornProcessor() = 0;
    virtual KitLibrary& getKitLibrary() = 0;
    virtual FileExchange& getFileExchange() = 0;

    // The page's interface-settings object as normalised for it, and the editor's width.
    virtual juce::var getInterfaceSettings() = 0;
    virtual int getPageWidth() = 0;

    // The stored interface settings changed: take the page's object and "startLast" again.
    virtual void interfaceSettingsChanged() = 0;

    // Posted to the message loop; they do nothing once the editor is gone.
    virtual void setZoomLater (float zoom) = 0;
    virtual void reloadPageLater() = 0;

    // The window the editor sits in, for the standalone application's dialogs.
    virtual juce::Component& getEditorTopLevel() = 0;

    // Drags the file out of the view; true when the drag ended in a drop.
    virtual bool dragFileOut (const juce::File& file) = 0;

    // Opens an address that has passed the download-address check.
    virtual void openInBrowser (const juce::URL& url) = 0;
};
