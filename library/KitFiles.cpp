#include "library/KitFiles.h"

#include "library/FileReplace.h"
#include "processor/SettingsFile.h"
#include "processor/TextNesting.h"

#include <cmath>
#include <limits>

namespace
{
const char* const kitsFolderVariable = "KESTRUNE_KITS_FOLDER";
const char* const kitExtension = ".kit";
const char* const kitWildcard = "*.kit";
const char* const kitFormat = "kestrune-kit";
const char* const productName = "Vorn";

// The kit file revision written; a file of a later one is refused.
constexpr int kitFileVersion = 1;

juce::Array<juce::File> kitFilesIn (const juce::File& folder)
{
    return folder.findChildFiles (juce::File::findFiles, false, kitWildcard, juce::File::FollowSymlinks::yes);
}

// A sanitised name holds no separator and cannot begin with a full stop, so its kit file always
// lies directly in the folder.
juce::File kitFileNamed (const juce::File& folder, const juce::String& sanitisedName)
{
    return plainChildFile (folder, sanitisedName + kitExtension);
}

// A number rounded half away from zero and kept inside the parameter's range.
float kitValueFor (const juce::RangedAudioParameter& parameter, double value)
{
    const auto& range = parameter.getNormalisableRange();
    return (float) juce::jlimit ((double) range.start, (double) range.end, std::round (value));
}

// Stores a value for a kit parameter id given in a file; false when the id is not one.
bool storeKitValue (kestrune::Kq21& kits, const juce::StringArray& ids, KitValues& values,
                    const juce::String& id, double value)
{
    const int position = ids.indexOf (id);
    if (position < 0 || position >= (int) values.size() || ! std::isfinite (value))
        return false;
    const auto* parameter = findRangedParameter (kits.getProcessor(), id);
    if (parameter == nullptr)
        return false;
    values[(size_t) position] = kitValueFor (*parameter, value);
    return true;
}

juce::String parseKitJson (kestrune::Kq21& kits, const juce::String& text, KitValues& values, juce::String& name)
{
    if (! isJsonNestingWithin (text))
        return "Not a kit file";
    const auto parsed = juce::JSON::parse (text);
    auto* kit = parsed.getDynamicObject();
    if (kit == nullptr || kit->getProperty ("format").toString() != kitFormat)
        return "Not a kit file";

    const auto product = kit->getProperty ("product").toString();
    if (product != productName)
        return "This kit is for " + (product.isEmpty() ? juce::String ("another machine") : product)
               + ", not " + productName;

    if (integerOf (kit->getProperty ("version")) > kitFileVersion)
        return juce::String ("Made by a newer ") + productName;

    auto* params = kit->getProperty ("params").getDynamicObject();
    if (params == nullptr)
        return "Damaged kit";

    const auto ids = kits.getKitParameterIds();
    for (const auto& member : params->getProperties())
    {
        const auto& value = member.value;
        if (value.isInt() || value.isInt64() || value.isDouble())
            storeKitValue (kits, ids, values, member.name.toString(), (double) value);
    }

    const auto fileName = sanitiseKitName (kit->getProperty ("name").toString());
    if (fileName.isNotEmpty())
        name = fileName;
    return {};
}

juce::String parsePresetAsKit (kestrune::Kq21& kits, const juce::String& text, KitValues& values)
{
    const auto root = isXmlNestingWithin (text) ? juce::XmlDocument::parse (text) : nullptr;
    if (root == nullptr || ! root->getTagName().equalsIgnoreCase ("Kestrune")
        || root->getStringAttribute ("kind") != "preset")
        return "Not a kit file";

    const auto product = root->getStringAttribute ("product");
    if (product != productName)
        return "This preset is for " + product + ", not " + productName;

    const juce::XmlElement* state = nullptr;
    for (auto* child : root->getChildIterator())
        if (! child->isTextElement())
        {
            state = child;
            break;
        }
    if (state == nullptr)
        return "Damaged preset";

    const auto ids = kits.getKitParameterIds();
    int stored = 0;
    for (auto* param : state->getChildIterator())
    {
        if (! param->getTagName().equalsIgnoreCase ("PARAM") || ! param->hasAttribute ("value"))
            continue;
        // A preset is read as leniently as the kit importer always read it: a value that does
        // not begin with a number reads as 0.
        if (storeKitValue (kits, ids, values, param->getStringAttribute ("id"), param->getDoubleAttribute ("value")))
            ++stored;
    }
    return stored > 0 ? juce::String() : juce::String ("Damaged preset");
}

// Windows keeps these names (with any extension) for its devices: a kit file cannot carry one.
bool isDeviceName (const juce::String& sanitisedName)
{
    const auto stem = sanitisedName.upToFirstOccurrenceOf (".", false, false).trimEnd().toUpperCase();
    for (const auto* device : { "CON", "PRN", "AUX", "NUL", "CONIN$", "CONOUT$" })
        if (stem == device)
            return true;
    return stem.length() == 4 && (stem.startsWith ("COM") || stem.startsWith ("LPT"))
           && juce::String ("123456789").containsChar (stem.getLastCharacter());
}
} // namespace

