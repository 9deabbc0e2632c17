#include "processor/StepSequencer.h"

#include <algorithm>
#include <cmath>

namespace
{
// A lane whose next step is at most this far away is due now; absorbs rounding of the
// segment lengths that the audio path subtracts.
constexpr double dueTolerance = 1e-8;
// The placement looks for the first step after the block's start less just under one sample,
// so that a step less than one sample before the block fires at its first sample.
constexpr double placementSlack = 0.9999999;
// Keeps the step's sixteenth exact for triplet rates, whose counter times beats is inexact.
constexpr double sixteenthTolerance = 1e-9;
constexpr int maxFillRequestsPerBlock = 4;
constexpr int32_t accentVelocityBoost = 17;
constexpr int sixteenthsPerBar = 16;
constexpr int sixteenthsPerBeat = 4;
// Host positions beyond this many steps cannot be placed exactly in 64-bit counters (and
// mean a broken host), so they are treated like a missing position.
constexpr double maxPlacementSteps = 4503599627370496.0; // 2^52
// A lane's step length is kept at least one sample and at most 2^30 samples (hours), so that an
// absurd host tempo can neither fire a lane at every sample nor turn the time left into NaN,
// and the time to the next step, at most 1.5 steps, always fits an int sample count.
constexpr double minStepSamples = 1.0;
constexpr double maxStepSamples = 1073741824.0;

int64_t floorDiv (int64_t a, int64_t b)
{
    const int64_t q = a / b;
    return (a % b != 0 && (a < 0) != (b < 0)) ? q - 1 : q;
}

int64_t ceilDiv (int64_t a, int64_t b)
{
    return -floorDiv (-a, b);
}

bool isOdd (int64_t n)
{
    return (n & 1) != 0; // also right for negative counters in two's complement
}

constexpr std::size_t velocityWordsPerLane = patternStepCount / 8;
constexpr std::size_t fillVelocityWordsPerLane = patternFillSteps / 8;

// Byte k of the word is element 8 * word + k, independent of the machine's byte order.
template <std::size_t N>
uint64_t packBytes (const std::array<uint8_t, N>& bytes, std::size_t word)
{
    uint64_t packed = 0;
    for (std::size_t k = 0; k < 8; ++k)
        packed |= uint64_t (bytes[8 * word + k]) << (8 * k);
    return packed;
}

template <std::size_t N>
void unpackBytes (uint64_t packed, std::array<uint8_t, N>& bytes, std::size_t word)
{
    for (std::size_t k = 0; k < 8; ++k)
        bytes[8 * word + k] = uint8_t (packed >> (8 * k));
}
} // namespace

StepSequencer::StepSequencer()
{
    for (auto& step : currentStep)
        step.store (-1);
    resetClocks();

    // Publish the default pattern so that the audio thread's first read finds it complete.
    std::lock_guard<std::mutex> lock (mutex);
    publishPattern();
}

template <typename Change>
void StepSequencer::edit (Change&& change)
{
    std::lock_guard<std::mutex> lock (mutex);
    change (editPattern);
    sanitisePattern (editPattern);
    publishPattern();
}

void StepSequencer::start()
{
    edit ([] (Pattern& p) {
        if (! p.playing)
        {
            ++p.transportGeneration;
            p.playing = true;
        }
    });
}

void StepSequencer::stop()
{
    // Always a transition, so that the clock restarts even after a stop it never saw running.
    edit ([] (Pattern& p) {
        ++p.transportGeneration;
        p.playing = false;
    });
}

void StepSequencer::setPattern (Pattern pattern)
{
    edit ([&pattern] (Pattern& p) {
        pattern.playing = false;
        pattern.transportGeneration = p.transportGeneration + 1;
        // Requests only grow: the clock takes the difference between blocks.
        pattern.fillRequests = p.fillRequests;
        p = pattern;
    });
}

void StepSequencer::replacePatternKeepingTransport (Pattern pattern)
{
    edit ([&pattern] (Pattern& p) {
        pattern.playing = p.playing;
        pattern.transportGeneration = p.transportGeneration;
        pattern.fillRequests = p.fillRequests;
        p = pattern;
    });
}

void StepSequencer::setBpmAndEnable (double bpm)
{
    edit ([bpm] (Pattern& p) {
        p.bpm = bpm;
        p.enabled = true;
    });
}

void StepSequencer::requestFill()
{
    // Wraps instead of overflowing; the clock only uses the difference.
    edit ([] (Pattern& p) { p.fillRequests = int32_t (uint32_t (p.fillRequests) + 1u); });
}

