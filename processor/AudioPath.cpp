// The audio thread's side of the processor: preparing, resetting and the audio callback.
// Nothing here locks or allocates.

#include "processor/VornProcessor.h"

#include "processor/VoiceTables.h"

#include <cmath>
#include <cstdio>

namespace
{
constexpr double engineRate = 44100.0;
constexpr int auditionVelocity = 110;
constexpr int allSoundOffController = 120;

// Rounds the parameter to its nearest choice before mapping it, so 2.6 counts as choice 3 and
// gives 8 bars. Choice 0 and anything outside 1..4 give 0, the same value processBlock uses when
// the parameter is absent.
int fillEveryBars (float raw)
{
    switch ((int) std::lround (raw))
    {
        case 1: return 2;
        case 2: return 4;
        case 3: return 8;
        case 4: return 16;
        default: return 0;
    }
}

float magnitude (const float* samples, int count)
{
    float peak = 0.0f;
    for (int i = 0; i < count; ++i)
        peak = juce::jmax (peak, std::abs (samples[i]));
    return peak;
}
} // namespace

// The sample rate must be set before resetAudioState, which hands it to the converter. A rate of
// zero or less falls back to the engine's own. Latency is one engine sample in host samples,
// rounded up: 48000 / 44100 is about 1.09, so 2 samples.
void VornProcessor::prepareToPlay (double newSampleRate, int)
{
    sampleRate = newSampleRate > 0.0 ? newSampleRate : engineRate;
    resetAudioState();
    samplePosition = 0;
    prepared = true;
    // The rate converter trails the engine by one engine sample.
    setLatencySamples (sampleRate == engineRate ? 0 : (int) std::ceil (sampleRate / engineRate));
}

void VornProcessor::reset()
{
    resetAudioState();
}

// Also runs in the middle of a block, when processBlock meets an all-sound-off controller. The
// engine is reset first, so the parameters pushed afterwards land in the fresh state.
void VornProcessor::resetAudioState()
{
    engineReset (*engine);
    // NaN compares unequal to everything, itself included, so the push below sends each watched
    // parameter whatever its value.
    for (auto& w : watchers)
        w.lastSent = std::numeric_limits<float>::quiet_NaN();
    pushParametersToEngine();
    // This and the zero tempo below are markers meant to differ from the next real mask and tempo,
    // which makes processBlock send both again.
    lastMuteMaskSent = -1;
    lastDelayTempoSent = 0.0f;
    converter.reset (sampleRate);
    auditionRequests.exchange (0);
    sequencer.resetClocks();
    // Note-offs need a block to be written into, so a reset only marks them as owed. The next
    // processBlock flushes them at its first sample.
    noteOffsPending = midiOut.pendingCount > 0;
}

// Sends only values that changed since the last push, so calling it in each block costs little
// when nothing moves.
void VornProcessor::pushParametersToEngine()
{
    for (auto& w : watchers)
    {
        const float v = w.value->load();
        if (v == w.lastSent)
            continue;
        char text[16];
        // The engine is given whole numbers as text, so 63.6 is sent as "64". Limiting to a
        // million either way keeps the conversion to int in range and the text within its 16
        // bytes.
        std::snprintf (text, sizeof text, "%d", (int) std::nearbyint (juce::jlimit (-1.0e6f, 1.0e6f, v)));
        engineSetParameter (*engine, w.id.toRawUTF8(), text);
        w.lastSent = v;
    }
}

// A muted or out-of-range voice makes neither sound nor MIDI. A negative offset plays the voice
// without queueing a note for MIDI output.
void VornProcessor::triggerVoice (int voice, int velocity, float gain, int offset)
{
    if (voice < 0 || voice >= numVoices || ((muteMask >> voice) & 1) != 0)
        return;
    engineTrigger (*engine, voice, velocity, gain);
    triggeredVoices.fetch_or (1 << voice);
    if (offset >= 0 && midiOutActive)
        midiOut.queueNote (samplePosition, offset, ::voiceToNote (voice, isGmNoteMap()), velocity, samplesPer16th);
}

// Raises the shared peak without a lock. A failed exchange reloads the current value, so the loop
// ends once this peak is stored or another thread's is at least as high.
void VornProcessor::raiseOutputPeak (float peak)
{
    auto current = outputPeak.load();
    while (peak > current && ! outputPeak.compare_exchange_weak (current, peak))
    {
    }
}

