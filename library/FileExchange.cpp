/*
 * Turns commands from the page into file work: a verb picks a flow, which gathers bytes for a save
 * dialog or hands a chosen file's bytes to a parser, and the outcome goes back through the
 * completion as a reply object. Saving, loading, importing and the end of a render meet in
 * openDialog, which holds the one dialog. The busy flag spans a dialog or a render and belongs to
 * the message thread alone. Callbacks that may arrive late carry a shared alive flag and test it
 * before touching the object. Only the loop render leaves the message thread, and its result
 * returns there before anything is offered for saving.
 */
#include "library/FileExchange.h"

#include "library/FileEnvelope.h"
#include "library/FileReplace.h"
#include "library/LoopRender.h"
#include "library/PatternMidi.h"
#include "processor/NumberText.h"
#include "processor/SettingsFile.h"

#include <juce_gui_basics/juce_gui_basics.h>

#include <cmath>
#include <exception>
#include <system_error>

namespace
{
// FileBrowserComponent flags: save mode, can select files, warn about overwriting (134);
// open mode, can select files (5).
constexpr int saveDialogFlags = juce::FileBrowserComponent::saveMode | juce::FileBrowserComponent::canSelectFiles
                                | juce::FileBrowserComponent::warnAboutOverwriting;
constexpr int openDialogFlags = juce::FileBrowserComponent::openMode | juce::FileBrowserComponent::canSelectFiles;
// Stops the build should the flag values in JUCE ever differ from the numbers stated above.
static_assert (saveDialogFlags == 134 && openDialogFlags == 5);

// Upper limit for the bar count of "wav": a request for 40 bars renders 16, and one for 0 or less
// renders 1.
constexpr int maxBars = 16;
// Used when the processor reports no usable sample rate, as JUCE does with 0 before playback has
// been prepared.
constexpr double fallbackSampleRate = 44100.0;

// The key within the "Files" settings; getLastFolder and setLastFolder must agree on it.
const char* const folderKey = "folder";

// A reply with one more property. The var returned by msgReply owns the object, so the raw pointer
// needs no release, and "msg" stays the first property because it was set first.
juce::var replyWith (const juce::String& text, const juce::Identifier& name, const juce::var& value)
{
    auto reply = msgReply (text);
    reply.getDynamicObject()->setProperty (name, value);
    return reply;
}

// An argument from the page as an integer, or the fallback when it is absent or neither a
// number nor a text. A text counts by its leading digits, as JUCE reads one ("5" is 5, "x" 0),
// kept to ten digits so that no overflow can come of it.
int intArgument (const juce::Array<juce::var>& args, int index, int fallback)
{
    if (index >= args.size())
        return fallback;
    const auto& value = args.getReference (index);
    // Clamped before the cast: 5000000000 gives 2147483647. The lower end is -2147483647, so the
    // result can be negated without overflow.
    if (value.isInt() || value.isInt64())
        return (int) juce::jlimit<juce::int64> (-2147483647, 2147483647, (juce::int64) value);
    if (value.isDouble() || value.isBool())
    {
        // A bool reads as 1 or 0. Fractions are cut toward zero, so 2.9 gives 2; NaN and the
        // infinities have no integer to give and take the fallback.
        const double d = value;
        return std::isfinite (d) ? (int) juce::jlimit (-2.0e9, 2.0e9, d) : fallback;
    }
    if (value.isString())
    {
        // One sign is taken off by hand, then only the digits that follow directly count: " -12
        // bars" gives -12, while "+ 5" gives 0 because a space follows the sign.
        auto text = value.toString().trimStart();
        const bool negative = text.startsWithChar ('-');
        if (negative || text.startsWithChar ('+'))
            text = text.substring (1);
        // Ten digits reach at most 9999999999, which fits 64 bits; the next line then brings the
        // magnitude down to the int range. No digits at all gives 0, not the fallback.
        const auto digits = text.initialSectionContainingOnly ("0123456789").substring (0, 10);
        const auto magnitude = juce::jmin<juce::int64> (digits.getLargeIntValue(), 2147483647);
        return (int) (negative ? -magnitude : magnitude);
    }
    return fallback;
}

// The voice that argument 1 names: only a whole number from 0 to count - 1, given as a number
// or as a text that is nothing but one. Anything else ("abc", "2x", 1.5) names none: -1.
int voiceArgument (const juce::Array<juce::var>& args, int count)
{
    if (args.size() < 2)
        return -1;
    const auto& value = args.getReference (1);
    double number = 0.0;
    if (! (value.isInt() || value.isInt64() || value.isDouble() || value.isString()) || ! readNumber (value, number))
        return -1;
    // With a count of 8, 3.0 gives 3, while 8, -1 and 2.5 give -1. NaN fails the comparison with
    // its own floor and infinity fails the upper limit, so the cast only sees values that fit.
    return number == std::floor (number) && number >= 0.0 && number < count ? (int) number : -1;
}

// The whole file when it is small enough to be ours; these files are outside input.
bool readWholeFile (const juce::File& file, juce::MemoryBlock& bytes)
{
    if (! file.existsAsFile() || file.getSize() > FileExchange::largestFileBytes)
        return false;
    juce::FileInputStream in (file);
    if (! in.openedOk())
        return false;
    // One byte past the limit shows a file that grew after its size was read.
    in.readIntoMemoryBlock (bytes, (ssize_t) FileExchange::largestFileBytes + 1);
    // The stream stops at the limit plus one byte, so a block of exactly the limit is a complete
    // file and a larger one is refused. A read error refuses the file too, even if some bytes
    // arrived.
    return in.getStatus().wasOk() && (juce::int64) bytes.getSize() <= FileExchange::largestFileBytes;
}

// Keeps the juce::FileChooser as a member because the chooser must live until the user answers;
// destroying this object withdraws the dialog.
class NativeFileDialog final : public FileDialog
{
public:
    explicit NativeFileDialog (const FileDialogRequest& request)
        : flags (request.flags), chooser (request.title, request.initialFile, request.patterns, true, false, nullptr)
    {
    }

