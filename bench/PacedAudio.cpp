/*
 * Plays the host's audio device: a thread of its own calls processBlock once per block period,
 * sleeping until absolute times on the monotonic clock. During each block the plug-in can ask
 * getPosition for the transport, which reads atomics that the loop sets before the call. Peak and
 * late blocks gather in atomics that other threads take and reset. The plug-in must be prepared
 * before start and outlive the thread, which stop joins.
 */
#include "bench/PacedAudio.h"

#include <pthread.h>
#include <sched.h>
#include <sys/resource.h>
#include <time.h>
#include <unistd.h>

#include <future>

namespace
{
constexpr int realtimePriority = 70; // above a desktop's ordinary threads, below the kernel's own
constexpr int raisedNice = -10;

// What a host asks for its audio thread, quietly settling for less when it is not allowed.
std::string raiseThisThread()
{
    sched_param param {};
    param.sched_priority = juce::jmin (realtimePriority, sched_get_priority_max (SCHED_FIFO));
    if (pthread_setschedparam (pthread_self(), SCHED_FIFO, &param) == 0)
        return "SCHED_FIFO " + std::to_string (param.sched_priority);
    // On Linux a thread id given to PRIO_PROCESS changes that thread alone, so the rest of the
    // process keeps its priority.
    if (setpriority (PRIO_PROCESS, (id_t) gettid(), raisedNice) == 0)
        return "nice " + std::to_string (raisedNice);
    return "normal priority";
}

void addNanoseconds (timespec& t, long long ns)
{
    // Carries whole seconds over: 995000000 ns plus 10666667 ns becomes one more second and
    // 5666667 ns. Expects ns not to be negative.
    const long long total = (long long) t.tv_nsec + ns;
    t.tv_sec += (time_t) (total / 1000000000LL);
    t.tv_nsec = (long) (total % 1000000000LL);
}

bool isAfter (const timespec& a, const timespec& b)
{
    return a.tv_sec != b.tv_sec ? a.tv_sec > b.tv_sec : a.tv_nsec > b.tv_nsec;
}
} // namespace

PacedAudio::PacedAudio (juce::AudioProcessor& p, double rate, int block, double tempo)
    : plugin (p), sampleRate (rate), blockSize (block), bpm (tempo)
{
}

PacedAudio::~PacedAudio()
{
    stop();
}

std::string PacedAudio::start()
{
    std::promise<std::string> raised;
    auto result = raised.get_future();
    quit.store (false);
    thread = std::thread ([this, &raised] {
        // Stored before the promise is fulfilled, so threadId is valid once start returns. The
        // wait for the result also keeps the promise, a local captured by reference, alive for
        // long enough.
        kernelThread.store (gettid());
        raised.set_value (raiseThisThread());
        run();
    });
    return result.get();
}

void PacedAudio::stop()
{
    quit.store (true);
    // A second call, such as the destructor's after an explicit stop, finds nothing to join.
    if (thread.joinable())
        thread.join();
}

juce::Optional<juce::AudioPlayHead::PositionInfo> PacedAudio::getPosition() const
{
    const auto samples = samplePosition.load();
    const double seconds = (double) samples / sampleRate;
    const double quarters = seconds * bpm / 60.0;
    PositionInfo info;
    info.setIsPlaying (blockPlaying.load());
    info.setBpm (bpm);
    info.setTimeSignature (TimeSignature { 4, 4 });
    info.setTimeInSamples (samples);
    info.setTimeInSeconds (seconds);
    info.setPpqPosition (quarters);
    // Bars have four quarters: at quarter 9.5 the last bar began at 8.
    info.setPpqPositionOfLastBarStart (std::floor (quarters / 4.0) * 4.0);
    return info;
}

void PacedAudio::run()
{
    const int channels = juce::jmax (1, plugin.getTotalNumInputChannels(), plugin.getTotalNumOutputChannels());
    juce::AudioBuffer<float> buffer (channels, blockSize);
    juce::MidiBuffer midi;
    const auto period = (long long) std::llround (1e9 * blockSize / sampleRate);

    timespec deadline {};
    clock_gettime (CLOCK_MONOTONIC, &deadline);
    while (! quit.load())
    {
        // Read once per block, so that a change of transport during processBlock affects neither
        // what the plug-in is told nor whether the position advances.
        const bool rolling = playing.load();
        blockPlaying.store (rolling);
        buffer.clear();
        plugin.processBlock (buffer, midi);
        midi.clear();

        float blockPeak = 0.0f;
        for (int c = 0; c < channels; ++c)
            blockPeak = juce::jmax (blockPeak, buffer.getMagnitude (c, 0, blockSize));
        if (blockPeak > peak.load())
            peak.store (blockPeak);
        // Advances after the block, so getPosition gives the block's first sample while it is
        // processed. A stopped transport holds its place.
        if (rolling)
            samplePosition.fetch_add (blockSize);

        // Counting from the last deadline and not from now keeps processing time and late wake-ups
        // from adding up as drift.
        addNanoseconds (deadline, period);
        timespec now {};
        clock_gettime (CLOCK_MONOTONIC, &now);
        if (isAfter (now, deadline))
        {
            // Late: a real device would have played silence; start afresh from now rather than
            // rushing blocks out to catch up.
            ++lateBlocks;
            deadline = now;
            continue;
        }
        clock_nanosleep (CLOCK_MONOTONIC, TIMER_ABSTIME, &deadline, nullptr);
    }
}
