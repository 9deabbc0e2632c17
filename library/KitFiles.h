#pragma once

#include "processor/KitValues.h"
#include "processor/Kq21.h"

#include <juce_audio_processors/juce_audio_processors.h>

// User kits: one small JSON file "<name>.kit" per kit, directly in the kits folder. Message
// thread only; nothing is cached between calls. Every name passes sanitiseKitName before it
// becomes part of a path, and every kit path is built as a plain child of the kits folder.

// The largest kit or import file read, 1 MiB.
constexpr juce::int64 maxKitFileBytes = 1048576;

// $KESTRUNE_KITS_FOLDER when set and not empty (relative to the working directory), else
// "Kits" in Kestrune/Vorn of the user's application-data folder; created when missing.
juce::File getKitsFolder();

// The user kit names (file names without ".kit") that are already in sanitised form, so that
// each can be loaded and deleted by its name; case duplicates once, in natural order ignoring
// case.
juce::StringArray listUserKits();

// The kit file whose name matches the sanitised name ignoring case, else the file a new kit of
// that name would have. The file need not exist.
juce::File findKitFile (const juce::String& name);

// The file of that name directly in the folder. getChildFile would read a name beginning with
// "~" as a path of its own (a home folder, or one relative to the working directory); here a
// name without separators always stays in the folder.
juce::File plainChildFile (const juce::File& folder, const juce::String& fileName);

// True when the sanitised name can be a kit file's name: not empty, and not a name that
// Windows keeps for its devices (CON, NUL, COM1, ...), which no file may carry there.
bool isUsableKitName (const juce::String& sanitisedName);

// The complete ".kit" text, LF line ends, one line per kit parameter.
juce::String writeKitJson (kestrune::Kq21& kits, const juce::String& name, const KitValues& values);

// Reads a ".kit" text or a preset file used as a kit. values always ends as the defaults with
// the text's values on top (rounded and clamped); a ".kit" name replaces name when it
// sanitises to something. Answers "" on success, else the message for the page.
juce::String parseKit (kestrune::Kq21& kits, const juce::String& text, KitValues& values, juce::String& name);

// Writes the kit into the kits folder through a temporary file that replaces the target, so a
// reader sees the old file or the new one whole; a kit of the name in other letter case is
// removed only once the new file is in place. Answers "" on success, "Name the kit" or
// "Can't write the kit", and a failed save leaves every kit file as it was.
juce::String saveKitToFolder (kestrune::Kq21& kits, const juce::String& name, const KitValues& values);

// A var read as a whole number, as the page and kit files send them: decimals truncate,
// texts read their leading integer, anything else is 0.
juce::int64 integerOf (const juce::var& value);