    void launch (std::function<void (const juce::File&)> closed) override
    {
        chooser.launchAsync (flags, [closed = std::move (closed)] (const juce::FileChooser& fc) {
            // A cancelled dialog leaves no result URL. It is passed on as an empty juce::File, the
            // value the callers compare against.
            closed (fc.getURLResult().isEmpty() ? juce::File() : fc.getResult());
        });
    }

private:
    int flags;
    juce::FileChooser chooser;
};
} // namespace

// The var takes a counted reference to the new object and so becomes its owner.
juce::var msgReply (const juce::String& text)
{
    auto* object = new juce::DynamicObject();
    object->setProperty ("msg", text);
    return juce::var (object);
}

std::unique_ptr<FileDialog> makeNativeFileDialog (const FileDialogRequest& request)
{
    return std::make_unique<NativeFileDialog> (request);
}

FileExchange::FileExchange (kestrune::Kq8& p) : FileExchange (p, makeNativeFileDialog)
{
}

// The alive flag lives in shared storage, since callbacks keep copies of it and may look at it
// after this object is gone.
FileExchange::FileExchange (kestrune::Kq8& p, FileDialogFactory dialogs)
    : processor (p), makeDialog (std::move (dialogs)), alive (std::make_shared<std::atomic<bool>> (true))
{
}

FileExchange::~FileExchange()
{
    // The order matters. Lowering alive first makes late callbacks return before they use a
    // member, and raising abort lets the render end early. The join must come before the members
    // go, because the render thread reads the processor reference and the abort flag through this
    // object.
    alive->store (false);
    abort.store (true);
    // The render never destroys this object, so this never joins from the render thread.
    if (renderThread.joinable())
        renderThread.join();
    dialog.reset();
    alive.reset();
}

