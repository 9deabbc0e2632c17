#include "editor/InterfaceSettings.h"

#include "editor/PageValues.h"
#include "processor/SettingsFile.h"
#include "processor/TextNesting.h"
#include "processor/VornProcessor.h"

namespace
{
const juce::String settingsName ("UI");
const juce::Identifier uiKey ("ui");

// Radar counts as known only while the same settings object has its flag set; otherwise the caller
// falls back to the full interface.
bool isKnownInterface (const juce::String& choice, const juce::var& settings)
{
    using namespace interfaceChoices;
    if (choice == full || choice == kamon || choice == hanko || choice == compact)
        return true;
    return choice == radar && (bool) settings.getProperty ("radar", false);
}
} // namespace

juce::PropertiesFile::Options uiSettingsOptions()
{
    return settingsFileOptions (settingsName);
}

juce::var loadUiSettings()
{
    const auto file = openSettingsFile (settingsName);
    const auto text = file->getValue (uiKey.toString());
    // A damaged file must not overflow the stack of JUCE's recursive parser.
    const auto parsed = isJsonNestingWithin (text) ? juce::JSON::parse (text) : juce::var();
    if (parsed.getDynamicObject() != nullptr)
        return parsed;
    return juce::var (new juce::DynamicObject());
}

void saveUiSettings (const juce::var& settings)
{
    const auto file = openSettingsFile (settingsName);
    file->setValue (uiKey.toString(), oneLineJson (settings));
    file->saveIfNeeded();
}

juce::var loadViewState()
{
    auto settings = loadUiSettings();
    auto* object = settings.getDynamicObject();

    // Each deliverable keeps its own interface choice; the page only ever sees "iface".
    const juce::Identifier ownKey (isStandaloneApplication() ? "iface" : "pluginIface");
    // A missing choice reads as an empty string, which is not a known interface and so becomes
    // full.
    const auto choice = object->getProperty (ownKey).toString();
    object->setProperty ("iface", isKnownInterface (choice, settings) ? choice : juce::String (interfaceChoices::full));
    object->removeProperty ("pluginIface");

    const auto skin = object->getProperty ("skin").toString();
    if (skin != interfaceSkins::slate && skin != interfaceSkins::section9)
        object->setProperty ("skin", interfaceSkins::slate);

    return settings;
}

bool loadStartLast()
{
    const auto value = loadUiSettings().getProperty ("startLast", juce::var());
    // Only a real bool counts: a stored number 0 still gives true.
    return value.isBool() ? (bool) value : true;
}