juce::File getKitsFolder()
{
    const auto fromEnvironment = juce::SystemStats::getEnvironmentVariable (kitsFolderVariable, {});
    const auto folder = fromEnvironment.isNotEmpty()
                            ? juce::File::getCurrentWorkingDirectory().getChildFile (fromEnvironment)
                            : settingsFolder().getChildFile ("Kits");
    // A folder that cannot be made lists nothing, and saving into it fails with a message.
    folder.createDirectory();
    return folder;
}

juce::StringArray listUserKits()
{
    juce::StringArray names;
    for (const auto& file : kitFilesIn (getKitsFolder()))
    {
        // Every name the page can send is sanitised before it finds a file, so only a name
        // that is its own sanitised form can be loaded or deleted: the others are not listed.
        const auto name = file.getFileNameWithoutExtension();
        if (name.isEmpty() || sanitiseKitName (name) != name || isDeviceName (name))
            continue;
        if (! names.contains (name, true))
            names.add (name);
    }
    names.sortNatural();
    return names;
}

juce::File findKitFile (const juce::String& name)
{
    const auto sanitised = sanitiseKitName (name);
    const auto folder = getKitsFolder();
    for (const auto& file : kitFilesIn (folder))
        if (! file.getFileName().startsWithChar ('.') && file.getFileNameWithoutExtension().equalsIgnoreCase (sanitised))
            return file;
    return kitFileNamed (folder, sanitised);
}

juce::File plainChildFile (const juce::File& folder, const juce::String& fileName)
{
    return juce::File (folder.getFullPathName() + juce::File::getSeparatorString() + fileName);
}

bool isUsableKitName (const juce::String& sanitisedName)
{
    return sanitisedName.isNotEmpty() && ! isDeviceName (sanitisedName);
}

juce::String writeKitJson (kestrune::Kq21& kits, const juce::String& name, const KitValues& values)
{
    const juce::String newLine ("\n");
    juce::String text;
    text << "{" << newLine
         << "  \"format\": \"" << kitFormat << "\"," << newLine
         << "  \"version\": " << kitFileVersion << "," << newLine
         << "  \"product\": \"" << productName << "\"," << newLine
         << "  \"name\": " << juce::JSON::toString (sanitiseKitName (name)) << "," << newLine
         << "  \"params\": {" << newLine;

    const auto ids = kits.getKitParameterIds();
    const int count = juce::jmin (ids.size(), (int) values.size());
    for (int i = 0; i < count; ++i)
        text << "    " << juce::JSON::toString (ids[i]) << ": " << formatKitValue (values[(size_t) i])
             << (i + 1 < count ? "," : "") << newLine;

    text << "  }" << newLine << "}" << newLine;
    return text;
}

juce::String parseKit (kestrune::Kq21& kits, const juce::String& text, KitValues& values, juce::String& name)
{
    values = defaultKitValues (kits);
    const auto trimmed = text.trimStart();
    auto message = trimmed.startsWithChar ('{') ? parseKitJson (kits, trimmed, values, name)
                                                : parsePresetAsKit (kits, trimmed, values);
    if (message.isNotEmpty())
        values = defaultKitValues (kits);
    return message;
}

juce::String saveKitToFolder (kestrune::Kq21& kits, const juce::String& name, const KitValues& values)
{
    const auto sanitised = sanitiseKitName (name);
    if (sanitised.isEmpty())
        return "Name the kit";
    if (isDeviceName (sanitised))
        return "Can't write the kit";

    const auto existing = findKitFile (sanitised);
    const auto target = kitFileNamed (getKitsFolder(), sanitised);
    // Another spelling of the name is a case-only rename, and its old file goes once the new
    // one is in place. A file of exactly the target's name is another kit, never removed.
    const bool renames = existing.existsAsFile() && existing.getFileName() != target.getFileName()
                         && (! target.exists() || existing.getFileIdentifier() == target.getFileIdentifier());

    if (! replaceFileContent (target, writeKitJson (kits, sanitised, values)))
        return "Can't write the kit";

    // Where letter case makes no difference to the file system the move replaced that very
    // file: it is the new kit now.
    if (renames && existing.getFileIdentifier() != target.getFileIdentifier())
        existing.deleteFile();
    return {};
}

juce::int64 integerOf (const juce::var& value)
{
    if (value.isDouble())
    {
        // Truncated like any integer reading, but kept in range first.
        const double d = (double) value;
        if (! std::isfinite (d))
            return 0;
        return (juce::int64) juce::jlimit (-9.0e18, 9.0e18, std::trunc (d));
    }
    if (value.isString())
        return value.toString().getLargeIntValue();
    return (juce::int64) value;
}
