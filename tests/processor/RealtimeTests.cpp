// The audio callback's realtime rule: no allocation and no lock on any path. This executable
// replaces the global allocation functions and pthread_mutex_lock with counting versions,
// armed only on the testing thread while processBlock runs.

#include "processor/StepSequencer.h"
#include "processor/VoiceTables.h"
#include "tests/processor/AudioRig.h"

#include <gtest/gtest.h>

#include <dlfcn.h>
#include <pthread.h>

#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <new>

namespace
{
// Thread-local, so work on other threads during a measured block is not counted. The counters are
// atomic because hooks on any thread share them.
thread_local bool armed = false;
std::atomic<int> allocations { 0 };
std::atomic<int> locks { 0 };

void noteAllocation()
{
    if (armed)
        allocations.fetch_add (1);
}

// Where the C hooks are active, malloc counts as well, so one operator new may add two. The tests
// therefore compare only with zero or a minimum. A zero size becomes 1 because operator new must
// not return null.
void* allocate (std::size_t size)
{
    noteAllocation();
    if (void* p = std::malloc (size == 0 ? 1 : size))
        return p;
    throw std::bad_alloc();
}

void* allocateAligned (std::size_t size, std::align_val_t align)
{
    noteAllocation();
    // posix_memalign needs an alignment of at least a pointer's size, so smaller requests are
    // raised to it.
    const auto a = juce::jmax ((std::size_t) align, sizeof (void*));
    void* p = nullptr;
    if (posix_memalign (&p, a, size == 0 ? 1 : size) != 0)
        throw std::bad_alloc();
    return p;
}
} // namespace

void* operator new (std::size_t size) { return allocate (size); }
void* operator new[] (std::size_t size) { return allocate (size); }
// The nothrow forms hand a null from malloc back to the caller instead of throwing.
void* operator new (std::size_t size, const std::nothrow_t&) noexcept
{
    noteAllocation();
    return std::malloc (size == 0 ? 1 : size);
}
void* operator new[] (std::size_t size, const std::nothrow_t&) noexcept
{
    noteAllocation();
    return std::malloc (size == 0 ? 1 : size);
}
void* operator new (std::size_t size, std::align_val_t align) { return allocateAligned (size, align); }
void* operator new[] (std::size_t size, std::align_val_t align) { return allocateAligned (size, align); }
// Every replaced operator new draws on malloc or posix_memalign, whose memory free releases, so
// every form of delete can end here.
void operator delete (void* p) noexcept { std::free (p); }
void operator delete[] (void* p) noexcept { std::free (p); }
void operator delete (void* p, std::size_t) noexcept { std::free (p); }
void operator delete[] (void* p, std::size_t) noexcept { std::free (p); }
void operator delete (void* p, std::align_val_t) noexcept { std::free (p); }
void operator delete[] (void* p, std::align_val_t) noexcept { std::free (p); }
void operator delete (void* p, std::size_t, std::align_val_t) noexcept { std::free (p); }
void operator delete[] (void* p, std::size_t, std::align_val_t) noexcept { std::free (p); }

// The sanitizers interpose malloc and the mutex functions themselves; under them only
// operator new is counted.
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
 #define VORN_HOOKS_C_FUNCTIONS 0
#elif defined(__has_feature)
 #if __has_feature(address_sanitizer) || __has_feature(thread_sanitizer)
  // Defining it here makes the later #ifndef keep this 0 even on glibc.
  #define VORN_HOOKS_C_FUNCTIONS 0
 #endif
#endif
#ifndef VORN_HOOKS_C_FUNCTIONS
 #ifdef __GLIBC__
  // The hooks forward to __libc_ functions, which only glibc provides.
  #define VORN_HOOKS_C_FUNCTIONS 1
 #else
  #define VORN_HOOKS_C_FUNCTIONS 0
 #endif
#endif