void StepSequencer::setLane (const LaneEdit& e)
{
    edit ([&e] (Pattern& p) {
        if (e.lane < 0 || e.lane >= patternLaneCount)
            return;
        const auto l = (std::size_t) e.lane;
        p.steps[l] = e.steps;
        p.accents[l] = e.accents;
        p.length[l] = e.length;
        p.rate[l] = e.rate;
        if (e.hasVelocities)
            p.velocity[l] = e.velocities;
        if (e.hasFills)
        {
            p.fill[l] = e.fill;
            p.fillAccent[l] = e.fillAccent;
        }
        if (e.hasFillVelocities)
            p.fillVelocity[l] = e.fillVelocities;
    });
}

void StepSequencer::setSolos (uint16_t mask)
{
    edit ([mask] (Pattern& p) { p.solos = mask; });
}

void StepSequencer::setBpm (double bpm)
{
    edit ([bpm] (Pattern& p) { p.bpm = bpm; });
}

void StepSequencer::setSwing (double swing)
{
    edit ([swing] (Pattern& p) { p.swing = swing; });
}

void StepSequencer::setAccentAmount (double amount)
{
    edit ([amount] (Pattern& p) { p.accentAmount = amount; });
}

void StepSequencer::setEnabled (bool enabled)
{
    edit ([enabled] (Pattern& p) { p.enabled = enabled; });
}

Pattern StepSequencer::getEditPattern() const
{
    std::lock_guard<std::mutex> lock (mutex);
    return editPattern;
}

void StepSequencer::publishPattern()
{
    const Pattern& p = editPattern;
    version.fetch_add (1);

    for (std::size_t l = 0; l < patternLaneCount; ++l)
    {
        publishedSteps[l].store (p.steps[l]);
        publishedAccents[l].store (p.accents[l]);
        publishedLengths[l].store (p.length[l]);
        publishedRates[l].store (p.rate[l]);
        for (std::size_t w = 0; w < velocityWordsPerLane; ++w)
            publishedVelocities[l][w].store (packBytes (p.velocity[l], w));
        publishedFills[l].store (uint64_t (p.fill[l]) | uint64_t (p.fillAccent[l]) << 16);
        for (std::size_t w = 0; w < fillVelocityWordsPerLane; ++w)
            publishedFillVelocities[l][w].store (packBytes (p.fillVelocity[l], w));
    }

    publishedFillRequests.store (p.fillRequests);
    publishedBpm.store (p.bpm);
    publishedSwing.store (p.swing);
    publishedAccentAmount.store (p.accentAmount);
    publishedMutes.store (int32_t (p.mutes));
    publishedSolos.store (int32_t (p.solos));
    publishedEnabled.store (p.enabled);
    publishedPlaying.store (p.playing);
    publishedGeneration.store (p.transportGeneration);

    version.fetch_add (1);
}

void StepSequencer::readPublishedPattern()
{
    const uint64_t before = version.load();
    // Mid-publication, or nothing published since the copy held: the copy stays.
    if ((before & 1u) != 0 || before == copiedVersion)
        return;

    // fillEvery is never published, so the audio side keeps the default 0.
    Pattern local = makeDefaultPattern();
    for (std::size_t l = 0; l < patternLaneCount; ++l)
    {
        local.steps[l] = publishedSteps[l].load();
        local.accents[l] = publishedAccents[l].load();
        local.length[l] = publishedLengths[l].load();
        local.rate[l] = publishedRates[l].load();
        for (std::size_t w = 0; w < velocityWordsPerLane; ++w)
            unpackBytes (publishedVelocities[l][w].load(), local.velocity[l], w);
        const uint64_t fills = publishedFills[l].load();
        local.fill[l] = uint16_t (fills);
        local.fillAccent[l] = uint16_t (fills >> 16);
        for (std::size_t w = 0; w < fillVelocityWordsPerLane; ++w)
            unpackBytes (publishedFillVelocities[l][w].load(), local.fillVelocity[l], w);
    }

    local.fillRequests = publishedFillRequests.load();
    local.bpm = publishedBpm.load();
    local.swing = publishedSwing.load();
    local.accentAmount = publishedAccentAmount.load();
    local.mutes = uint16_t (publishedMutes.load());
    local.solos = uint16_t (publishedSolos.load());
    local.enabled = publishedEnabled.load();
    local.playing = publishedPlaying.load();
    local.transportGeneration = publishedGeneration.load();

    // A publication that started during the copy may have torn it: keep last block's copy.
    if (version.load() == before)
    {
        audioPattern = local;
        copiedVersion = before;
    }
}

