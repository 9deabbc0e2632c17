#pragma once

#include <cstdint>

// MIDI output of the audio thread: the block's events and the note-offs still to come.
// Fixed-size tables, so the audio thread never allocates.
struct MidiOutQueue
{
    struct PendingNoteOff
    {
        int64_t due; // host sample position
        uint8_t channel;
        uint8_t note;
    };

    struct Event
    {
        int32_t offset;
        uint8_t bytes[3];
    };

    static constexpr int maxPending = 64;
    static constexpr int maxEvents = 192;

    // The note-on now and its note-off one sixteenth later (at least one sample).
    void queueNote (int64_t samplePosition, int offset, int note, int velocity, double samplesPer16th);

    // Sends every pending note-off due at or before limit.
    void flushDue (int64_t samplePosition, int64_t limit);

    // Sends every pending note-off at offset, in table order, and empties the table.
    void flushAll (int offset);

    void clearEvents() { eventCount = 0; }

    PendingNoteOff pending[maxPending] {};
    int pendingCount = 0;
    Event events[maxEvents] {};
    int eventCount = 0;

private:
    void append (int offset, uint8_t status, uint8_t note, uint8_t velocity);
    void sendAndRemove (int index, int offset);
    int earliestDue (int64_t limit) const;
};
