#include "library/KitLibrary.h"

#include "library/FileReplace.h"
#include "library/KitFiles.h"
#include "processor/Utf8.h"

#include <utility>

namespace
{
// A kit file's text, a byte-order mark skipped; false when its bytes are not valid UTF-8,
// which JUCE's text functions assume.
bool kitFileText (const juce::MemoryBlock& bytes, juce::String& text)
{
    // This has to come before the string is made: a UTF-16 file starting with the bytes FF FE is
    // turned away here, since FF can't occur in UTF-8, and never reaches JUCE's own UTF-16
    // detection.
    if (! isValidUtf8 (bytes.getData(), bytes.getSize()))
        return false;
    // The cast to int can't overflow because both callers refuse files above maxKitFileBytes
    // first.
    text = juce::String::createStringFromData (bytes.getData(), (int) bytes.getSize());
    return true;
}

// Wraps one juce::FileChooser, which has to stay alive while its asynchronous dialog is open, so
// the library holds this object until the next dialog or its own end.
class NativeKitChooser : public KitChooser
{
public:
    explicit NativeKitChooser (const KitDialogRequest& r)
        : request (r), chooser (r.title, r.start, r.patterns, true, false, nullptr)
    {
    }

    // Turns the dialog's result into the one convention the library checks: an empty File means
    // cancelled. The save flag of the copied request decides between a save and an open dialog.
    void launch (std::function<void (const juce::File&)> onClosed) override
    {
        const int flags = request.save ? juce::FileBrowserComponent::saveMode | juce::FileBrowserComponent::canSelectFiles
                                             | juce::FileBrowserComponent::warnAboutOverwriting
                                       : juce::FileBrowserComponent::openMode | juce::FileBrowserComponent::canSelectFiles;
        chooser.launchAsync (flags, [onClosed = std::move (onClosed)] (const juce::FileChooser& closed) {
            onClosed (closed.getURLResult().isEmpty() ? juce::File() : closed.getResult());
        });
    }

private:
    KitDialogRequest request;
    juce::FileChooser chooser;
};

// Export and import start in Kestrune/Vorn of the user's documents folder.
juce::File documentsFolder()
{
    return juce::File::getSpecialLocation (juce::File::userDocumentsDirectory);
}
} // namespace

std::unique_ptr<KitChooser> makeNativeKitChooser (const KitDialogRequest& request)
{
    return std::make_unique<NativeKitChooser> (request);
}

KitLibrary::KitLibrary (kestrune::Kq21& kits, KitState& state) : KitLibrary (kits, state, makeNativeKitChooser) {}

// Both kits and state are kept by reference or pointer, not owned, so they must outlive the
// library. The alive flag is on the heap because dialog callbacks hold their own share of it.
KitLibrary::KitLibrary (kestrune::Kq21& kits, KitState& state, KitChooserFactory factory)
    : kitInterface (kits),
      kitState (&state),
      chooserFactory (std::move (factory)),
      alive (std::make_shared<std::atomic<bool>> (true))
{
}

KitLibrary::~KitLibrary()
{
    // The flag goes false before the dialog does, so a callback already on its way finds it
    // false and never completes.
    alive->store (false);
    chooser.reset();
    // A callback that still exists holds its own share of the flag, so it can read false even
    // after this release.
    alive.reset();
}

juce::var KitLibrary::kitListJson (const juce::String& message)
{
    auto list = kitState->currentKitJson();
    // The pointer refers to the object that list holds by reference count, so properties set
    // through it are part of the returned var. It is used unchecked: currentKitJson must answer an
    // object.
    auto* object = list.getDynamicObject();

    juce::Array<juce::var> factoryNames;
    for (const auto& kit : kitInterface.factoryKits())
        factoryNames.add (juce::String (kit.name));
    juce::Array<juce::var> userNames;
    for (const auto& name : listUserKits())
        userNames.add (name);

    object->setProperty ("factory", factoryNames);
    object->setProperty ("mine", userNames);
    object->setProperty ("msg", message);
    return list;
}

// stepKit walks this order, so changing it changes which kit comes next.
std::vector<KitEntry> KitLibrary::listAllKits()
{
    std::vector<KitEntry> entries;
    for (const auto& kit : kitInterface.factoryKits())
        entries.push_back ({ KitSource::factory, kit.name });
    for (const auto& name : listUserKits())
        entries.push_back ({ KitSource::user, name });
    return entries;
}

void KitLibrary::handleKitsCommand (const juce::Array<juce::var>& args, std::function<void (juce::var)> completion)
{
    // A missing argument reads as an empty text, so a short command falls through to the ordinary
    // failure messages instead of indexing past the end.
    const auto textArg = [&args] (int index) { return index < args.size() ? args[index].toString() : juce::String(); };
    const auto verb = textArg (0);

    // These two return early because openDialog takes over the completion; reaching the call at
    // the end as well would answer the page twice.
    if (verb == "export")
        return exportKit (std::move (completion));
    if (verb == "import")
        return importKitFile (std::move (completion));

    // Stays empty for an unknown verb, which then just returns the list.
    juce::String message;
    if (verb == "load")
        message = loadKit ({ textArg (1) == "user" ? KitSource::user : KitSource::factory, textArg (2) });
    else if (verb == "step")
        message = stepKit (args.size() > 1 && integerOf (args[1]) < 0 ? -1 : 1);
    else if (verb == "save")
        message = saveCurrentKit();
    else if (verb == "saveAs")
        message = saveKitAs (textArg (1));
    else if (verb == "delete")
        message = deleteKit (textArg (1));

    // The list is built after the verb has run, so a kit just saved or deleted already shows
    // correctly.
    completion (kitListJson (message));
}

