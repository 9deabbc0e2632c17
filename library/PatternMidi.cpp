#include "library/PatternMidi.h"

#include <algorithm>
#include <cmath>

namespace
{
constexpr int ticksPerQuarter = 96;
constexpr int ticksPerBar = 4 * ticksPerQuarter; // 4/4
constexpr int maxBars = 16;
constexpr int drumChannel = 10;
constexpr int noteTicks = 6;
constexpr int accentBoost = 17;
constexpr int plainDefaultVelocity = 100;  // a step without a velocity of its own
constexpr int accentDefaultVelocity = 127;
constexpr double minTempoBpm = 1.0;
constexpr double maxTempoBpm = 1000.0;
// The tempo event holds 24 bits: slower tempos than about 3.58 BPM are written as the slowest
// that fits, since the field would otherwise be truncated to an unrelated tempo.
constexpr int maxTempoMicroseconds = 0xFFFFFF;
constexpr double minSwing = 0.5;
constexpr double maxSwing = 0.75;
// Lanes whose step is shorter than a tick (or not a length at all) cannot be written.
constexpr double minStepTicks = 1.0;
constexpr double tickTolerance = 1e-9;

constexpr int importSixteenthsPerBar = 16;
constexpr int defaultImportVelocity = 110;
constexpr int accentThreshold = 110; // louder notes are read as accents

// Bounds on outside input, far beyond any pattern file. They keep memory small, and JUCE's
// reader reorders the events of one instant in quadratic time, so a crafted file of many
// simultaneous events would otherwise stall the message thread.
constexpr std::size_t minMidiFileBytes = 14;
constexpr std::size_t maxMidiFileBytes = 4u << 20;
constexpr int maxMidiEvents = 1 << 18;
constexpr int maxEventsAtOneInstant = 512;

const juce::String notMidiMessage ("Not a MIDI file");
const juce::String notBeatsMessage ("MIDI timing not in beats");
const juce::String noNotesMessage ("No Vorn notes in the file");

int roundHalfAway (double x)
{
    return (int) std::round (x);
}

int tempoMicroseconds (double bpm)
{
    if (! std::isfinite (bpm))
        bpm = 120.0;
    const double us = std::round (60000000.0 / std::clamp (bpm, minTempoBpm, maxTempoBpm));
    return (int) std::min (us, (double) maxTempoMicroseconds);
}

double validStepTicks (const ExportLane& lane)
{
    const double ticks = lane.stepBeats * ticksPerQuarter;
    return std::isfinite (ticks) && ticks >= minStepTicks ? ticks : 0.0;
}

bool hasActiveStep (const ExportLane& lane)
{
    if (lane.length < 1)
        return false;
    const auto n = std::min (lane.steps.size(), (std::size_t) lane.length);
    return std::any_of (lane.steps.begin(), lane.steps.begin() + (std::ptrdiff_t) n, [] (uint8_t s) { return s != 0; });
}

// Reads big-endian fields without ever passing the end of the data.
struct ByteReader
{
    const uint8_t* data;
    std::size_t left;

