/*
 * Copies the sequencer's edit pattern into plain per-lane lists and turns that copy into a MIDI
 * file on disk. The snapshot unpacks step bits and picks the tempo, buildPatternMidi makes the
 * bytes using the current note map, and the result is written to a temporary folder. The host
 * tempo comes from the value processBlock stores, where zero means unknown.
 */
#include "processor/VornProcessor.h"

#include "library/PatternMidi.h"
#include "processor/VoiceTables.h"

ExportPattern VornProcessor::snapshotPatternForExport()
{
    const auto pattern = sequencer.getEditPattern();
    const bool synced = sequencer.hostSynced.load();
    const double host = hostBpm.load();

    ExportPattern snapshot;
    // The host's tempo is kept to the pattern's own range, as a render clone's tempo is, so
    // that a rendered loop always has the length the snapshot describes.
    snapshot.bpm = synced && host > 0.0 ? juce::jlimit (minPatternBpm, maxPatternBpm, host) : pattern.bpm;
    snapshot.swing = pattern.swing;
    snapshot.maxSteps = patternStepCount;

    for (int l = 0; l < patternLaneCount; ++l)
    {
        ExportLane lane;
        lane.steps.resize (patternStepCount);
        lane.velocities.resize (patternStepCount);
        const auto steps = pattern.steps[(size_t) l];
        const auto accents = pattern.accents[(size_t) l];
        for (int s = 0; s < patternStepCount; ++s)
        {
            const auto bit = (uint64_t) 1 << s;
            // Steps and accents are one bit per step, and the 64-bit shift is needed for steps
            // past 31. An accent counts only on an active step: step bit 0 with accent bit 1 still
            // gives 0.
            lane.steps[(size_t) s] = (uint8_t) ((steps & bit) == 0 ? 0 : ((accents & bit) != 0 ? 2 : 1));
            lane.velocities[(size_t) s] = pattern.velocity[(size_t) l][(size_t) s];
        }
        lane.length = pattern.length[(size_t) l];
        lane.stepBeats = stepRateBeats[pattern.rate[(size_t) l]];
        lane.swung = rateSwings (pattern.rate[(size_t) l]);
        snapshot.lanes.push_back (std::move (lane));
    }
    return snapshot;
}

int VornProcessor::laneToNote (int lane) const
{
    return ::voiceToNote (lane, isGmNoteMap()); // the note map is read at each call
}

// The uniquely named folder is chosen once and then reused, so each call overwrites the previous
// file. An empty File tells the caller that the folder or the file could not be written.
juce::File VornProcessor::writePatternMidiFile()
{
    if (dragMidiFolder == juce::File())
        dragMidiFolder = juce::File::getSpecialLocation (juce::File::tempDirectory)
                             .getChildFile ("Kestrune Vorn " + juce::Uuid().toDashedString());

    if (! dragMidiFolder.createDirectory())
        return {};

    const auto bytes = buildPatternMidi (snapshotPatternForExport(), [this] (int lane) { return laneToNote (lane); });
    const auto file = dragMidiFolder.getChildFile ("Vorn pattern.mid");
    return file.replaceWithData (bytes.getData(), bytes.getSize()) ? file : juce::File();
}