// Tempo, mask, MIDI state and output pointers are settled in that order before any rendering,
// because triggerVoice and renderSegment read them from members. Incoming MIDI is read during
// rendering and replaced by the block's own output at the end.
void VornProcessor::processBlock (juce::AudioBuffer<float>& buffer, juce::MidiBuffer& midi)
{
    juce::ScopedNoDenormals noDenormals;

    const int n = buffer.getNumSamples();
    const int channels = buffer.getNumChannels();
    for (int c = 0; c < channels; ++c)
        buffer.clear (c, 0, n);

    if (! prepared || channels == 0)
    {
        midi.clear();
        return;
    }

    pushParametersToEngine();

    // Host position; the standalone application never consults a play head.
    bool hasPosition = false, playing = false;
    // Zero tempo and a NaN position stand for "not known"; they stay that way unless the host
    // reports a finite value, which for the tempo must also be positive.
    double bpm = 0.0, ppq = std::numeric_limits<double>::quiet_NaN();
    if (wrapperType != wrapperType_Standalone && ! isStandaloneApplication())
    {
        if (auto* head = getPlayHead())
        {
            if (const auto position = head->getPosition())
            {
                hasPosition = true;
                playing = position->getIsPlaying();
                if (const auto tempo = position->getBpm(); tempo && std::isfinite (*tempo) && *tempo > 0.0)
                    bpm = *tempo;
                if (const auto quarters = position->getPpqPosition(); quarters && std::isfinite (*quarters))
                    ppq = *quarters;
            }
        }
    }
    hostBpm.store (bpm);

    sequencer.autoFillBars = fillEveryParam != nullptr ? fillEveryBars (fillEveryParam->load()) : 0;
    const bool fillPressed = fillParam != nullptr && fillParam->load() >= 0.5f;
    // Counts only the change from released to pressed, so a button held over many blocks is one
    // press.
    if (fillPressed && ! lastFillButton)
        ++sequencer.hostFillPresses;
    lastFillButton = fillPressed;

    sequencer.syncToTransport (sampleRate, bpm, hasPosition, playing, ppq);

    const float tempo = (float) sequencer.effectiveBpm;
    if (tempo != lastDelayTempoSent)
    {
        char text[32];
        std::snprintf (text, sizeof text, "%.6f", (double) tempo);
        engineSetParameter (*engine, "dly_bpm", text);
        lastDelayTempoSent = tempo;
    }

    int32_t mask = 0;
    for (int v = 0; v < numVoices; ++v)
        if (muteParams[v] != nullptr && muteParams[v]->load() >= 0.5f)
            mask |= 1 << v;
    // Any solo mutes all lanes without one: solos 0x0005 adds 0xFFFA to the mask. A lane both
    // muted and soloed stays silent, since the bits are only added.
    if (const int32_t solos = sequencer.audioPattern.solos; solos != 0)
        mask |= ~solos & 0xFFFF;
    muteMask = mask;
    if (muteMask != lastMuteMaskSent)
    {
        engineSetMuteMask (*engine, muteMask);
        lastMuteMaskSent = muteMask;
    }

    // MIDI output of this block.
    midiOut.clearEvents();
    midiOutActive = producesMidiFlag && midiOutEnabled.load();
    // A sixteenth is a quarter of a beat, hence 60 / 4 = 15: at 48000 Hz and 120 BPM it lasts 6000
    // samples. The floor of 1 BPM prevents division by zero.
    samplesPer16th = sampleRate * 15.0 / juce::jmax (sequencer.effectiveBpm, 1.0);
    // Held notes end at the block's start after a reset, while output is off, or when the
    // sequencer has just stopped. This comes before new notes are queued, so it cannot cut them
    // short.
    if (noteOffsPending || ! midiOutActive || (wasRunning && ! sequencer.running))
        midiOut.flushAll (0);
    wasRunning = sequencer.running;
    noteOffsPending = false;

    // Takes all requests in one atomic step; later ones wait for the next block. A request for a
    // muted voice is dropped, not postponed.
    const int32_t auditions = auditionRequests.exchange (0);
    for (int v = 0; v < numVoices; ++v)
    {
        if (((auditions >> v) & 1) == 0 || ((muteMask >> v) & 1) != 0)
            continue;
        engineTrigger (*engine, v, auditionVelocity, 1.0f);
        triggeredVoices.fetch_or (1 << v);
        if (midiOutActive)
            midiOut.queueNote (samplePosition, 0, ::voiceToNote (v, isGmNoteMap()), auditionVelocity, samplesPer16th);
    }

    // Output pointers of this block.
    mainOutL = buffer.getWritePointer (0);
    const int mainChannels = multiOutCapable ? juce::jmin (getBus (false, 0)->getNumberOfChannels(), channels) : channels;
    mainOutR = mainChannels >= 2 ? buffer.getWritePointer (1) : nullptr;

    int32_t auxMask = 0;
    for (int v = 0; v < numVoices; ++v)
    {
        auxOut[v] = nullptr;
        if (! multiOutCapable || ! separateOutputs.load())
            continue;
        auto* bus = getBus (false, v + 1);
        if (bus == nullptr || bus->getCurrentLayout().isDisabled() || bus->getNumberOfChannels() == 0)
            continue;
        const int k = getChannelIndexInProcessBlockBuffer (false, v + 1, 0);
        if (k > 0 && k < channels)
        {
            auxOut[v] = buffer.getWritePointer (k);
            auxMask |= 1 << v;
        }
    }
    // The converter keeps state per voice, so it is reset when the set of separate outputs
    // changes. The stored mask must match the auxOut pointers, as both go to the converter
    // together.
    if (auxMask != activeAuxMask)
    {
        converter.resetVoices();
        activeAuxMask = auxMask;
    }

    // MIDI input splits the block so every note starts on its own sample.
    int start = 0;
    for (const auto metadata : midi)
    {
        // Limiting to start..n keeps segments from running backwards or past the buffer. With 512
        // samples and events at 100 and 300, the segments are 0-100, 100-300 and 300-512.
        const int pos = juce::jlimit (start, n, metadata.samplePosition);
        renderSegment (start, pos - start);
        start = pos;

        // The messages handled below fit in three bytes. Skipping longer ones first also avoids
        // the heap copy JUCE makes for large messages.
        if (metadata.numBytes > 3)
            continue;
        const auto message = metadata.getMessage();
        if (message.isNoteOn())
        {
            const int voice = ::noteToVoice (message.getNoteNumber(), isGmNoteMap());
            if (voice >= 0 && ((muteMask >> voice) & 1) == 0)
            {
                engineTrigger (*engine, voice, message.getVelocity(), 1.0f);
                triggeredVoices.fetch_or (1 << voice);
            }
        }
        else if (message.isControllerOfType (allSoundOffController))
        {
            resetAudioState();
            // The reset forgot the mask last sent, and the rest of this block still has to render
            // with it, so it is sent now rather than in the next block.
            engineSetMuteMask (*engine, muteMask);
            lastMuteMaskSent = muteMask;
            // Keep the note-offs inside the block even for a controller at its very end, and
            // never before it in an empty block.
            midiOut.flushAll (juce::jmax (0, juce::jmin (pos, n - 1)));
            noteOffsPending = false;
        }
    }
    renderSegment (start, n - start);

    // Further main channels repeat the first pair: even ones copy the left, odd ones the right.
    for (int k = 2; k < mainChannels; ++k)
        buffer.copyFrom (k, 0, buffer, k % 2, 0, n);

    float peak = magnitude (mainOutL, n);
    if (mainOutR != nullptr)
        peak = juce::jmax (peak, magnitude (mainOutR, n));
    for (int v = 0; v < numVoices; ++v)
    {
        if (auxOut[v] == nullptr)
            continue;
        const int first = getChannelIndexInProcessBlockBuffer (false, v + 1, 0);
        const int busChannels = getBus (false, v + 1)->getNumberOfChannels();
        // A voice is rendered only into the first channel of its bus; the others get copies.
        for (int c = 1; c < busChannels && first + c < channels; ++c)
            buffer.copyFrom (first + c, 0, buffer, first, 0, n);
        peak = juce::jmax (peak, magnitude (auxOut[v], n));
    }
    raiseOutputPeak (peak);

    midiOut.flushDue (samplePosition, samplePosition + n - 1);
    midi.clear();
    for (int i = 0; i < midiOut.eventCount; ++i)
    {
        const auto& e = midiOut.events[i];
        midi.addEvent (e.bytes, 3, e.offset);
    }
    midiOut.clearEvents();

    // Moves on last, because queued notes and flushDue count from the block's first sample.
    samplePosition += n;
}