    bool read (uint32_t& out, std::size_t bytes)
    {
        if (left < bytes)
            return false;
        out = 0;
        for (std::size_t i = 0; i < bytes; ++i)
            out = out << 8 | data[i];
        data += bytes;
        left -= bytes;
        return true;
    }
};

constexpr uint32_t chunkId (const char (&id)[5])
{
    return uint32_t (uint8_t (id[0])) << 24 | uint32_t (uint8_t (id[1])) << 16 | uint32_t (uint8_t (id[2])) << 8
           | uint32_t (uint8_t (id[3]));
}

// Walks one track the way JUCE's reader does, with JUCE's own message parser, and refuses what
// that reader would silently cut short or fill in: a truncated or overlong event, a data byte
// with its top bit set, running status without a status, and escape events, which JUCE does not
// parse. Counts the events against the bounds above.
bool trackIsSound (const uint8_t* data, std::size_t size, int& eventsLeft)
{
    uint8_t lastStatus = 0;
    int atThisInstant = 0;
    while (size > 0)
    {
        const auto delay = juce::MidiMessage::readVariableLengthValue (data, (int) size);
        if (! delay.isValid())
            return false;
        data += delay.bytesUsed;
        size -= (std::size_t) delay.bytesUsed;
        if (size == 0)
            return false; // a time without an event
        atThisInstant = delay.value == 0 ? atThisInstant + 1 : 1;
        if (atThisInstant > maxEventsAtOneInstant || --eventsLeft < 0)
            return false;

        const uint8_t first = data[0];
        const bool running = first < 0x80;
        const uint8_t status = running ? lastStatus : first;
        if (status < 0x80 || status == 0xf7)
            return false;
        if (status != 0xf0 && status != 0xff)
        {
            const auto dataBytes = (std::size_t) juce::MidiMessage::getMessageLengthFromFirstByte (status) - 1;
            const std::size_t start = running ? 0 : 1;
            if (size < start + dataBytes)
                return false;
            for (std::size_t i = 0; i < dataBytes; ++i)
                if (data[start + i] >= 0x80)
                    return false;
        }

        int used = 0;
        const juce::MidiMessage message (data, (int) size, used, lastStatus, 0.0);
        if (used <= 0 || (std::size_t) used > size)
            return false;
        if (status == 0xff)
        {
            // Type, length and exactly that many bytes.
            const auto raw = message.getRawData();
            const int rawSize = message.getRawDataSize();
            if (rawSize < 3)
                return false;
            const auto length = juce::MidiMessage::readVariableLengthValue (raw + 2, rawSize - 2);
            if (! length.isValid() || (int64_t) 2 + length.bytesUsed + length.value != rawSize)
                return false;
        }
        data += used;
        size -= (std::size_t) used;
        if ((status & 0xf0) != 0xf0)
            lastStatus = status;
    }
    return true;
}

// The chunk walk of JUCE's reader (header, an optional RIFF wrapper, the declared number of
// chunks, nothing after them), checking every track before JUCE builds anything from it.
bool fileIsSound (const uint8_t* bytes, std::size_t size)
{
    ByteReader in { bytes, size };
    uint32_t id = 0;
    if (! in.read (id, 4))
        return false;
    if (id != chunkId ("MThd"))
    {
        bool found = false;
        if (id == chunkId ("RIFF"))
            for (int i = 0; i < 8 && ! found; ++i)
            {
                if (! in.read (id, 4))
                    return false;
                found = id == chunkId ("MThd");
            }
        if (! found)
            return false;
    }

    uint32_t headerLength = 0, fileType = 0, trackCount = 0, timeFormat = 0;
    if (! in.read (headerLength, 4) || headerLength > in.left || ! in.read (fileType, 2) || fileType > 2
        || ! in.read (trackCount, 2) || (fileType == 0 && trackCount != 1) || ! in.read (timeFormat, 2))
        return false;

    int eventsLeft = maxMidiEvents;
    const auto tracks = (int16_t) trackCount; // JUCE reads the count as signed
    for (int t = 0; t < tracks; ++t)
    {
        uint32_t type = 0, length = 0;
        if (! in.read (type, 4) || ! in.read (length, 4) || in.left < length)
            return false;
        if (type == chunkId ("MTrk") && ! trackIsSound (in.data, length, eventsLeft))
            return false;
        in.data += length;
        in.left -= length;
    }
    return in.left == 0;
}

struct CollectedNote
{
    double ticks;
    int note;
    int velocity;
    int channel;
};
} // namespace