void StepSequencer::resetClocks()
{
    samplesToNext.fill (0.0);
    lanePosition.fill (0);
    stepCounter.fill (0);
    for (auto& step : currentStep)
        step.store (-1);
    fillStep.store (-1);

    // The fill range counts the fill lane's sixteenths, which restart here: kept, it would
    // play at an unrelated later bar.
    fillStart = -1;
    fillEnd = -1;
}

std::atomic<int32_t>& StepSequencer::publishedStepOf (int lane)
{
    return lane == fillLaneIndex ? fillStep : currentStep[(std::size_t) lane];
}

bool StepSequencer::inScheduledFill (int64_t sixteenth) const
{
    return fillStart >= 0 && sixteenth >= fillStart && sixteenth < fillEnd;
}

bool StepSequencer::inAutomaticFillBar (int64_t sixteenth) const
{
    const int64_t every = autoFillBars;
    return every > 0 && sixteenth >= 0 && (sixteenth / sixteenthsPerBar) % every == every - 1;
}

void StepSequencer::handleFillRequest()
{
    const int64_t next = stepCounter[fillLaneIndex];
    if (fillStart > next)
    {
        // A second request before the fill has begun takes it back.
        fillStart = -1;
        fillEnd = -1;
        return;
    }
    fillStart = ceilDiv (next, sixteenthsPerBeat) * sixteenthsPerBeat;
    fillEnd = (floorDiv (fillStart, sixteenthsPerBar) + 1) * sixteenthsPerBar;
}

void StepSequencer::syncToTransport (double sampleRate, double hostBpm, bool hasHostPosition, bool hostIsPlaying,
                                     double ppqPosition)
{
    readPublishedPattern();
    const Pattern& p = audioPattern;

    effectiveBpm = std::isfinite (hostBpm) && hostBpm > 0.0 ? hostBpm : p.bpm;
    // Without a sample rate nothing can be timed, so nothing plays.
    const bool hasSampleRate = std::isfinite (sampleRate) && sampleRate > 0.0;
    running = hasSampleRate && p.enabled && (hasHostPosition ? hostIsPlaying : p.playing);
    hostSynced.store (hasHostPosition);
    runningPublished.store (running);

    const bool place = hasHostPosition && running && std::isfinite (ppqPosition);
    const bool restart = (! hasHostPosition && p.transportGeneration != lastGeneration) || running != lastRunning
                         || hasHostPosition != lastHostSynced;
    const double swingOffset = 2.0 * p.swing - 1.0;

    for (int l = 0; l < clockLaneCount; ++l)
    {
        const auto i = (std::size_t) l;
        const bool isFillLane = l == fillLaneIndex;
        const int32_t length = isFillLane ? fillLaneLength : p.length[i];
        const int32_t rate = isFillLane ? fillLaneRate : p.rate[i];
        const double beats = stepRateBeats[rate];
        const double s = rateSwings (rate) ? swingOffset : 0.0;
        double sps = hasSampleRate ? sampleRate * 60.0 / effectiveBpm * beats : minStepSamples;
        sps = std::clamp (sps, minStepSamples, maxStepSamples);
        auto& published = publishedStepOf (l);

        const double u = place ? ppqPosition / beats : 0.0;
        if (place && std::abs (u) < maxPlacementSteps)
        {
            // The first step whose swung start lies after the block's start less just under
            // one sample; the search from floor (w - s) takes at most two steps.
            const double w = u - placementSlack / sps;
            const auto delay = [s] (int64_t m) { return isOdd (m) ? s : 0.0; };
            auto m = (int64_t) std::floor (w - s);
            for (int n = 0; n < 3 && double (m) + delay (m) <= w; ++n)
                ++m;

            samplesToNext[i] = std::max (0.0, (double (m) + delay (m) - u) * sps);
            stepCounter[i] = m;
            lanePosition[i] = int32_t (((m % length) + length) % length);
            published.store ((lanePosition[i] - 1 + length) % length);
        }
        else if (restart)
        {
            samplesToNext[i] = 0.0;
            lanePosition[i] = 0;
            stepCounter[i] = 0;
            published.store (-1);
        }
        else if (samplesPerStep[i] > 0.0 && sps != samplesPerStep[i])
        {
            // A change of tempo, rate or sample rate stretches the time left in proportion.
            samplesToNext[i] *= sps / samplesPerStep[i];
        }

        samplesPerStep[i] = sps;
        if (lanePosition[i] >= length)
            lanePosition[i] = 0; // the lane was shortened
        if (! running || published.load() >= length)
            published.store (-1);
    }

    if (! running || p.transportGeneration != lastGeneration || hasHostPosition != lastHostSynced)
    {
        fillStart = -1;
        fillEnd = -1;
    }

    const int64_t totalRequests = int64_t (p.fillRequests) + hostFillPresses;
    if (totalRequests != fillRequestsSeen)
    {
        // Unsigned, so that a wrapped page counter still counts as a few new requests.
        const uint64_t fresh = uint64_t (totalRequests) - uint64_t (fillRequestsSeen);
        const auto count = (int) std::min (fresh, (uint64_t) maxFillRequestsPerBlock);
        for (int n = 0; n < count; ++n)
            if (running) // a request while stopped is used up without effect
                handleFillRequest();
        fillRequestsSeen = totalRequests;
    }

    const int64_t nextSixteenth = stepCounter[fillLaneIndex];
    if (fillEnd >= 0 && nextSixteenth > fillEnd)
    {
        fillStart = -1;
        fillEnd = -1;
    }

    int32_t state = 0;
    if (running)
    {
        if (inFill (nextSixteenth - 1) || inFill (nextSixteenth))
            state = 2;
        else if (fillStart >= 0)
            state = 1;
    }
    fillState.store (state);

    lastGeneration = p.transportGeneration;
    lastRunning = running;
    lastHostSynced = hasHostPosition;
}

