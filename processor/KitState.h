#pragma once

#include "processor/FactoryKit.h"
#include "processor/KitValues.h"
#include "processor/Kq21.h"

#include <juce_audio_processors/juce_audio_processors.h>

#include <vector>

// An entry of the list of all kits the kit library walks.
struct KitEntry
{
    KitSource source;
    juce::String name;
};

// The current kit: where the sound settings were last set from, its name, and the values it
// had then. Whether it has been edited since is derived from the live parameters.
class KitState
{
public:
    explicit KitState (kestrune::Kq21& kitInterface);

    // Makes factory kit 0 current without touching any parameter.
    void resetToFirstFactoryKit();

    // With apply, first sets (as host-notified gestures) every parameter that differs by
    // more than 0.01; then records the kit.
    void setCurrentKit (KitSource source, const juce::String& name, const KitValues& values, bool apply);

    bool isKitEdited();
    KitSource getKitSource();
    juce::String getKitDisplayName();
    void setCustomKit();

    // The kit attributes of the plug-in state's root element.
    void writeKitAttributes (juce::XmlElement& root);
    void restoreKitAttributes (const juce::XmlElement& root);

    // The page's kit object: "name", "src", "edited".
    juce::var currentKitJson();

private:
    void record (KitSource newSource, const juce::String& newName, KitValues newValues);
    KitValues parseKitRef (const juce::String& text);

    kestrune::Kq21* kitInterface;
    juce::CriticalSection lock;
    KitSource source = KitSource::factory;
    juce::String name;
    KitValues values;
    std::vector<juce::RangedAudioParameter*> parameterCache;
};