void FileExchange::handleExchangeCommand (const juce::Array<juce::var>& args, std::function<void (juce::var)> completion)
{
    // A second command is answered at once and leaves the running dialog or render alone; without
    // this check, openDialog would destroy the open dialog and its completion would never be
    // called.
    if (busy)
    {
        completion (msgReply ("Busy"));
        return;
    }

    const auto verb = args.isEmpty() ? juce::String() : args.getReference (0).toString();

    if (verb == "presetSave")
    {
        // The bytes are made before the dialog opens, so the file holds the state at the time of
        // the command, whatever is changed while the user picks a name.
        saveWithChooser ("Save preset", "Vorn preset.vornpreset", "*.vornpreset", presetFileBytes (processor),
                         std::move (completion));
    }
    else if (verb == "presetLoad")
    {
        openWithChooser ("Load preset", "*.vornpreset", [this] (const juce::MemoryBlock& b) { return presetLoadReply (b); },
                         std::move (completion));
    }
    else if (verb == "soundSave")
    {
        const int voice = voiceArgument (args, processor.getNumVoices());
        if (voice < 0)
        {
            // An index that names no voice ends with the empty message, so the user sees nothing;
            // getVoiceName is never asked about it.
            completion (msgReply ({}));
            return;
        }
        saveWithChooser ("Save sound", "Vorn " + processor.getVoiceName (voice) + ".vornsound", "*.vornsound",
                         soundFileBytes (processor, voice), std::move (completion));
    }
    else if (verb == "soundLoad")
    {
        openWithChooser ("Load sound", "*.vornsound", [this] (const juce::MemoryBlock& b) { return soundLoadReply (b); },
                         std::move (completion));
    }
    else if (verb == "midiExport")
    {
        const auto pattern = processor.snapshotPatternForExport();
        const bool gm = processor.isGmNoteMap();
        // The note map choice is read once, so every lane of the file is written with the same
        // map.
        auto bytes = buildPatternMidi (pattern, [this, gm] (int lane) { return processor.voiceToNote (lane, gm); });
        saveWithChooser ("Export MIDI", "Vorn pattern " + formatBpm (pattern.bpm) + " BPM.mid", "*.mid", std::move (bytes),
                         std::move (completion));
    }
    else if (verb == "midiImport")
    {
        openWithChooser ("Import MIDI", "*.mid;*.midi", [this] (const juce::MemoryBlock& b) { return midiImportReply (b); },
                         std::move (completion));
    }
    else if (verb == "wav")
    {
        renderFlow (args, std::move (completion));
    }
    else
    {
        // An unknown or absent verb still completes, with nothing to show, so the page is not left
        // waiting.
        completion (msgReply ({}));
    }
}

void FileExchange::openDialog (const FileDialogRequest& request, std::function<void (const juce::File&)> closed)
{
    dialog.reset(); // at most one dialog: the previous one goes before the next is made
    dialog = makeDialog (request);
    if (dialog == nullptr)
    {
        closed ({});
        return;
    }
    // Raised before launch, since a dialog may answer from inside it: the callback lowers the
    // flag, and raising it afterwards would leave the exchange busy for good.
    busy = true;
    dialog->launch (std::move (closed));
}

void FileExchange::saveWithChooser (const juce::String& title, const juce::String& defaultName, const juce::String& pattern,
                                    juce::MemoryBlock bytes, std::function<void (juce::var)> completion)
{
    if (bytes.isEmpty())
    {
        completion (msgReply ("Nothing to save"));
        return;
    }

    // Shared, not copied per callback copy: a loop's bytes can be hundreds of megabytes.
    offerSave (title, getLastFolder().getChildFile (defaultName), pattern,
               std::make_shared<const juce::MemoryBlock> (std::move (bytes)), std::move (completion));
}

// Shows the save dialog and writes the file in its callback. It may call itself for a second
// question, which is why the callback keeps the title, the pattern and a share of the bytes.
void FileExchange::offerSave (const juce::String& title, const juce::File& initialFile, const juce::String& pattern,
                              std::shared_ptr<const juce::MemoryBlock> data, std::function<void (juce::var)> completion)
{
    openDialog ({ title, initialFile, pattern, saveDialogFlags },
                [this, alive = alive, title, pattern, data, completion] (const juce::File& chosen) {
                    if (! alive->load())
                        return;
                    // Lowered ahead of every way out, so that the completion may start the next
                    // command straight away.
                    busy = false;
                    if (chosen == juce::File())
                    {
                        completion (msgReply ({}));
                        return;
                    }
                    // The pattern "*.vornpreset" gives ".vornpreset", so a typed "beat" is saved
                    // as "beat.vornpreset". This needs a pattern with a single wildcard.
                    const auto extension = pattern.fromFirstOccurrenceOf ("*", false, false);
                    const auto file = chosen.hasFileExtension (extension) ? chosen : chosen.withFileExtension (extension);
                    // The dialog's overwrite question was about the name as typed: a file that the
                    // added extension would replace is asked about again, with its own name.
                    if (file != chosen && file.exists())
                    {
                        // The new dialog starts with the completed name. Accepting it gives a file
                        // equal to the chosen one, so the questions end there.
                        offerSave (title, file, pattern, data, completion);
                        return;
                    }
                    setLastFolder (file.getParentDirectory());
                    const bool written = replaceFileContent (file, data->getData(), data->getSize());
                    completion (msgReply (written ? "Saved " + file.getFileNameWithoutExtension()
                                                  : juce::String ("Can't write the file")));
                });
}

