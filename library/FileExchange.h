#pragma once

#include "processor/Kq8.h"

#include <juce_audio_processors/juce_audio_processors.h>

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <thread>

// The reply of the "exchange" command: an object whose first property "msg" is a text for
// the user (empty: nothing to show).
juce::var msgReply (const juce::String& text);

// What a file dialog of the exchange is asked for; the flags are FileBrowserComponent's.
struct FileDialogRequest
{
    juce::String title;
    juce::File initialFile; // the last folder, joined with the default name when saving
    juce::String patterns;
    int flags = 0;
};

// An open file dialog. Destroying it closes it; its answer then never comes.
class FileDialog
{
public:
    virtual ~FileDialog() = default;

    // Shows the dialog; closed gets the chosen file, or an empty juce::File when cancelled.
    virtual void launch (std::function<void (const juce::File&)> closed) = 0;
};

// Makes the dialogs; tests answer them with files of their own.
using FileDialogFactory = std::function<std::unique_ptr<FileDialog> (const FileDialogRequest&)>;

// The native juce::FileChooser, without a parent component.
std::unique_ptr<FileDialog> makeNativeFileDialog (const FileDialogRequest& request);

// The editor's object behind "exchange": presets, sounds, pattern MIDI files and WAV loops,
// each through a file dialog that remembers its folder in Files.settings, each ending in one
// message reply. Lives on the message thread; it owns the one render thread of "wav".
class FileExchange
{
public:
    explicit FileExchange (kestrune::Kq8& processor);
    FileExchange (kestrune::Kq8& processor, FileDialogFactory dialogs);

    // Nothing pending completes after this: dialogs and a render's hand-over are dropped, a
    // running render stops within one block and its thread is joined.
    ~FileExchange();

    // Runs on the message thread; completes exactly once, at once or when a dialog or
    // render ends, unless the object is destroyed first.
    void handleExchangeCommand (const juce::Array<juce::var>& args, std::function<void (juce::var)> completion);

    // The folder the dialogs start in: the one last chosen when it still exists, else
    // Documents/Kestrune/Vorn (created on demand).
    juce::File getLastFolder() const;
    void setLastFolder (const juce::File& folder);

    // Offers the bytes for saving, as defaultName in the last folder; completes with "Saved "
    // and the written file's name without extension, or with the failure.
    void saveWithChooser (const juce::String& title, const juce::String& defaultName, const juce::String& pattern,
                          juce::MemoryBlock bytes, std::function<void (juce::var)> completion);

    using ParseReply = std::function<juce::var (const juce::MemoryBlock& bytes)>;
    void openWithChooser (const juce::String& title, const juce::String& patterns, ParseReply parse,
                          std::function<void (juce::var)> completion);

    // A tempo for a file name: "120" within 0.05 of a whole number, else "97.5".
    static juce::String formatBpm (double bpm);

    // Files opened by the dialogs are read only up to this size.
    static constexpr int64_t largestFileBytes = 4 * 1024 * 1024;

private:
    void offerSave (const juce::String& title, const juce::File& initialFile, const juce::String& pattern,
                    std::shared_ptr<const juce::MemoryBlock> data, std::function<void (juce::var)> completion);
    void renderFlow (const juce::Array<juce::var>& args, std::function<void (juce::var)> completion);
    juce::var presetLoadReply (const juce::MemoryBlock& bytes);
    juce::var soundLoadReply (const juce::MemoryBlock& bytes);
    juce::var midiImportReply (const juce::MemoryBlock& bytes);
    void openDialog (const FileDialogRequest& request, std::function<void (const juce::File&)> closed);

    static void onRenderDone (FileExchange* self, std::shared_ptr<std::atomic<bool>> alive,
                              std::shared_ptr<juce::AudioProcessor> clone, std::shared_ptr<juce::MemoryBlock> bytes,
                              std::function<void (juce::var)> completion, const juce::String& defaultName);

    kestrune::Kq8& processor;
    FileDialogFactory makeDialog;
    std::unique_ptr<FileDialog> dialog;
    std::thread renderThread;
    std::atomic<bool> abort { false };
    std::shared_ptr<std::atomic<bool>> alive;
    bool busy = false;

    JUCE_DECLARE_NON_COPYABLE (FileExchange)
};
