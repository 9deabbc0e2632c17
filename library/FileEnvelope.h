#pragma once

#include "processor/Kq8.h"

#include <juce_audio_processors/juce_audio_processors.h>

#include <memory>

// The root element of preset (.vornpreset) and sound (.vornsound) files: tag "Kestrune" with
// "format", "product", "kind" and "version", in that order. Everything here runs on the
// message thread. Every "load" answers an error text for the page, empty on success, and
// changes nothing in the processor when it fails.

// A new envelope of the given kind ("preset" or "sound") with its four attributes set.
std::unique_ptr<juce::XmlElement> makeFileEnvelope (const juce::String& kind);

// Parses a document and checks its identity and format revision. The label is the noun the
// messages use ("preset" or "sound"). Gives the root element when every check passes,
// otherwise null with the message in error ("Not a Vorn preset", "Made by a newer Vorn",
// "Damaged sound", ...).
std::unique_ptr<juce::XmlElement> openFileEnvelope (const juce::String& documentText,
                                                    const juce::String& expectedKind,
                                                    const juce::String& label,
                                                    juce::String& error);

// An envelope as file text: XML declaration naming UTF-8, CR LF line ends, JUCE's default
// wrapping of long attribute lists.
juce::String envelopeText (const juce::XmlElement& envelope);

// The preset file's text: the envelope holding the processor's preset state element; empty
// when the processor gives no state element (the save flow reports "Nothing to save").
juce::String writePresetXml (kestrune::Kq8& processor);

// Loads a preset text: checks the envelope, then hands its first child element to
// applyPresetXml. Answers "" on success, else "Not a Vorn preset", "Made by a newer Vorn" or
// "Damaged preset".
juce::String loadPresetXml (kestrune::Kq8& processor, const juce::String& documentText);

// The sound file's text for one voice; empty when the voice index is not 0..getNumVoices-1.
juce::String writeSoundXml (kestrune::Kq8& processor, int voice);

// Loads a sound text into the voice the file names (whichever voice the page shows). Answers ""
// on success with that voice's index in voice, else "Not a Vorn sound", "Made by a newer Vorn"
// or "Damaged sound"; voice is then left untouched.
juce::String loadSoundXml (kestrune::Kq8& processor, const juce::String& documentText, int& voice);

// The same steps on a file's bytes, as the file exchange reads and writes them: text as UTF-8
// bytes when writing (empty block for an empty text), MemoryBlock::toString when reading.
juce::MemoryBlock presetFileBytes (kestrune::Kq8& processor);
juce::String loadPresetBytes (kestrune::Kq8& processor, const juce::MemoryBlock& bytes);
juce::MemoryBlock soundFileBytes (kestrune::Kq8& processor, int voice);
juce::String loadSoundBytes (kestrune::Kq8& processor, const juce::MemoryBlock& bytes, int& voice);
