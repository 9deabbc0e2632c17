#pragma once

#include "editor/PageHost.h"
#include "editor/PageState.h"
#include "library/FileExchange.h"
#include "library/KitLibrary.h"

#include <juce_audio_processors/juce_audio_processors.h>
#include <juce_gui_extra/juce_gui_extra.h>

#include <memory>

class VornProcessor;

// The processor's editor: one web view showing the page, the objects that serve the page's
// commands, the page's interface settings, and the 60 Hz "tick" that keeps the page in step.
// It sizes itself from a zoom and remembers its size and zoom in the processor.
class VornEditor : public juce::AudioProcessorEditor,
                   private juce::Timer,
                   private PageHost
{
public:
    explicit VornEditor (VornProcessor& processor);
    ~VornEditor() override;

    void paint (juce::Graphics& g) override;
    void resized() override;

    void createPanel();

    // Clamps the zoom to 0.5..2.0, stores it and sizes the editor to the base size times it.
    void setZoom (float zoom);

    // Loads the page again with the current interface settings (posted after "reset").
    void reloadPage();

    // The editor's size outside full screen: its own, or while full screen the size it had
    // before (empty when there was none). The screen's size is never the user's choice.
    juce::Rectangle<int> windowedSize() const;

    // The page's address, carrying the interface settings in its "ui" query.
    juce::String pageAddress() const;

    // The order matters for destruction: the kit and file objects go (stopping a render and
    // dropping their pending replies) before the view whose page they answer.
    VornProcessor& processor;
    TickMemory tick;
    bool initialised = false;
    bool startLast;
    std::unique_ptr<juce::WebBrowserComponent> panel;
    FileExchange fileExchange;
    KitLibrary kitLibrary;
    juce::var uiObject;

private:
    void timerCallback() override;

    void setTimerRate (int hz);

    const juce::Identifier tickEvent { "tick" };
    int timerRateHz = 0;
    juce::uint32 lastVisibilityCheckMs = 0;
    bool onScreen = false;

    // PageHost
    VornProcessor& getVornProcessor() override { return processor; }
    KitLibrary& getKitLibrary() override { return kitLibrary; }
    FileExchange& getFileExchange() override { return fileExchange; }
    juce::var getInterfaceSettings() override { return uiObject; }
    int getPageWidth() override { return getWidth(); }
    void interfaceSettingsChanged() override;
    void setZoomLater (float zoom) override;
    void reloadPageLater() override;
    juce::Component& getEditorTopLevel() override;
    bool dragFileOut (const juce::File& file) override;
    void openInBrowser (const juce::URL& url) override;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (VornEditor)
};