juce::String KitLibrary::loadKit (const KitEntry& entry)
{
    juce::String message;
    tryLoadKit (entry, message);
    return message;
}

bool KitLibrary::tryLoadKit (const KitEntry& entry, juce::String& message)
{
    if (entry.source == KitSource::user)
    {
        const auto file = findKitFile (entry.name);
        message = "Can't read " + entry.name;
        if (! isUsableKitName (sanitiseKitName (entry.name)) || ! file.existsAsFile() || file.getSize() > maxKitFileBytes)
            return false;

        juce::MemoryBlock bytes;
        if (! file.loadFileAsData (bytes))
            return false;
        juce::String text;
        message = "Not a kit file";
        if (! kitFileText (bytes, text))
            return false;

        KitValues values;
        juce::String nameInFile;
        message = parseKit (kitInterface, text, values, nameInFile);
        if (message.isNotEmpty())
            return false;

        // The kit is named after its file, whatever its "name" key says.
        const auto name = file.getFileNameWithoutExtension();
        kitState->setCurrentKit (KitSource::user, name, values, true);
        message = "Loaded " + name;
        return true;
    }

    const auto& table = kitInterface.factoryKits();
    for (size_t i = 0; i < table.size(); ++i)
    {
        if (entry.name == table[i].name)
        {
            kitState->setCurrentKit (KitSource::factory, entry.name, factoryKitValues (kitInterface, (int) i), true);
            message = "Loaded " + entry.name;
            return true;
        }
    }
    message = "No such kit";
    return false;
}

juce::String KitLibrary::stepKit (int direction)
{
    const auto entries = listAllKits();
    if (entries.empty())
        return {};

    const auto source = kitState->getKitSource();
    const auto name = kitState->getKitDisplayName();
    int position = -1;
    for (size_t i = 0; i < entries.size(); ++i)
        if (entries[i].source == source && entries[i].name.equalsIgnoreCase (name))
            position = (int) i;

    // A kit that fails to load is stepped past, or stepping would stick at it for good.
    const int n = (int) entries.size();
    int next = position >= 0 ? (n + position + direction) % n : (direction > 0 ? 0 : n - 1);
    juce::StringArray skipped;
    for (int tried = 0; tried < n; ++tried, next = (n + next + direction) % n)
    {
        juce::String message;
        if (tryLoadKit (entries[(size_t) next], message))
            return message;
        skipped.add (entries[(size_t) next].name);
    }
    return "Can't read " + skipped.joinIntoString (", ");
}

juce::String KitLibrary::saveCurrentKit()
{
    // Only a user kit can be overwritten in place; for other sources nothing is written and the
    // page gets an empty message.
    if (kitState->getKitSource() != KitSource::user)
        return {};

    const auto name = sanitiseKitName (kitState->getKitDisplayName());
    const auto values = currentKitValues (kitInterface);
    const auto message = saveKitToFolder (kitInterface, name, values);
    if (message.isNotEmpty())
        return message;
    // The parameters already hold these values: only the record changes.
    kitState->setCurrentKit (KitSource::user, name, values, false);
    return "Saved " + name;
}

// The record moves to the new name only after the file is written, so a failed save leaves the
// current kit as it was.
juce::String KitLibrary::saveKitAs (const juce::String& requestedName)
{
    const auto name = sanitiseKitName (requestedName);
    const auto values = currentKitValues (kitInterface);
    const auto message = saveKitToFolder (kitInterface, name, values);
    if (message.isNotEmpty())
        return message;
    kitState->setCurrentKit (KitSource::user, name, values, false);
    return "Saved " + name + " to Your kits";
}

juce::String KitLibrary::deleteKit (const juce::String& name)
{
    // The page's name finds the file only once sanitised, so it names the current kit the same way.
    const bool namesCurrentKit = kitState->getKitSource() == KitSource::user
                                 && kitState->getKitDisplayName().equalsIgnoreCase (sanitiseKitName (name));
    const auto file = findKitFile (name);
    if (! isUsableKitName (sanitiseKitName (name)) || ! file.existsAsFile() || ! file.deleteFile())
        return "Can't delete " + name;

    // The parameters keep their values; they just no longer belong to a kit.
    if (namesCurrentKit)
        kitState->setCustomKit();
    return "Deleted " + name;
}