// The C allocator too, for JUCE's HeapBlock and anything else that bypasses operator new.
#if VORN_HOOKS_C_FUNCTIONS
extern "C"
{
    // These entry points bypass the hooks below. Calling malloc from inside its own replacement
    // would recurse without end.
    void* __libc_malloc (std::size_t);
    void* __libc_calloc (std::size_t, std::size_t);
    void* __libc_realloc (void*, std::size_t);
    void* __libc_memalign (std::size_t, std::size_t);

    void* malloc (std::size_t size)
    {
        noteAllocation();
        return __libc_malloc (size);
    }

    void* calloc (std::size_t count, std::size_t size)
    {
        noteAllocation();
        return __libc_calloc (count, size);
    }

    void* realloc (void* p, std::size_t size)
    {
        noteAllocation();
        return __libc_realloc (p, size);
    }

    void* memalign (std::size_t align, std::size_t size)
    {
        noteAllocation();
        return __libc_memalign (align, size);
    }

    int posix_memalign (void** out, std::size_t align, std::size_t size)
    {
        noteAllocation();
        *out = __libc_memalign (align, size);
        // posix_memalign reports failure through its return value, so ENOMEM is returned when the
        // allocation gave null.
        return *out != nullptr ? 0 : ENOMEM;
    }

    void* aligned_alloc (std::size_t align, std::size_t size)
    {
        noteAllocation();
        return __libc_memalign (align, size);
    }
}
#endif

// Every mutex of std::mutex, juce::CriticalSection and the rest of the process goes through here.
#if VORN_HOOKS_C_FUNCTIONS
namespace
{
using LockFunction = int (*) (pthread_mutex_t*);

// Resolved on first use without a function-local static, whose guard could itself lock.
LockFunction realFunction (std::atomic<LockFunction>& slot, const char* name)
{
    // Two threads may both find the slot empty. They then look up the same function and store the
    // same pointer, so no lock is needed.
    auto f = slot.load();
    if (f == nullptr)
    {
        // RTLD_NEXT skips the definition in this executable and finds the library's, so the hook
        // does not call itself.
        f = reinterpret_cast<LockFunction> (dlsym (RTLD_NEXT, name));
        slot.store (f);
    }
    return f;
}

// Constant-initialised, so the slots hold null even when a mutex is locked before this file's
// dynamic initialisation.
std::atomic<LockFunction> realLock { nullptr };
std::atomic<LockFunction> realTryLock { nullptr };
} // namespace

extern "C" int pthread_mutex_lock (pthread_mutex_t* m)
{
    if (armed)
        locks.fetch_add (1);
    return realFunction (realLock, "pthread_mutex_lock") (m);
}

// An attempt counts as a lock even if it fails, because the rule forbids mutexes in the callback,
// not merely waiting for them.
extern "C" int pthread_mutex_trylock (pthread_mutex_t* m)
{
    if (armed)
        locks.fetch_add (1);
    return realFunction (realTryLock, "pthread_mutex_trylock") (m);
}
#endif

namespace
{
// Voice indexes, used below as bit positions in the audition mask.
constexpr int bd = 0, sd = 1, cy = 15;

static_assert (std::atomic<double>::is_always_lock_free && std::atomic<float>::is_always_lock_free
                   && std::atomic<int32_t>::is_always_lock_free && std::atomic<bool>::is_always_lock_free
                   && std::atomic<uint64_t>::is_always_lock_free,
               "the atomics shared with the audio thread take no lock");

// Its position moves only when the test changes ppq, not with the samples played.
struct PlayingHost : juce::AudioPlayHead
{
    juce::Optional<PositionInfo> getPosition() const override
    {
        PositionInfo info;
        info.setBpm (128.0);
        info.setIsPlaying (true);
        info.setPpqPosition (ppq);
        return info;
    }
    double ppq = 0.0;
};

void countAroundProcessBlock (AudioRig& rig)
{
    // Only processBlock runs armed. The rig's own handling of buffers and messages may allocate
    // without being counted.
    rig.process = [&rig] (juce::AudioBuffer<float>& buffer, juce::MidiBuffer& midi) {
        armed = true;
        rig.processor.processBlock (buffer, midi);
        armed = false;
    };
}
} // namespace