// Renders in pieces that end where the next lane step falls due, so steps start on their own
// sample. A countdown of 100.3 gives 101 samples and leaves -0.7, carrying the fraction over so
// timing does not drift. The minimum of one sample keeps the loop moving.
void VornProcessor::renderSegment (int start, int count)
{
    while (count > 0)
    {
        sequencer.advanceSteps ({ this, start });

        int length = count;
        if (sequencer.running)
        {
            double next = sequencer.samplesToNext[0];
            for (double s : sequencer.samplesToNext)
                next = juce::jmin (next, s);
            // Clamped in double first, so no lane state can make the conversion overflow.
            if (std::isfinite (next))
                length = (int) juce::jlimit (1.0, (double) count, std::ceil (next - 1e-8));
        }

        if (mainOutR != nullptr)
        {
            renderAtEngineRate (start, length, mainOutL + start, mainOutR + start);
        }
        else
        {
            // Without a right channel, the right side goes to a scratch buffer, in pieces of at
            // most one converter chunk, and is averaged into the left.
            for (int done = 0; done < length;)
            {
                const int piece = juce::jmin (length - done, RateConverter::chunkSize);
                renderAtEngineRate (start + done, piece, mainOutL + start + done, monoScratch);
                for (int i = 0; i < piece; ++i)
                    mainOutL[start + done + i] = (mainOutL[start + done + i] + monoScratch[i]) * 0.5f;
                done += piece;
            }
        }

        if (sequencer.running)
            for (auto& s : sequencer.samplesToNext)
                s -= length;

        start += length;
        count -= length;
    }
}

// The left and right pointers arrive already moved to the segment's start, while auxOut still
// points at the block's start and is moved here. Voices without an output of their own keep a null
// pointer.
void VornProcessor::renderAtEngineRate (int start, int count, float* left, float* right)
{
    float* voiceOut[numVoices] {};
    for (int v = 0; v < numVoices; ++v)
        if (auxOut[v] != nullptr)
            voiceOut[v] = auxOut[v] + start;
    converter.render (*engine, count, left, right, voiceOut, activeAuxMask);
}