juce::MemoryBlock buildPatternMidi (const ExportPattern& pattern, const LaneToNote& laneToNote)
{
    double loopQuarters = 0.0;
    for (const auto& lane : pattern.lanes)
        if (hasActiveStep (lane) && validStepTicks (lane) > 0.0)
            loopQuarters = std::max (loopQuarters, double (lane.length) * lane.stepBeats);

    const int bars = std::clamp ((int) std::ceil (loopQuarters / 4.0 - tickTolerance), 1, maxBars);
    const int loopEnd = bars * ticksPerBar;
    const double swing = std::isfinite (pattern.swing) ? std::clamp (pattern.swing, minSwing, maxSwing) : minSwing;

    juce::MidiMessageSequence tempoTrack;
    tempoTrack.addEvent (juce::MidiMessage::textMetaEvent (3, "Vorn"));
    tempoTrack.addEvent (juce::MidiMessage::tempoMetaEvent (tempoMicroseconds (pattern.bpm)));
    tempoTrack.addEvent (juce::MidiMessage::timeSignatureMetaEvent (4, 4));
    tempoTrack.addEvent (juce::MidiMessage::endOfTrack().withTimeStamp (loopEnd));

    juce::MidiMessageSequence drums;
    drums.addEvent (juce::MidiMessage::textMetaEvent (3, "Vorn drums"));
    for (std::size_t index = 0; index < pattern.lanes.size(); ++index)
    {
        const auto& lane = pattern.lanes[index];
        const int note = laneToNote ? laneToNote ((int) index) : -1;
        const double stepTicks = validStepTicks (lane);
        if (note < 0 || note > 127 || lane.steps.empty() || stepTicks <= 0.0)
            continue;

        const std::size_t cycle = lane.length < 1 ? 1 : std::min (lane.steps.size(), (std::size_t) lane.length);
        const double swingTicks = lane.swung ? (2.0 * swing - 1.0) * stepTicks : 0.0;
        for (int k = 0; k * stepTicks < loopEnd - tickTolerance; ++k)
        {
            const auto step = (std::size_t) k % cycle;
            const uint8_t state = lane.steps[step];
            if (state == 0)
                continue;
            // Swing follows the count from the loop's start, not the index within the cycle.
            const int tick = roundHalfAway (k * stepTicks + (k % 2 == 1 ? swingTicks : 0.0));
            if (tick >= loopEnd)
                continue;

            const bool accent = state == 2;
            int velocity = accent ? accentDefaultVelocity : plainDefaultVelocity;
            if (step < lane.velocities.size())
                velocity = accent ? std::min (lane.velocities[step] + accentBoost, 127) : lane.velocities[step];
            velocity = std::clamp (velocity, 1, 127);

            drums.addEvent (juce::MidiMessage::noteOn (drumChannel, note, (juce::uint8) velocity).withTimeStamp (tick));
            drums.addEvent (juce::MidiMessage::noteOff (drumChannel, note, (juce::uint8) 0)
                                .withTimeStamp (std::min (tick + noteTicks, loopEnd)));
        }
    }
    drums.sort();
    drums.addEvent (juce::MidiMessage::endOfTrack().withTimeStamp (loopEnd));

    juce::MidiFile file;
    file.setTicksPerQuarterNote (ticksPerQuarter);
    file.addTrack (tempoTrack);
    file.addTrack (drums);
    juce::MemoryOutputStream out;
    file.writeTo (out, 1);
    return out.getMemoryBlock();
}

