/*
 * Pairs each accepted note-on with a later note-off and writes both as raw MIDI bytes into the
 * block's event table. A note-off waits in the pending table under its absolute sample position
 * and becomes an offset within the block once it is due. queueNote releases what is due before
 * adding its note, so events stay in time order as long as notes arrive with rising offsets. The
 * event table keeps filling until clearEvents is called.
 */
#include "processor/MidiOutQueue.h"

#include <cmath>

namespace
{
constexpr uint8_t noteOnStatus = 0x90;
constexpr uint8_t noteOffStatus = 0x80;
} // namespace

void MidiOutQueue::append (int offset, uint8_t status, uint8_t note, uint8_t velocity)
{
    if (eventCount < maxEvents)
        events[eventCount++] = { offset, { status, note, velocity } };
}

void MidiOutQueue::sendAndRemove (int index, int offset)
{
    const auto& p = pending[index];
    // Channels count from 1 here but from 0 in the low four bits of the status byte, so channel 1
    // gives 0x80.
    append (offset, (uint8_t) (noteOffStatus | ((p.channel - 1) & 0x0F)), p.note, 0);
    // The last entry fills the gap, so table order changes and indices held by a caller go stale.
    pending[index] = pending[--pendingCount];
}

// The pending note-off with the smallest due position at or before limit, the first in
// table order among equals; -1 when none.
int MidiOutQueue::earliestDue (int64_t limit) const
{
    int best = -1;
    for (int i = 0; i < pendingCount; ++i)
        if (pending[i].due <= limit && (best < 0 || pending[i].due < pending[best].due))
            best = i;
    return best;
}

void MidiOutQueue::flushDue (int64_t samplePosition, int64_t limit)
{
    for (int i = earliestDue (limit); i >= 0; i = earliestDue (limit))
    {
        // A note-off overdue from before this block goes out at offset 0.
        const int64_t offset = pending[i].due - samplePosition;
        sendAndRemove (i, offset < 0 ? 0 : (int) offset);
    }
}

void MidiOutQueue::flushAll (int offset)
{
    for (int i = 0; i < pendingCount; ++i)
        append (offset, (uint8_t) (noteOffStatus | ((pending[i].channel - 1) & 0x0F)), pending[i].note, 0);
    pendingCount = 0;
}

void MidiOutQueue::queueNote (int64_t samplePosition, int offset, int note, int velocity, double samplesPer16th)
{
    if (note < 0 || note > 127)
        return;

    const int64_t now = samplePosition + offset;
    flushDue (samplePosition, now);

    // The same note again: its old note-off goes out first, at the same offset.
    for (int i = 0; i < pendingCount; ++i)
    {
        if (pending[i].channel == 1 && pending[i].note == note)
        {
            // This leaves at most one pending note-off per note, so the search can stop here.
            sendAndRemove (i, offset);
            break;
        }
    }

    // Keeps room for this note-on and all pending note-offs, its own included, so a flush cannot
    // overflow the table. With 60 pending and 130 events the sum is 192 and fits; one more drops
    // the new note.
    if (pendingCount + eventCount + 2 > maxEvents)
        return;

    // With the pending table full, the note that would end soonest is cut short.
    if (pendingCount == maxPending)
        sendAndRemove (earliestDue (INT64_MAX), offset);

    append (offset, noteOnStatus, (uint8_t) note, (uint8_t) (velocity < 1 ? 1 : (velocity > 127 ? 127 : velocity)));

    // A length of 5512.5 rounds to 5513 samples; not-a-number fails the comparison and gives 1.
    const double length = std::round (samplesPer16th);
    const int64_t duration = length > 1.0 ? (int64_t) length : 1;
    pending[pendingCount++] = { now + duration, 1, (uint8_t) note };
}