// The parser runs only on a file that was read whole, and its return value is the reply, error
// texts included.
void FileExchange::openWithChooser (const juce::String& title, const juce::String& patterns, ParseReply parse,
                                    std::function<void (juce::var)> completion)
{
    openDialog ({ title, getLastFolder(), patterns, openDialogFlags },
                [this, alive = alive, parse = std::move (parse), completion = std::move (completion)] (const juce::File& chosen) {
                    if (! alive->load())
                        return;
                    busy = false;
                    if (chosen == juce::File())
                    {
                        completion (msgReply ({}));
                        return;
                    }
                    setLastFolder (chosen.getParentDirectory());
                    juce::MemoryBlock bytes;
                    if (! readWholeFile (chosen, bytes))
                    {
                        completion (msgReply ("Can't read the file"));
                        return;
                    }
                    completion (parse (bytes));
                });
}

juce::File FileExchange::getLastFolder() const
{
    if (const auto settings = openSettingsFile ("Files"))
    {
        // A stored value that is not an absolute path of an existing folder is ignored.
        const auto path = settings->getValue (folderKey);
        // The File constructor expects a full path, so the text is tested before a File is made of
        // it.
        if (path.isNotEmpty() && juce::File::isAbsolutePath (path))
            if (const juce::File folder (path); folder.isDirectory())
                return folder;
    }
    const auto fallback = juce::File::getSpecialLocation (juce::File::userDocumentsDirectory).getChildFile ("Kestrune/Vorn");
    fallback.createDirectory();
    return fallback;
}

void FileExchange::setLastFolder (const juce::File& folder)
{
    if (const auto settings = openSettingsFile ("Files"))
    {
        settings->setValue (folderKey, folder.getFullPathName());
        // Written out at once, so the folder is remembered even if the program ends abruptly.
        settings->saveIfNeeded();
    }
}

juce::String FileExchange::formatBpm (double bpm)
{
    if (! std::isfinite (bpm))
        return "0";
    bpm = juce::jlimit (-1.0e9, 1.0e9, bpm);
    const double whole = std::round (bpm);
    // Values this near a whole number would otherwise print as "120.0": 119.96 and 120.04 both
    // give "120", while 97.54 gives "97.5". The clamp above keeps the cast within 64 bits.
    if (std::abs (bpm - whole) < 0.05)
        return juce::String ((juce::int64) whole);
    return juce::String (bpm, 1);
}

juce::var FileExchange::presetLoadReply (const juce::MemoryBlock& bytes)
{
    const auto error = loadPresetBytes (processor, bytes);
    if (error.isNotEmpty())
        return msgReply (error);
    // "reload" tells the page that the processor's state was replaced as a whole.
    return replyWith ("Loaded", "reload", true);
}

juce::var FileExchange::soundLoadReply (const juce::MemoryBlock& bytes)
{
    int voice = -1;
    const auto error = loadSoundBytes (processor, bytes, voice);
    if (error.isNotEmpty())
        return msgReply (error);
    // The index comes from the file, not from the page, so the page learns here which voice
    // changed. The initial -1 is not sent, as a failed load returns earlier.
    return replyWith ("Loaded", "voice", voice);
}

// Changes nothing in the processor: the current pattern only supplies the number of lanes and
// steps, and the imported steps travel to the page in "seq".
juce::var FileExchange::midiImportReply (const juce::MemoryBlock& bytes)
{
    const auto pattern = processor.snapshotPatternForExport();
    const int lanes = (int) pattern.lanes.size();
    const int maxSteps = pattern.maxSteps;
    const auto result = importMidiPattern (bytes, lanes, maxSteps, processor.isGmNoteMap(),
                                           [this] (int note, bool gm) { return processor.noteToVoice (note, gm); });
    if (result.error.isNotEmpty())
        return msgReply (result.error);

    // Every lane as the full row of cells, whatever the imported length.
    static constexpr char hex[] = "0123456789abcdef";
    juce::Array<juce::var> laneTexts, velocityTexts;
    for (int l = 0; l < lanes; ++l)
    {
        juce::String cells, velocities;
        cells.preallocateBytes ((size_t) maxSteps + 1);
        velocities.preallocateBytes ((size_t) maxSteps * 2 + 1);
        for (int s = 0; s < maxSteps; ++s)
        {
            // Imported rows may be fewer or shorter than the grid. Cells outside them become 0
            // with velocity 110, so the texts always cover the full grid.
            const bool inRow = (size_t) l < result.steps.size() && (size_t) s < result.steps[(size_t) l].size();
            const bool hasVelocity = (size_t) l < result.velocities.size() && (size_t) s < result.velocities[(size_t) l].size();
            const int cell = inRow ? juce::jlimit (0, 2, (int) result.steps[(size_t) l][(size_t) s]) : 0;
            const int velocity = juce::jlimit (1, 127, hasVelocity ? (int) result.velocities[(size_t) l][(size_t) s] : 110);
            cells << (juce::juce_wchar) ('0' + cell);
            // Two hex digits per step: 110 is 6 * 16 + 14 and gives "6e", 1 gives "01". With the
            // limit of 127 the first digit never passes 7.
            velocities << (juce::juce_wchar) hex[velocity >> 4] << (juce::juce_wchar) hex[velocity & 15];
        }
        laneTexts.add (cells);
        velocityTexts.add (velocities);
    }

    auto* seq = new juce::DynamicObject();
    seq->setProperty ("lanes", laneTexts);
    seq->setProperty ("vels", velocityTexts);
    seq->setProperty ("length", result.length);
    // A host that supplies the tempo keeps it; the file's tempo would only be overruled.
    if (std::isfinite (result.bpm) && result.bpm > 0.0 && ! processor.isHostTempoKnown())
        seq->setProperty ("bpm", result.bpm);
    return replyWith ("Imported", "seq", juce::var (seq));
}