TEST (Realtime, TheHooksSeeAllocationsAndLocks)
{
    // Proves that the counters move at all. Without this, the zeros expected in the next test
    // could simply mean that the hooks were never reached.
    allocations = 0;
    locks = 0;
    armed = true;
    auto* p = new int (3);
    void* q = std::malloc (16);
    {
        juce::CriticalSection section;
        const juce::ScopedLock lock (section);
    }
    // Disarmed before the checks, so that anything the test framework allocates is left out.
    armed = false;
    std::free (q);
    delete p;
    EXPECT_GE (allocations.load(), 1);
    EXPECT_GE (locks.load(), VORN_HOOKS_C_FUNCTIONS ? 1 : 0);
}

TEST (Realtime, ProcessBlockNeitherAllocatesNorLocksOnAnyPath)
{
    struct Case
    {
        double rate;
        bool mono;
        int buses;
        bool hostTransport;
    };
    const Case cases[] = { { 44100.0, false, 0, false },     { 48000.0, false, 0xFFFF, false },
                           { 96000.0, true, 0x8001, true },  { 48000.0, true, 0, true },
                           { 44100.0, false, 0x00F0, true }, { 22050.0, false, 0x0003, false } };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (testing::Message() << c.rate << (c.mono ? " mono" : " stereo") << " buses " << c.buses);
        AudioRig rig (c.rate, c.buses, c.mono, 256);
        rig.processor.separateOutputs.store (true);
        rig.processor.midiOutEnabled.store (true);
        // Declared after the rig and thus destroyed before it, which is why the rig's play head is
        // cleared at the end of the loop.
        PlayingHost host;
        if (c.hostTransport)
            rig.processor.setPlayHead (&host);
        LaneEdit lane;
        // Every second step is set. Together with v % 6 below, the lanes cover rates 0 to 5.
        lane.steps = 0x5555;
        for (int v = 0; v < numVoices; ++v)
        {
            lane.lane = v;
            lane.rate = v % 6;
            rig.processor.sequencer.setLane (lane);
        }
        rig.processor.sequencer.start();

        // Every path in turn: MIDI in, auditions, all-sound-off, a parameter change, the fill
        // switch, a change of the connected outputs and blocks far larger than prepared.
        const auto play = [&] {
            int round = 0;
            for (const int blockSize : { 256, 17, 4096, 1, 1000, 8192 })
            {
                const auto at = rig.position;
                // The messages are built outside the armed region, so the vector's allocation is
                // not counted. Two notes share one sample, and the middle note runs from 37 to 42
                // over the rounds.
                std::vector<TimedMessage> messages = { noteAt (at, 36, 127), noteAt (at + 5, 37 + round, 90),
                                                       noteAt (at + 5, 51), { at + 9, juce::MidiMessage::noteOff (1, 36) } };
                if (round == 2)
                    messages.push_back (allSoundOffAt (at + 300));
                if (round == 4)
                    messages.push_back (allSoundOffAt (at + blockSize)); // at the block's end
                // Even rounds audition the bass drum and cymbal in one request, odd rounds the
                // snare.
                rig.processor.auditionRequests.store (round % 2 == 0 ? (1 << bd) | (1 << cy) : (1 << sd));
                rig.set ("bd_tune", (float) (40 + round));
                // The switch alternates, so rounds 1, 3 and 5 each bring a rising edge, and round
                // 0 of the next pass releases it.
                rig.set ("fill", (float) (round % 2));
                rig.set ("mute_sd", round == 3 ? 1.0f : 0.0f);
                rig.processor.separateOutputs.store (round != 5);
                // Four beats per round whatever the block size, so the host position jumps
                // relative to the samples: even the block of 1 sample moves it by four beats.
                host.ppq += 4.0;
                // Total and block size are equal, so each round is a single processBlock call.
                rig.run (blockSize, blockSize, messages);
                ++round;
            }
        };

        play(); // warm-up: buffers sized, the JUCE side settled
        allocations = 0;
        locks = 0;
        // Installed only after the warm-up, so what the first pass allocated is never counted.
        countAroundProcessBlock (rig);
        play();
        rig.process = nullptr;
        rig.processor.setPlayHead (nullptr);

        EXPECT_EQ (0, allocations.load());
        EXPECT_EQ (0, locks.load());
        // These two checks guard against zeros from an idle processor: notes must have left the
        // MIDI output and sound must have been made.
        EXPECT_FALSE (rig.sent.empty()) << "MIDI out ran";
        EXPECT_GT (peakOf (rig.left()), 0.05f);
    }
}