void KitLibrary::exportKit (std::function<void (juce::var)> completion)
{
    // The file holds the kit of this moment, whatever the sound does while the dialog is open.
    const auto name = kitState->getKitDisplayName();
    const auto text = writeKitJson (kitInterface, name, currentKitValues (kitInterface));

    auto folder = documentsFolder().getChildFile ("Kestrune/Vorn");
    folder.createDirectory();
    askForExportFile (plainChildFile (folder, name + ".kit"), text, name, std::move (completion));
}

void KitLibrary::askForExportFile (const juce::File& suggested, const juce::String& text, const juce::String& name,
                                   std::function<void (juce::var)> completion)
{
    openDialog ({ "Export kit", suggested, "*.kit", true }, std::move (completion),
                [this, text, name] (const juce::File& chosen, const PendingReply& pending) {
                    onKitExportChosen (chosen, text, name, pending);
                });
}

void KitLibrary::importKitFile (std::function<void (juce::var)> completion)
{
    openDialog ({ "Import kit", documentsFolder(), "*.kit;*.vornpreset", false }, std::move (completion),
                [this] (const juce::File& chosen, const PendingReply& pending) { onKitImportChosen (chosen, pending); });
}

// Puts the new completion in place, swaps the dialog, then answers the replaced request. A factory
// that gives no dialog counts as a cancel, so the page still gets its reply.
void KitLibrary::openDialog (const KitDialogRequest& request,
                             std::function<void (juce::var)> completion,
                             std::function<void (const juce::File&, const PendingReply&)> onChosen)
{
    // One kit dialog at a time. The one this replaces is closed without running its callback,
    // so its request is answered here, as if it had been cancelled.
    auto replaced = std::exchange (pendingReply, std::make_shared<std::function<void (juce::var)>> (std::move (completion)));
    chooser = chooserFactory (request);
    reply (replaced, {});
    if (chooser == nullptr)
        return reply (pendingReply, {});

    // The callback holds shares of the flag and the completion, not just this, because onChosen
    // uses the library and may run only after the flag has been read as true.
    chooser->launch ([flag = alive, pending = pendingReply, onChosen = std::move (onChosen)] (const juce::File& chosen) {
        // Nothing happens once the library is gone or the request has been answered.
        if (flag->load() && *pending != nullptr)
            onChosen (chosen, pending);
    });
}

void KitLibrary::reply (const PendingReply& pending, const juce::String& message)
{
    if (pending == nullptr)
        return;
    // Empties the shared completion before calling it, so a second answer, even one made from
    // inside the completion, finds nothing to call.
    if (auto completion = std::exchange (*pending, nullptr))
        completion (kitListJson (message));
}

void KitLibrary::onKitExportChosen (const juce::File& chosen, const juce::String& text, const juce::String& name, const PendingReply& pending)
{
    if (! alive->load())
        return;
    if (chosen == juce::File())
        return reply (pending, {});

    const auto file = chosen.hasFileExtension (".kit") ? chosen : chosen.withFileExtension (".kit");
    // The dialog's overwrite question was about the name as typed: a file that the added
    // extension would replace is asked about again, with its own name.
    if (file != chosen && file.exists())
        return askForExportFile (file, text, name, std::exchange (*pending, nullptr));
    reply (pending, replaceFileContent (file, text) ? "Exported " + name : juce::String ("Can't write the file"));
}

void KitLibrary::onKitImportChosen (const juce::File& chosen, const PendingReply& pending)
{
    if (! alive->load())
        return;
    if (chosen == juce::File())
        return reply (pending, {});

    // Stands for a file that is missing, empty or too large; the other outcomes overwrite it.
    juce::String message ("Can't read the file");
    juce::MemoryBlock bytes;
    juce::String text;
    // The size is tested again after loading because the file may have grown between the two
    // steps.
    if (chosen.getSize() <= maxKitFileBytes && chosen.loadFileAsData (bytes) && bytes.getSize() > 0
        && (juce::int64) bytes.getSize() <= maxKitFileBytes)
        // Read as loading a kit file reads it: UTF-8, a byte-order mark skipped.
        message = kitFileText (bytes, text) ? importKit (text, chosen.getFileNameWithoutExtension())
                                            : juce::String ("Not a kit file");
    reply (pending, message);
}

juce::String KitLibrary::importKit (const juce::String& text, const juce::String& fileBaseName)
{
    auto name = sanitiseKitName (fileBaseName);
    KitValues values;
    const auto message = parseKit (kitInterface, text, values, name);
    if (message.isNotEmpty())
        return message;
    if (name.isEmpty())
        name = "Imported kit";

    // An import never replaces a user kit: it takes the first free "<name> <n>". The name gives
    // way to the counter, so that the name limit never cuts the counter and repeats a name.
    const auto existing = listUserKits();
    auto candidate = name;
    for (int counter = 2; existing.contains (candidate, true); ++counter)
    {
        const juce::String suffix = " " + juce::String (counter);
        candidate = sanitiseKitName (name.substring (0, juce::jmin (36, maxKitNameLength - suffix.length())) + suffix);
    }

    const auto saved = saveKitToFolder (kitInterface, candidate, values);
    if (saved.isNotEmpty())
        return saved;
    kitState->setCurrentKit (KitSource::user, candidate, values, true);
    return "Imported " + candidate;
}
