/*
 * Remembers which kit the sound settings came from and compares the live parameters with the
 * values recorded at that time. A change of kit ends in record, which replaces source, name and
 * values together under one lock, and the readers take the same lock. Whether the kit is edited is
 * worked out on demand, so moving a parameter back to its recorded value clears the mark again.
 * The same fields travel as attributes of the state's root element, and reading them back expects
 * the parameters to be restored already.
 */
#include "processor/KitState.h"

#include "processor/NumberText.h"

#include <cmath>

namespace
{
// Live values snap to whole numbers; anything closer than this is the same value.
constexpr float kitTolerance = 0.01f;
} // namespace

KitState::KitState (kestrune::Kq21& kits) : kitInterface (&kits) {}

void KitState::record (KitSource newSource, const juce::String& newName, KitValues newValues)
{
    const juce::ScopedLock sl (lock);
    source = newSource;
    name = newName;
    values = std::move (newValues);
}

void KitState::resetToFirstFactoryKit()
{
    // The factory table must hold at least one kit for front(). The recorded values are the kit's
    // own, so the kit reads as edited at once if the live parameters differ from them.
    record (KitSource::factory, kitInterface->factoryKits().front().name, factoryKitValues (*kitInterface, 0));
}

void KitState::setCurrentKit (KitSource newSource, const juce::String& newName, const KitValues& newValues, bool apply)
{
    if (apply)
    {
        // Outside the lock: notifying the host must never happen while it is held.
        const auto ids = kitInterface->getKitParameterIds();
        auto& processor = kitInterface->getProcessor();
        // The shorter list bounds the loop, so a short value list leaves the later parameters as
        // they are.
        const int count = juce::jmin (ids.size(), (int) newValues.size());
        for (int i = 0; i < count; ++i)
        {
            auto* p = findRangedParameter (processor, ids[i]);
            if (p == nullptr)
                continue;
            const float wanted = newValues[(size_t) i];
            // A live 64 against a wanted 64.005 is within the tolerance, so the host sees no
            // gesture for it.
            if (std::fabs (parameterValue (*p) - wanted) > kitTolerance)
            {
                p->beginChangeGesture();
                p->setValueNotifyingHost (p->convertTo0to1 (wanted));
                p->endChangeGesture();
            }
        }
    }
    // Recorded last, and with the wanted values rather than values read back. Until then
    // isKitEdited still compares with the previous kit.
    record (newSource, newName, newValues);
}

bool KitState::isKitEdited()
{
    const juce::ScopedLock sl (lock);
    // A custom kit, or a user kit whose stored values were unusable, has nothing to compare with
    // and counts as edited.
    if (values.empty())
        return true;

    // Looked up once and kept, since each search walks the parameter list. An id that is not found
    // is stored as null so that the indices stay in step with values.
    if (parameterCache.empty())
    {
        auto& processor = kitInterface->getProcessor();
        for (const auto& id : kitInterface->getKitParameterIds())
            parameterCache.push_back (findRangedParameter (processor, id));
    }

    if (parameterCache.size() != values.size())
        return true;

    for (size_t i = 0; i < values.size(); ++i)
    {
        const auto* p = parameterCache[i];
        if (p == nullptr || std::fabs (parameterValue (*p) - values[i]) > kitTolerance)
            return true;
    }
    return false;
}

KitSource KitState::getKitSource()
{
    const juce::ScopedLock sl (lock);
    return source;
}

juce::String KitState::getKitDisplayName()
{
    const juce::ScopedLock sl (lock);
    // The stored name is untouched; an empty one merely shows as "Custom".
    return (source != KitSource::custom && name.isNotEmpty()) ? name : juce::String ("Custom");
}

void KitState::setCustomKit()
{
    record (KitSource::custom, {}, {});
}

void KitState::writeKitAttributes (juce::XmlElement& root)
{
    const bool edited = isKitEdited();
    const juce::ScopedLock sl (lock);

    juce::StringArray pieces;
    for (auto v : values)
        pieces.add (formatKitValue (v));

    root.setAttribute ("kitSource", kitSourceText (source));
    root.setAttribute ("kitName", name);
    root.setAttribute ("kitEdited", edited ? 1 : 0);
    // Values 64, 0 and 12.5 become "64,0,12.500". With no values the text is empty, and
    // parseKitRef turns that back into an empty list.
    root.setAttribute ("kitRef", pieces.joinIntoString (","));
}