MidiImportResult importMidiPattern (const juce::MemoryBlock& fileBytes, int numLanes, int maxSteps, bool currentGm,
                                    const NoteToLane& noteToLane)
{
    const auto refuse = [] (const juce::String& message) {
        MidiImportResult refused;
        refused.error = message;
        return refused;
    };

    const auto* bytes = static_cast<const uint8_t*> (fileBytes.getData());
    const std::size_t size = fileBytes.getSize();
    if (size < minMidiFileBytes || size > maxMidiFileBytes || ! fileIsSound (bytes, size))
        return refuse (notMidiMessage);

    juce::MidiFile file;
    juce::MemoryInputStream stream (fileBytes, false);
    if (! file.readFrom (stream, false))
        return refuse (notMidiMessage);

    const short timeFormat = file.getTimeFormat();
    if (timeFormat <= 0)
        return refuse (notBeatsMessage);

    std::vector<CollectedNote> notes;
    double lastEndOfTrack = 0.0;
    const juce::MidiMessage* firstTempo = nullptr;
    for (int t = 0; t < file.getNumTracks(); ++t)
    {
        for (const auto* event : *file.getTrack (t))
        {
            const auto& m = event->message;
            if (m.isNoteOn())
                notes.push_back ({ m.getTimeStamp(), m.getNoteNumber(), m.getVelocity(), m.getChannel() });
            else if (m.isEndOfTrackMetaEvent())
                lastEndOfTrack = std::max (lastEndOfTrack, m.getTimeStamp());
            else if (m.getMetaEventType() == 0x51 && (firstTempo == nullptr || m.getTimeStamp() < firstTempo->getTimeStamp()))
                firstTempo = &m;
        }
    }

    double bpm = 0.0;
    if (firstTempo != nullptr && firstTempo->getMetaEventLength() >= 3)
    {
        // Read here rather than by JUCE, which does not check that the event holds three bytes.
        const auto* d = firstTempo->getMetaEventData();
        const double secondsPerQuarter = double (uint32_t (d[0]) << 16 | uint32_t (d[1]) << 8 | d[2]) / 1000000.0;
        if (secondsPerQuarter > 0.0)
            bpm = 60.0 / secondsPerQuarter;
    }

    const auto laneOf = [&noteToLane] (int note, bool gm) { return noteToLane ? noteToLane (note, gm) : -1; };
    int chromaticCount = 0, gmCount = 0;
    for (const auto& n : notes)
    {
        chromaticCount += laneOf (n.note, false) >= 0 ? 1 : 0;
        gmCount += laneOf (n.note, true) >= 0 ? 1 : 0;
    }
    const bool gm = gmCount != chromaticCount ? gmCount > chromaticCount : currentGm;
    if ((gm ? gmCount : chromaticCount) == 0)
        return refuse (noNotesMessage);

    // The nearest sixteenth, an exact half going to the earlier one.
    const double stepTicks = timeFormat / 4.0;
    const auto stepOf = [stepTicks] (double ticks) { return std::ceil (ticks / stepTicks - 0.5); };

    double lastStep = 0.0;
    for (const auto& n : notes)
        if (laneOf (n.note, gm) >= 0)
            lastStep = std::max (lastStep, stepOf (n.ticks));

    // Counted in doubles and clamped before any conversion, since a file's times can be huge.
    const double barsFromEnd = std::floor ((stepTicks / 2.0 + lastEndOfTrack) / (importSixteenthsPerBar * stepTicks));
    const double barsFromNotes = std::floor ((lastStep + importSixteenthsPerBar) / importSixteenthsPerBar);
    const int stepsCap = std::max (maxSteps, 0);
    const double largestBars = std::max (stepsCap / importSixteenthsPerBar, 1);
    const double bars = std::max (barsFromNotes, barsFromEnd);
    const int barCount = bars < 1.0 ? 1 : (int) std::min (bars, largestBars);
    const int length = std::min (barCount * importSixteenthsPerBar, stepsCap);

    MidiImportResult result;
    const auto lanes = (std::size_t) std::max (numLanes, 0);
    result.steps.assign (lanes, std::vector<uint8_t> ((std::size_t) stepsCap, 0));
    result.velocities.assign (lanes, std::vector<uint8_t> ((std::size_t) stepsCap, (uint8_t) defaultImportVelocity));
    result.length = length;
    result.bpm = bpm;

    for (const auto& n : notes)
    {
        const int lane = laneOf (n.note, gm);
        const double step = stepOf (n.ticks);
        if (lane < 0 || (std::size_t) lane >= lanes || step < 0.0 || step >= length)
            continue;

        auto& stepCell = result.steps[(std::size_t) lane][(std::size_t) step];
        auto& velocityCell = result.velocities[(std::size_t) lane][(std::size_t) step];
        const bool accent = n.velocity > accentThreshold;
        const int base = accent ? n.velocity - accentBoost : n.velocity;
        if (! accent && stepCell == 2)
            continue; // an accent always wins over a plain note
        if (stepCell == 0 || (accent && stepCell != 2) || base > velocityCell)
            velocityCell = (uint8_t) std::clamp (base, 1, 127);
        stepCell = std::max (stepCell, uint8_t (accent ? 2 : 1));
    }
    return result;
}