void StepSequencer::advanceSteps (TriggerContext context)
{
    if (! running)
        return;

    const Pattern& p = audioPattern;
    const double swingOffset = 2.0 * p.swing - 1.0;
    const auto accentGain = float (1.0 + p.accentAmount);

    const auto trigger = [&context] (int voice, int velocity, float gain) {
        if (context.processor != nullptr)
            context.processor->triggerVoice (voice, velocity, gain, context.offset);
    };
    // The time to the step after this one: even steps are followed by the delayed odd step.
    const auto advance = [this] (std::size_t i, double s) {
        samplesToNext[i] += samplesPerStep[i] * (isOdd (stepCounter[i]) ? 1.0 - s : 1.0 + s);
        ++stepCounter[i];
    };

    for (std::size_t l = 0; l < (std::size_t) patternLaneCount; ++l)
    {
        if (samplesToNext[l] > dueTolerance)
            continue;

        const int32_t position = lanePosition[l];
        currentStep[l].store (position);
        const int32_t rate = p.rate[l];
        const uint64_t bit = uint64_t (1) << position;
        if ((p.steps[l] & bit) != 0)
        {
            const auto sixteenth = (int64_t) std::floor (double (stepCounter[l]) * stepRateBeats[rate] * 4.0
                                                         + sixteenthTolerance);
            if (! inFill (sixteenth))
            {
                int velocity = p.velocity[l][(std::size_t) position];
                float gain = 1.0f;
                if ((p.accents[l] & bit) != 0)
                {
                    velocity = std::min (velocity + accentVelocityBoost, 127);
                    gain = accentGain;
                }
                trigger ((int) l, velocity, gain);
            }
        }

        lanePosition[l] = (position + 1) % p.length[l];
        advance (l, rateSwings (rate) ? swingOffset : 0.0);
    }

    constexpr auto f = (std::size_t) fillLaneIndex;
    if (samplesToNext[f] > dueTolerance)
        return;

    const int64_t t = stepCounter[f];
    if (inFill (t))
    {
        const auto k = (int) (t - floorDiv (t, sixteenthsPerBar) * sixteenthsPerBar);
        fillStep.store (k);
        const auto bit = uint16_t (1u << k);
        for (std::size_t l = 0; l < (std::size_t) patternLaneCount; ++l)
        {
            if ((p.fill[l] & bit) == 0)
                continue;
            int velocity = p.fillVelocity[l][(std::size_t) k];
            float gain = 1.0f;
            if ((p.fillAccent[l] & bit) != 0)
            {
                velocity = std::min (velocity + accentVelocityBoost, 127);
                gain = accentGain;
            }
            trigger ((int) l, velocity, gain);
        }
    }
    else
    {
        fillStep.store (-1);
    }
    lanePosition[f] = (lanePosition[f] + 1) % fillLaneLength;
    advance (f, swingOffset);
}
