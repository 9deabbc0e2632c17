#include "processor/StepSequencer.h"

namespace
{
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
    if ((before & 1u) != 0)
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
        audioPattern = local;
}

void StepSequencer::resetClocks()
{
    samplesToNext.fill (0.0);
    lanePosition.fill (0);
    stepCounter.fill (0);
    for (auto& step : currentStep)
        step.store (-1);
    fillStep.store (-1);
}
