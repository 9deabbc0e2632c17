#pragma once

#include "processor/ExportPattern.h"

#include <juce_audio_processors/juce_audio_processors.h>

#include <memory>

namespace kestrune
{
// What the editor's file-exchange object needs of the processor: the state as a preset,
// the voices and their parameters, the pattern snapshot, the note map and render clones.
class Kq8
{
public:
    virtual ~Kq8() = default;

    virtual juce::AudioProcessor& getProcessor() = 0;
    virtual std::unique_ptr<juce::XmlElement> createPresetXml() = 0;
    virtual bool applyPresetXml (const juce::XmlElement& preset) = 0;
    virtual int getNumVoices() const = 0;
    virtual juce::String getVoiceId (int voice) const = 0;
    virtual juce::String getVoiceName (int voice) const = 0;
    virtual juce::StringArray getVoiceParameterIds (int voice) const = 0;
    virtual ExportPattern snapshotPatternForExport() = 0;
    virtual bool isHostTempoKnown() const = 0;
    virtual bool isGmNoteMap() const = 0;
    virtual int voiceToNote (int voice, bool gm) const = 0;
    virtual int noteToVoice (int note, bool gm) const = 0;
    virtual std::unique_ptr<juce::AudioProcessor> cloneForRender (double bpm) = 0;
    virtual void stopCloneSequencer (juce::AudioProcessor& clone) = 0;
};
} // namespace kestrune