void FileExchange::renderFlow (const juce::Array<juce::var>& args, std::function<void (juce::var)> completion)
{
    const int bars = juce::jlimit (1, maxBars, intArgument (args, 1, 1));
    // Read once, so the clone, the render and the file name agree on the tempo even if it changes
    // meanwhile.
    const double bpm = processor.snapshotPatternForExport().bpm;
    const double current = processor.getProcessor().getSampleRate();
    const double rate = std::isfinite (current) && current > 0.0 ? current : fallbackSampleRate;

    std::shared_ptr<juce::AudioProcessor> clone;
    try
    {
        // Made on the message thread before the render starts. An exception and a null clone end
        // in the same reply, with busy not yet raised.
        clone = processor.cloneForRender (bpm);
    }
    catch (const std::exception&)
    {
    }
    if (clone == nullptr)
    {
        completion (msgReply ("Can't render"));
        return;
    }

    const auto defaultName = "Vorn loop " + juce::String (bars) + (bars == 1 ? " bar " : " bars ") + formatBpm (bpm) + " BPM.wav";

    // A finished render leaves its thread joinable, and assigning to a joinable std::thread ends
    // the program, hence the join below. It hardly waits: busy was down, so the earlier render has
    // already handed over its result.
    busy = true;
    abort.store (false);
    if (renderThread.joinable())
        renderThread.join();

    // The job hands the clone and the completion on to the message thread, keeping no share:
    // the clone is destroyed there, never on the render thread.
    auto job = [self = this, alive = alive, clone, rate, bpm, bars, completion, defaultName]() mutable {
        // The raw pointer is valid here because the destructor joins this thread before the
        // members go.
        auto loop = renderLoop (self->processor, *clone, rate, bpm, bars, &self->abort);
        auto bytes = std::make_shared<juce::MemoryBlock> (encodeWav (loop, rate));
        // Frees the samples now that the encoded bytes exist, so both are not held during the
        // hand-over.
        loop.setSize (0, 0);
        juce::MessageManager::callAsync ([self, alive = std::move (alive), clone = std::move (clone), bytes = std::move (bytes),
                                          completion = std::move (completion), defaultName]() mutable {
            onRenderDone (self, std::move (alive), std::move (clone), std::move (bytes), std::move (completion), defaultName);
        });
    };
    // Drops this function's share so that only the job holds the clone. The completion was copied
    // into the job instead, because the failure branch below still needs it.
    clone.reset();

    try
    {
        renderThread = std::thread (std::move (job));
    }
    catch (const std::system_error&)
    {
        busy = false;
        completion (msgReply ("Can't render"));
    }
}

// Static because the object may be gone when the message arrives: self must not be used before
// alive has been tested.
void FileExchange::onRenderDone (FileExchange* self, std::shared_ptr<std::atomic<bool>> alive,
                                 std::shared_ptr<juce::AudioProcessor> clone, std::shared_ptr<juce::MemoryBlock> bytes,
                                 std::function<void (juce::var)> completion, const juce::String& defaultName)
{
    // Released before the test, so the clone is destroyed on the message thread in either case.
    clone.reset();
    if (! alive->load())
        return;
    self->busy = false;
    // Tested here so that a render without output answers "Can't render"; saveWithChooser would
    // call it "Nothing to save".
    if (bytes == nullptr || bytes->isEmpty())
    {
        completion (msgReply ("Can't render"));
        return;
    }
    self->saveWithChooser ("Export loop", defaultName, "*.wav", std::move (*bytes), std::move (completion));
}
