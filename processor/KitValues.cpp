/*
 * Turns a processor's live parameters into kit value lists and cleans up kit names and number
 * text. The lists carry no ids: a value is known only by its place in the order of
 * getKitParameterIds, so lists are comparable only while that order stays the same. Defaults and
 * current values go through one shared walk, and a factory kit starts from the defaults and
 * overwrites the entries its table names.
 */
#include "processor/KitValues.h"

#include "processor/FactoryKit.h"

#include <cmath>

namespace
{
using ValueOf = float (*) (const juce::RangedAudioParameter&);

// An id without a ranged parameter adds no entry and moves later values forward, so positions
// match the id list only when every id resolves.
KitValues kitValuesOf (kestrune::Kq21& kits, ValueOf valueOf)
{
    auto& processor = kits.getProcessor();
    KitValues values;
    for (const auto& id : kits.getKitParameterIds())
        if (const auto* p = findRangedParameter (processor, id))
            values.push_back (valueOf (*p));
    return values;
}

bool isForbiddenInName (juce::juce_wchar c)
{
    return c < 0x20 || c == 0x7F || juce::String ("\\/:*?\"<>|").containsChar (c);
}
} // namespace

juce::RangedAudioParameter* findRangedParameter (juce::AudioProcessor& processor, const juce::String& id)
{
    for (auto* p : processor.getParameters())
        if (auto* ranged = dynamic_cast<juce::RangedAudioParameter*> (p))
            if (ranged->getParameterID() == id)
                return ranged;
    return nullptr;
}

float parameterValue (const juce::RangedAudioParameter& p)
{
    return p.convertFrom0to1 (p.getValue());
}

float parameterDefault (const juce::RangedAudioParameter& p)
{
    return p.convertFrom0to1 (p.getDefaultValue());
}

juce::StringArray kitParameterIdsOf (juce::AudioProcessor& processor)
{
    juce::StringArray ids;
    for (auto* p : processor.getParameters())
    {
        if (auto* ranged = dynamic_cast<juce::RangedAudioParameter*> (p))
        {
            const auto id = ranged->getParameterID();
            if (! id.startsWith ("mute_") && id != "note_map" && id != "fill" && id != "fill_every")
                ids.add (id);
        }
    }
    return ids;
}

KitValues defaultKitValues (kestrune::Kq21& kits)
{
    return kitValuesOf (kits, parameterDefault);
}

KitValues currentKitValues (kestrune::Kq21& kits)
{
    return kitValuesOf (kits, parameterValue);
}

KitValues factoryKitValues (kestrune::Kq21& kits, int index)
{
    auto values = defaultKitValues (kits);
    const auto& table = kits.factoryKits();
    if (index < 0 || index >= (int) table.size())
        return values;

    const auto ids = kits.getKitParameterIds();
    auto& processor = kits.getProcessor();
    for (const auto& [id, value] : table[(size_t) index].values)
    {
        const int position = ids.indexOf (id);
        const auto* p = findRangedParameter (processor, id);
        if (position < 0 || p == nullptr || position >= (int) values.size())
            continue;
        const auto& range = p->getNormalisableRange();
        // Rounding comes before limiting, so the result stays in range even if a bound is
        // fractional: with 0..127, 63.6 becomes 64 and 130 becomes 127.
        values[(size_t) position] = juce::jlimit (range.start, range.end, std::round (value));
    }
    return values;
}

juce::String sanitiseKitName (const juce::String& name)
{
    juce::String cleaned;
    for (auto c : name.trim())
        cleaned << juce::String::charToString (isForbiddenInName (c) ? (juce::juce_wchar) '-' : c);

    cleaned = cleaned.trim();
    // Repeats because trimming can expose another dot: ". .kit" becomes ".kit", then "kit". A name
    // of dots alone ends up empty.
    while (cleaned.startsWithChar ('.'))
        cleaned = cleaned.substring (1).trimStart();

    // The cut can land just after a space, hence the second trim.
    if (cleaned.length() > maxKitNameLength)
        cleaned = cleaned.substring (0, maxKitNameLength).trimEnd();
    return cleaned;
}

// Fractions, NaN and magnitudes from 1e9 up skip the int cast and get three decimals.
juce::String formatKitValue (float value)
{
    // Only values in a safe range are printed as integers; kit values always are.
    if (value == std::floor (value) && std::fabs (value) < 1.0e9f)
        return juce::String ((int) value);
    return juce::String (value, 3);
}