// The stored values of a state's "kitRef", or an empty list when it is unusable. The text
// comes from the host's project, so every piece must be a plain finite number; values are
// kept within their parameter's range.
KitValues KitState::parseKitRef (const juce::String& text)
{
    juce::StringArray pieces;
    pieces.addTokens (text, ",", {});
    const auto ids = kitInterface->getKitParameterIds();
    // A shorter list is accepted, and the parameters past its end keep their defaults. More pieces
    // than kit parameters make the whole text unusable.
    if (pieces.isEmpty() || pieces.size() > ids.size())
        return {};

    auto reference = defaultKitValues (*kitInterface);
    if (reference.size() < (size_t) pieces.size())
        return {};

    auto& processor = kitInterface->getProcessor();
    for (int i = 0; i < pieces.size(); ++i)
    {
        const auto& piece = pieces[i];
        float value = 0.0f;
        // An empty piece counts as 0 before the range is applied, so "64,,10" reads as 64, 0 and
        // 10.
        if (piece.isNotEmpty())
        {
            double parsed = 0.0;
            // The character check is stricter than readNumber, which also takes exponents, a plus
            // sign and outer spaces: "1e3" is refused here.
            if (! piece.containsOnly ("0123456789.-") || ! readNumber (piece, parsed))
                return {};
            value = (float) parsed;
            // A finite double can still overflow to infinity when narrowed to float.
            if (! std::isfinite (value))
                return {};
        }
        if (const auto* parameter = findRangedParameter (processor, ids[i]))
        {
            const auto& range = parameter->getNormalisableRange();
            value = juce::jlimit (range.start, range.end, value);
        }
        reference[(size_t) i] = value;
    }
    return reference;
}

void KitState::restoreKitAttributes (const juce::XmlElement& root)
{
    const auto current = currentKitValues (*kitInterface);
    const auto& table = kitInterface->factoryKits();

    if (! root.hasAttribute ("kitSource"))
    {
        // A state saved before kits were recorded: recognise an untouched factory kit.
        for (size_t i = 0; i < table.size(); ++i)
        {
            // This match is exact, without the tolerance used elsewhere; one parameter off its kit
            // value is enough to miss.
            if (factoryKitValues (*kitInterface, (int) i) == current)
            {
                record (KitSource::factory, table[i].name, current);
                return;
            }
        }
        setCustomKit();
        return;
    }

    const auto sourceText = root.getStringAttribute ("kitSource");
    const auto kitName = root.getStringAttribute ("kitName");
    auto reference = parseKitRef (root.getStringAttribute ("kitRef"));

    if (sourceText == "factory")
    {
        for (size_t i = 0; i < table.size(); ++i)
        {
            if (kitName == table[i].name)
            {
                // Falling back to the table's values keeps edits detectable. A usable stored
                // reference wins, even where the table differs from it.
                if (reference.empty())
                    reference = factoryKitValues (*kitInterface, (int) i);
                record (KitSource::factory, table[i].name, std::move (reference));
                return;
            }
        }
    }
    else if (sourceText == "user")
    {
        const auto cleanName = sanitiseKitName (kitName);
        if (cleanName.isNotEmpty())
        {
            // The reference may be empty here; the kit then keeps its name but reads as edited.
            record (KitSource::user, cleanName, std::move (reference));
            return;
        }
    }
    // Unknown sources, factory names missing from the table and user names that clean down to
    // nothing end here, and their reference is dropped.
    setCustomKit();
}

juce::var KitState::currentKitJson()
{
    auto* object = new juce::DynamicObject();
    object->setProperty ("name", getKitDisplayName());
    object->setProperty ("src", juce::String (kitSourceText (getKitSource())));
    object->setProperty ("edited", isKitEdited());
    // The var holds a counted reference to the new object, so nothing has to delete it.
    return juce::var (object);
}
