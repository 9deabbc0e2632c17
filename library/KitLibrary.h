#pragma once

#include "processor/KitState.h"
#include "processor/Kq21.h"

#include <juce_gui_basics/juce_gui_basics.h>

#include <atomic>
#include <functional>
#include <memory>
#include <vector>

// What a kit file dialog shows.
struct KitDialogRequest
{
    juce::String title;
    juce::File start;     // the start folder, or the suggested file when saving
    juce::String patterns; // "*.kit" or "*.kit;*.vornpreset"
    bool save = false;     // a save dialog that warns before overwriting; else an open dialog
};

// One kit file dialog. Deleting it closes it; its callback then never runs.
class KitChooser
{
public:
    virtual ~KitChooser() = default;

    // Opens the dialog without blocking; onClosed runs once on the message thread with the
    // chosen file, or with an empty File when the dialog was cancelled.
    virtual void launch (std::function<void (const juce::File&)> onClosed) = 0;
};

using KitChooserFactory = std::function<std::unique_ptr<KitChooser> (const KitDialogRequest&)>;

// The system's native file dialog, no parent component.
std::unique_ptr<KitChooser> makeNativeKitChooser (const KitDialogRequest& request);

// The editor's object behind the page's "kits" command: the kit list, loading, stepping,
// saving, deleting, exporting and importing kits. Message thread only.
class KitLibrary
{
public:
    KitLibrary (kestrune::Kq21& kitInterface, KitState& kitState);
    // Tests answer the dialogs through their own chooser factory.
    KitLibrary (kestrune::Kq21& kitInterface, KitState& kitState, KitChooserFactory chooserFactory);
    ~KitLibrary();

    // Performs the verb in args[0] and completes once with the kit list object; "export" and
    // "import" complete when their dialog closes, never after this object is gone.
    void handleKitsCommand (const juce::Array<juce::var>& args, std::function<void (juce::var)> completion);

    // The kit list object: "name", "src", "edited", "factory", "mine", "msg".
    juce::var kitListJson (const juce::String& message);

    // Every factory kit in table order, then every user kit in list order.
    std::vector<KitEntry> listAllKits();

    // Loads a kit into the parameters and the current-kit record; answers the page's message.
    juce::String loadKit (const KitEntry& entry);

    // Adds a kit or preset text to the user kits under a name no user kit has yet, and loads
    // it; answers the page's message.
    juce::String importKit (const juce::String& text, const juce::String& fileBaseName);

    // The completion of a pending dialog, shared by its callback and the library, so that
    // whichever answers first is the only one that does.
    using PendingReply = std::shared_ptr<std::function<void (juce::var)>>;

    void onKitExportChosen (const juce::File& chosen, const juce::String& text, const juce::String& name, const PendingReply& reply);
    void onKitImportChosen (const juce::File& chosen, const PendingReply& reply);

private:
    bool tryLoadKit (const KitEntry& entry, juce::String& message);
    juce::String stepKit (int direction);
    juce::String saveCurrentKit();
    juce::String saveKitAs (const juce::String& name);
    juce::String deleteKit (const juce::String& name);
    void exportKit (std::function<void (juce::var)> completion);
    void askForExportFile (const juce::File& suggested, const juce::String& text, const juce::String& name,
                           std::function<void (juce::var)> completion);
    void importKitFile (std::function<void (juce::var)> completion);
    void openDialog (const KitDialogRequest& request,
                     std::function<void (juce::var)> completion,
                     std::function<void (const juce::File&, const PendingReply&)> onChosen);
    void reply (const PendingReply& pending, const juce::String& message);

    kestrune::Kq21& kitInterface;
    KitState* kitState;
    KitChooserFactory chooserFactory;
    std::unique_ptr<KitChooser> chooser;
    PendingReply pendingReply;
    std::shared_ptr<std::atomic<bool>> alive;

    JUCE_DECLARE_NON_COPYABLE (KitLibrary)
};
