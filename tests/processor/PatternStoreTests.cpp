/*
 * Tests the pattern data and the store that passes it from editing threads to the audio side.
 * Edits change the edit pattern and publish it in packed atomic words, and the audio side sees
 * them in audioPattern only after calling readPublishedPattern. A version counter, odd while a
 * publication is in progress, tells the reader whether it may take the copy. The tests cover
 * defaults and sanitising, then single operations on both sides, the packed format, an interrupted
 * publication, and finally two writers against two readers. They share samePattern for comparison
 * and patternFromCounter for data that can be rebuilt from one number.
 */
#include "processor/Pattern.h"
#include "processor/StepSequencer.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <limits>
#include <string>
#include <thread>

namespace
{
// NaN compares unequal to itself, so a NaN that survived sanitising would make samePattern fail
// even against another NaN.
constexpr double notANumber = std::numeric_limits<double>::quiet_NaN();
constexpr double infinity = std::numeric_limits<double>::infinity();

// Names every field that differs, so a failure says what went wrong.
testing::AssertionResult samePattern (const Pattern& a, const Pattern& e)
{
    // Collects the names of differing fields and stays empty when the patterns match. A field
    // added to Pattern needs its own check line below, or differences in it go unnoticed.
    std::string diff;
    const auto check = [&diff] (const char* name, bool same) {
        if (! same)
            diff += std::string (" ") + name;
    };
    check ("steps", a.steps == e.steps);
    check ("accents", a.accents == e.accents);
    check ("length", a.length == e.length);
    check ("rate", a.rate == e.rate);
    check ("velocity", a.velocity == e.velocity);
    check ("fill", a.fill == e.fill);
    check ("fillAccent", a.fillAccent == e.fillAccent);
    check ("fillVelocity", a.fillVelocity == e.fillVelocity);
    check ("fillRequests", a.fillRequests == e.fillRequests);
    check ("fillEvery", a.fillEvery == e.fillEvery);
    check ("mutes", a.mutes == e.mutes);
    check ("solos", a.solos == e.solos);
    check ("bpm", a.bpm == e.bpm);
    check ("accentAmount", a.accentAmount == e.accentAmount);
    check ("swing", a.swing == e.swing);
    check ("playing", a.playing == e.playing);
    check ("enabled", a.enabled == e.enabled);
    check ("transportGeneration", a.transportGeneration == e.transportGeneration);
    if (diff.empty())
        return testing::AssertionSuccess();
    return testing::AssertionFailure() << "fields differ:" << diff;
}

uint64_t mix (uint64_t n, uint64_t lane)
{
    // For a fixed lane, different n give different results, because multiplying by an odd
    // constant, xoring a constant and xoring in a right shift can each be undone. Adding 1 keeps
    // either product from being zero when n or lane is 0.
    uint64_t x = (n + 1) * 0x9E3779B97F4A7C15ull ^ (lane + 1) * 0xC2B2AE3D27D4EB4Full;
    return x ^ (x >> 29);
}

// A valid pattern in which every field, every lane and every step derive from n, with high
// bits set in the masks so that truncation or sign extension shows.
Pattern patternFromCounter (uint64_t n)
{
    // The values must already satisfy sanitisePattern, because the tests compare what the store
    // holds with this pattern directly. Anything the sanitiser had to repair would look like a
    // lost or torn field.
    Pattern p;
    for (std::size_t l = 0; l < patternLaneCount; ++l)
    {
        // Lane 0 carries the counter itself, so a dump of a bad copy shows which n its steps came
        // from.
        p.steps[l] = l == 0 ? n : mix (n, l);
        // The mask keeps accents within the steps, since the sanitiser clears an accent on a step
        // that is off. The fill accents below are masked for the same reason.
        p.accents[l] = p.steps[l] & mix (n + 7, l);
        // Gives 1 to 64, the full valid range. For n = 12345 and lane 6, 12351 % 64 is 63, so the
        // length is 64.
        p.length[l] = int32_t ((n + l) % 64 + 1);
        // Gives the valid rates 0 to 5; n = 12345 and lane 6 yield 3.
        p.rate[l] = int32_t ((n + l) % 6);
        for (std::size_t s = 0; s < patternStepCount; ++s)
            p.velocity[l][s] = uint8_t ((n + l * 64 + s) % 127 + 1);
        // Bit 15 is forced on, so a fill mask that gets sign-extended while being packed or
        // unpacked shows up as a difference.
        p.fill[l] = uint16_t (mix (n, l) >> 7) | 0x8000;
        p.fillAccent[l] = p.fill[l] & uint16_t (mix (n + 3, l));
        for (std::size_t k = 0; k < patternFillSteps; ++k)
            p.fillVelocity[l][k] = uint8_t ((3 * n + l * 16 + k) % 127 + 1);
    }
    // Ranges from -1 to -1000, which no sequence of requestFill calls starting at 0 could
    // plausibly give. For n = 12345 it is -346.
    p.fillRequests = -int32_t (n % 1000) - 1; // the store keeps its own count instead
    const int32_t fillEvery[5] = { 0, 2, 4, 8, 16 };
    p.fillEvery = fillEvery[n % 5];
    // Both masks have bit 15 set, and their lower 15 bits are complements of each other, so
    // swapping mutes and solos is always noticed.
    p.mutes = uint16_t (0x8000 | n);
    p.solos = uint16_t (0x8000 | ~n);
    // Runs from 30.5 to 299.5, inside the 30 to 300 limits. Whole and half numbers are exact in a
    // double, so comparing with == is sound.
    p.bpm = 30.0 + double (n % 270) + 0.5;
    p.accentAmount = double (n % 101) / 100.0;
    // Runs from 0.5 to 0.75, the two ends of the valid swing range.
    p.swing = 0.5 + double (n % 26) / 100.0;
    // True for multiples of 3, so setPattern is regularly handed a playing pattern that it has to
    // store as stopped.
    p.playing = n % 3 == 0;
    p.enabled = n % 2 == 0;
    // Differs from the store's own generation for any n above 0, so a store that copied this field
    // from its argument would be caught.
    p.transportGeneration = n * 1000;
    return p;
}

Pattern audioSideOf (Pattern p)
{
    // Turns an expected edit pattern into what audioPattern should hold after a read.
    p.fillEvery = 0; // never published
    return p;
}
} // namespace

TEST (Pattern, DefaultIsValidAndHoldsTheDefaults)
{
    const Pattern p = makeDefaultPattern();
    for (std::size_t l = 0; l < patternLaneCount; ++l)
    {
        EXPECT_EQ (16, p.length[l]);
        EXPECT_EQ (3, p.rate[l]);
        for (auto v : p.velocity[l])
            EXPECT_EQ (110, v);
        for (auto v : p.fillVelocity[l])
            EXPECT_EQ (110, v);
        // The OR is zero only if all four masks are zero, so one check covers them.
        EXPECT_EQ (0u, p.steps[l] | p.accents[l] | p.fill[l] | p.fillAccent[l]);
    }
    EXPECT_EQ (120.0, p.bpm);
    EXPECT_EQ (0.5, p.swing);
    EXPECT_EQ (0.5, p.accentAmount);
    EXPECT_FALSE (p.playing);
    EXPECT_TRUE (p.enabled);
    EXPECT_EQ (0, p.fillRequests | p.fillEvery | p.mutes | p.solos);
    EXPECT_EQ (0u, p.transportGeneration);

    // Sanitising the default must change nothing. The table tests below rely on this, because they
    // describe results as differences from the default.
    Pattern sanitised = p;
    sanitisePattern (sanitised);
    EXPECT_TRUE (samePattern (sanitised, p));
}

TEST (Pattern, SanitiseBringsEveryFieldIntoRangeAndLeavesTheRest)
{
    // Each case damages a default pattern; the expectation is the default with the repaired
    // value, so a sanitiser that touches the wrong lane or field fails too.
    struct Case
    {
        const char* name;
        // Lambdas without captures convert to plain function pointers. They can still use
        // notANumber and infinity, which are namespace-scope constants.
        void (*damage) (Pattern&);
        void (*repaired) (Pattern&);
    };
    // The cases sit on and just past the limits: length 1 to 64, rate 0 to 5, bpm 30 to 300, swing
    // 0.5 to 0.75, accent amount 0 to 1. Finite values go to the nearest limit, but NaN and
    // infinities go to the default: a bpm of +infinity becomes 120, not 300, and an accent amount
    // of -infinity becomes 0.5, not 0.
    const Case cases[] = {
        { "length 0", [] (Pattern& p) { p.length[5] = 0; }, [] (Pattern& p) { p.length[5] = 1; } },
        { "length negative", [] (Pattern& p) { p.length[0] = std::numeric_limits<int32_t>::min(); }, [] (Pattern& p) { p.length[0] = 1; } },
        { "length 1", [] (Pattern& p) { p.length[5] = 1; }, [] (Pattern& p) { p.length[5] = 1; } },
        { "length 64", [] (Pattern& p) { p.length[15] = 64; }, [] (Pattern& p) { p.length[15] = 64; } },
        { "length 65", [] (Pattern& p) { p.length[15] = 65; }, [] (Pattern& p) { p.length[15] = 64; } },
        { "rate -1", [] (Pattern& p) { p.rate[2] = -1; }, [] (Pattern& p) { p.rate[2] = 0; } },
        { "rate 0", [] (Pattern& p) { p.rate[2] = 0; }, [] (Pattern& p) { p.rate[2] = 0; } },
        { "rate 5", [] (Pattern& p) { p.rate[2] = 5; }, [] (Pattern& p) { p.rate[2] = 5; } },
        { "rate 9", [] (Pattern& p) { p.rate[2] = 9; }, [] (Pattern& p) { p.rate[2] = 5; } },
        { "velocities", [] (Pattern& p) {
              // Velocities are limited to 1 to 127, so 0 becomes 1. Values from 128 up must be
              // treated as unsigned: read as a signed byte, 200 would be -56 and end up at 1
              // instead of 127.
              p.velocity[7][0] = 0;
              p.velocity[7][1] = 1;
              p.velocity[7][2] = 127;
              p.velocity[7][3] = 128;
              p.velocity[7][62] = 200;
              p.velocity[7][63] = 255; },
          [] (Pattern& p) {
              p.velocity[7][0] = 1;
              p.velocity[7][1] = 1;
              p.velocity[7][2] = 127;
              p.velocity[7][3] = 127;
              p.velocity[7][62] = 127;
              p.velocity[7][63] = 127; } },
        { "fill velocities", [] (Pattern& p) {
              p.fillVelocity[15][0] = 0;
              p.fillVelocity[15][7] = 64;
              p.fillVelocity[15][15] = 200; },
          [] (Pattern& p) {
              p.fillVelocity[15][0] = 1;
              p.fillVelocity[15][7] = 64;
              p.fillVelocity[15][15] = 127; } },
        { "accents outside the steps", [] (Pattern& p) {
              // Steps have bits 63, 2 and 0 set, accents bits 63, 62, 2 and 1. Only 63 and 2 are
              // in both, which leaves 0x8000'0000'0000'0004.
              p.steps[3] = 0x8000'0000'0000'0005ull;
              p.accents[3] = 0xC000'0000'0000'0006ull; },
          [] (Pattern& p) {
              p.steps[3] = 0x8000'0000'0000'0005ull;
              p.accents[3] = 0x8000'0000'0000'0004ull; } },
        { "fill accents outside the fill", [] (Pattern& p) {
              // The fill has bits 15, 4 and 0 set, the accents bits 15, 14, 4, 1 and 0. Bits 14
              // and 1 lie outside the fill and are cleared.
              p.fill[9] = 0x8011;
              p.fillAccent[9] = 0xC013; },
          [] (Pattern& p) {
              p.fill[9] = 0x8011;
              p.fillAccent[9] = 0x8011; } },
        { "bpm NaN", [] (Pattern& p) { p.bpm = notANumber; }, [] (Pattern& p) { p.bpm = 120.0; } },
        { "bpm +infinity", [] (Pattern& p) { p.bpm = infinity; }, [] (Pattern& p) { p.bpm = 120.0; } },
        { "bpm -infinity", [] (Pattern& p) { p.bpm = -infinity; }, [] (Pattern& p) { p.bpm = 120.0; } },
        { "bpm 10", [] (Pattern& p) { p.bpm = 10.0; }, [] (Pattern& p) { p.bpm = 30.0; } },
        { "bpm 30", [] (Pattern& p) { p.bpm = 30.0; }, [] (Pattern& p) { p.bpm = 30.0; } },
        { "bpm 97.25", [] (Pattern& p) { p.bpm = 97.25; }, [] (Pattern& p) { p.bpm = 97.25; } },
        { "bpm 300", [] (Pattern& p) { p.bpm = 300.0; }, [] (Pattern& p) { p.bpm = 300.0; } },
        { "bpm 500", [] (Pattern& p) { p.bpm = 500.0; }, [] (Pattern& p) { p.bpm = 300.0; } },
        { "swing NaN", [] (Pattern& p) { p.swing = notANumber; }, [] (Pattern& p) { p.swing = 0.5; } },
        { "swing 0.4", [] (Pattern& p) { p.swing = 0.4; }, [] (Pattern& p) { p.swing = 0.5; } },
        { "swing 0.66", [] (Pattern& p) { p.swing = 0.66; }, [] (Pattern& p) { p.swing = 0.66; } },
        { "swing 0.9", [] (Pattern& p) { p.swing = 0.9; }, [] (Pattern& p) { p.swing = 0.75; } },
        { "accent NaN", [] (Pattern& p) { p.accentAmount = notANumber; }, [] (Pattern& p) { p.accentAmount = 0.5; } },
        { "accent -infinity", [] (Pattern& p) { p.accentAmount = -infinity; }, [] (Pattern& p) { p.accentAmount = 0.5; } },
        { "accent -1", [] (Pattern& p) { p.accentAmount = -1.0; }, [] (Pattern& p) { p.accentAmount = 0.0; } },
        { "accent 0.3", [] (Pattern& p) { p.accentAmount = 0.3; }, [] (Pattern& p) { p.accentAmount = 0.3; } },
        { "accent 2", [] (Pattern& p) { p.accentAmount = 2.0; }, [] (Pattern& p) { p.accentAmount = 1.0; } },
        { "counters and switches", [] (Pattern& p) {
              // These fields pass through the sanitiser unchanged, even a negative request count
              // or a fillEvery of 3, so both lambdas assign the same values.
              p.fillRequests = -7;
              p.fillEvery = 3;
              p.mutes = 0xFFFF;
              p.solos = 0x8001;
              p.playing = true;
              p.enabled = false;
              p.transportGeneration = ~0ull; },
          [] (Pattern& p) {
              p.fillRequests = -7;
              p.fillEvery = 3;
              p.mutes = 0xFFFF;
              p.solos = 0x8001;
              p.playing = true;
              p.enabled = false;
              p.transportGeneration = ~0ull; } },
    };

    for (const auto& c : cases)
    {
        Pattern actual = makeDefaultPattern();
        c.damage (actual);
        sanitisePattern (actual);
        // Built from a second default, not from the sanitised result, so any change to an
        // unrelated field shows as a difference.
        Pattern expected = makeDefaultPattern();
        c.repaired (expected);
        EXPECT_TRUE (samePattern (actual, expected)) << c.name;
    }
}

TEST (PatternStore, OperationsChangeTheEditPatternAndReachTheAudioSide)
{
    // Each case runs on a fresh store; the expectation is the default pattern changed by it.
    struct Case
    {
        const char* name;
        void (*run) (StepSequencer&);
        void (*expect) (Pattern&);
    };
    // In these cases, transportGeneration rises on stop and setPattern even when already stopped,
    // but on start only when it changes the state. The NaN cases set another value first, which
    // tells a return to the default from keeping the old value: setBpm (90) followed by NaN gives
    // 120.
    const Case cases[] = {
        { "start",
          [] (StepSequencer& s) { s.start(); },
          [] (Pattern& p) { p.playing = true; p.transportGeneration = 1; } },
        { "start twice is one transition",
          [] (StepSequencer& s) { s.start(); s.start(); },
          [] (Pattern& p) { p.playing = true; p.transportGeneration = 1; } },
        { "stop while stopped is a transition",
          [] (StepSequencer& s) { s.stop(); },
          [] (Pattern& p) { p.transportGeneration = 1; } },
        { "stop twice is two transitions",
          [] (StepSequencer& s) { s.stop(); s.stop(); },
          [] (Pattern& p) { p.transportGeneration = 2; } },
        { "start stop start",
          [] (StepSequencer& s) { s.start(); s.stop(); s.start(); },
          [] (Pattern& p) { p.playing = true; p.transportGeneration = 3; } },
        { "setPattern stores stopped and keeps the request count",
          [] (StepSequencer& s) {
              // start makes generation 1 and setPattern makes it 2 while stopping the transport.
              // The playing flag, generation 50 and request count 99 in q are ignored, but its
              // fillEvery is taken over.
              s.requestFill();
              s.requestFill();
              s.start();
              Pattern q;
              q.playing = true;
              q.transportGeneration = 50;
              q.fillRequests = 99;
              q.fillEvery = 8;
              q.bpm = 90.0;
              q.steps[1] = 0xF0;
              s.setPattern (q); },
          [] (Pattern& p) {
              p.transportGeneration = 2;
              p.fillRequests = 2;
              p.fillEvery = 8;
              p.bpm = 90.0;
              p.steps[1] = 0xF0; } },
        { "setPattern sanitises its argument",
          [] (StepSequencer& s) {
              // Length 0 becomes 1, the NaN tempo becomes 120, and the accent disappears because
              // step 0 is off. The generation still advances to 1 although the store was already
              // stopped.
              Pattern q;
              q.length[3] = 0;
              q.bpm = notANumber;
              q.accents[0] = 1;
              s.setPattern (q); },
          [] (Pattern& p) { p.length[3] = 1; p.transportGeneration = 1; } },
        { "replacePatternKeepingTransport keeps transport and requests",
          [] (StepSequencer& s) {
              // Unlike setPattern, the replacement leaves playing on and the generation at the 1
              // that start produced. The new content is still sanitised, so rate 7 becomes 5.
              s.start();
              s.requestFill();
              Pattern q;
              q.playing = false;
              q.transportGeneration = 77;
              q.fillRequests = 5;
              q.bpm = 91.0;
              q.solos = 3;
              q.rate[15] = 7;
              s.replacePatternKeepingTransport (q); },
          [] (Pattern& p) {
              p.playing = true;
              p.transportGeneration = 1;
              p.fillRequests = 1;
              p.bpm = 91.0;
              p.solos = 3;
              p.rate[15] = 5; } },
        { "replacePatternKeepingTransport does not start a stopped store",
          [] (StepSequencer& s) {
              // The stopped state wins over q.playing, and generation 4 is dropped, so the result
              // equals the default pattern.
              Pattern q;
              q.playing = true;
              q.transportGeneration = 4;
              s.replacePatternKeepingTransport (q); },
          [] (Pattern&) {} },
        { "setBpmAndEnable",
          [] (StepSequencer& s) { s.setEnabled (false); s.setBpmAndEnable (140.0); },
          [] (Pattern& p) { p.bpm = 140.0; } },
        { "setBpmAndEnable clamps",
          [] (StepSequencer& s) { s.setBpmAndEnable (1000.0); },
          [] (Pattern& p) { p.bpm = 300.0; } },
        { "requestFill counts",
          [] (StepSequencer& s) { s.requestFill(); s.requestFill(); s.requestFill(); },
          [] (Pattern& p) { p.fillRequests = 3; } },
        { "setLane without flags changes steps, accents, length and rate only",
          [] (StepSequencer& s) {
              // Velocities and fills are filled in here but their has... flags stay off, so they
              // must not reach the lane. Accents are still cut to the steps: 0b0110 & 0b1011 is
              // 0b0010.
              LaneEdit e;
              e.lane = 4;
              e.steps = 0b1011;
              e.accents = 0b0110;
              e.length = 0;
              e.rate = 9;
              e.velocities.fill (1);
              e.fill = 0xFF;
              e.fillVelocities.fill (1);
              s.setLane (e); },
          [] (Pattern& p) {
              p.steps[4] = 0b1011;
              p.accents[4] = 0b0010;
              p.length[4] = 1;
              p.rate[4] = 5; } },
        { "setLane length 65 rate -1",
          [] (StepSequencer& s) {
              LaneEdit e;
              e.lane = 15;
              e.length = 65;
              e.rate = -1;
              s.setLane (e); },
          [] (Pattern& p) { p.length[15] = 64; p.rate[15] = 0; } },
        { "setLane with every part",
          [] (StepSequencer& s) {
              // With the flags set, velocities are limited as in a whole pattern: 0 becomes 1, and
              // 200 and 255 become 127. Entries not assigned here are expected to come out at the
              // default 110.
              LaneEdit e;
              e.lane = 0;
              e.steps = ~0ull;
              e.accents = 0x8000'0000'0000'0000ull;
              e.length = 64;
              e.rate = 1;
              e.hasVelocities = true;
              e.velocities[0] = 0;
              e.velocities[1] = 200;
              e.velocities[63] = 64;
              e.hasFills = true;
              e.fill = 0x00F0;
              // Only the part inside the fill survives: 0x0F30 & 0x00F0 is 0x0030.
              e.fillAccent = 0x0F30;
              e.hasFillVelocities = true;
              e.fillVelocities[0] = 0;
              e.fillVelocities[15] = 255;
              s.setLane (e); },
          [] (Pattern& p) {
              p.steps[0] = ~0ull;
              p.accents[0] = 0x8000'0000'0000'0000ull;
              p.length[0] = 64;
              p.rate[0] = 1;
              p.velocity[0][0] = 1;
              p.velocity[0][1] = 127;
              p.velocity[0][63] = 64;
              p.fill[0] = 0x00F0;
              p.fillAccent[0] = 0x0030;
              p.fillVelocity[0][0] = 1;
              p.fillVelocity[0][15] = 127; } },
        { "setLane without fills keeps the lane's fills",
          [] (StepSequencer& s) {
              // The first edit writes a fill and a velocity. The second leaves both flags off, so
              // it replaces the steps while fill 0x0101 and velocity 33 stay.
              LaneEdit e;
              e.lane = 8;
              e.hasFills = true;
              e.fill = 0x0101;
              e.hasVelocities = true;
              e.velocities[5] = 33;
              s.setLane (e);
              LaneEdit steps;
              steps.lane = 8;
              steps.steps = 0x11;
              s.setLane (steps); },
          [] (Pattern& p) {
              p.steps[8] = 0x11;
              p.fill[8] = 0x0101;
              p.velocity[8][5] = 33; } },
        { "setSolos",
          [] (StepSequencer& s) { s.setSolos (0x8001); },
          [] (Pattern& p) { p.solos = 0x8001; } },
        { "setBpm",
          [] (StepSequencer& s) { s.setBpm (95.5); },
          [] (Pattern& p) { p.bpm = 95.5; } },
        { "setBpm 500",
          [] (StepSequencer& s) { s.setBpm (500.0); },
          [] (Pattern& p) { p.bpm = 300.0; } },
        { "setBpm NaN",
          [] (StepSequencer& s) { s.setBpm (90.0); s.setBpm (notANumber); },
          [] (Pattern&) {} },
        { "setSwing 0.9",
          [] (StepSequencer& s) { s.setSwing (0.9); },
          [] (Pattern& p) { p.swing = 0.75; } },
        { "setAccentAmount -1",
          [] (StepSequencer& s) { s.setAccentAmount (-1.0); },
          [] (Pattern& p) { p.accentAmount = 0.0; } },
        { "setAccentAmount NaN",
          [] (StepSequencer& s) { s.setAccentAmount (0.8); s.setAccentAmount (notANumber); },
          [] (Pattern&) {} },
        { "setEnabled",
          [] (StepSequencer& s) { s.setEnabled (false); },
          [] (Pattern& p) { p.enabled = false; } },
    };

    for (const auto& c : cases)
    {
        // A new store per case starts the generation and request count at 0, so the expected
        // values count only that case's own calls.
        StepSequencer s;
        c.run (s);
        Pattern expected = makeDefaultPattern();
        c.expect (expected);
        EXPECT_TRUE (samePattern (s.getEditPattern(), expected)) << c.name;
        // The edit pattern changes as soon as an operation returns, but audioPattern changes only
        // through this call.
        s.readPublishedPattern();
        EXPECT_TRUE (samePattern (s.audioPattern, audioSideOf (expected))) << c.name;
    }
}

TEST (PatternStore, PublicationCarriesEveryFieldAndPacksBytesInStepOrder)
{
    StepSequencer s;
    // Gives the store a transport state and request count of its own, 1 each, which must survive
    // the replacement below. The source carries generation 12345000 and request count -346
    // instead.
    s.start();
    s.requestFill();
    const Pattern source = patternFromCounter (12345);
    s.replacePatternKeepingTransport (source);

    const Pattern edit = s.getEditPattern();
    Pattern expected = source;
    expected.playing = true;
    expected.transportGeneration = 1;
    expected.fillRequests = 1;
    // The checks below use edit as their reference, so it must first be shown to equal the source
    // apart from the transport fields and request count.
    ASSERT_TRUE (samePattern (edit, expected));

    s.readPublishedPattern();
    EXPECT_TRUE (samePattern (s.audioPattern, audioSideOf (edit)));

    // Word j of a lane holds steps 8j..8j+7, lowest step in the lowest byte.
    const uint64_t word = s.publishedVelocities[6][2].load();
    for (std::size_t k = 0; k < 8; ++k)
        EXPECT_EQ (edit.velocity[6][16 + k], uint8_t (word >> (8 * k))) << k;
    // Fill velocities are packed the same way, so word 1 of the lane holds fill steps 8 to 15.
    const uint64_t fillWord = s.publishedFillVelocities[6][1].load();
    for (std::size_t k = 0; k < 8; ++k)
        EXPECT_EQ (edit.fillVelocity[6][8 + k], uint8_t (fillWord >> (8 * k))) << k;
    // One word carries both masks of a lane, the fill in bits 0 to 15 and its accents in bits 16
    // to 31.
    EXPECT_EQ (uint64_t (edit.fill[6]) | uint64_t (edit.fillAccent[6]) << 16, s.publishedFills[6].load());
    // The mutes here are 0x8000 | 12345 = 0xB039, published as 45113. Sign extension would give
    // -20423.
    EXPECT_EQ (int32_t (edit.mutes), s.publishedMutes.load()); // zero-extended
}

TEST (PatternStore, AudioSideHoldsTheDefaultUntilItReadsAPublication)
{
    StepSequencer s;
    // Two is what one complete publication leaves behind, since each adds one before and one after
    // writing. It is even, so a reader may copy at once.
    EXPECT_EQ (2u, s.version.load());
    EXPECT_TRUE (samePattern (s.audioPattern, makeDefaultPattern()));
    // -1 stands for no current step, as 0 is a valid step index.
    for (const auto& step : s.currentStep)
        EXPECT_EQ (-1, step.load());
    EXPECT_EQ (-1, s.fillStep.load());

    s.setBpm (90.0);
    // setBpm has already published 90, but nothing touches the audio copy until the next read.
    EXPECT_EQ (120.0, s.audioPattern.bpm);
    s.readPublishedPattern();
    EXPECT_EQ (90.0, s.audioPattern.bpm);
}

TEST (PatternStore, ReadDuringAPublicationKeepsThePreviousCopy)
{
    StepSequencer s;
    s.setBpm (90.0);
    s.readPublishedPattern();

    // Leave the counter odd, as a writer caught between its two increments would.
    s.version.fetch_add (1);
    // Each of these two publications adds two to the counter, so it stays odd and the reader keeps
    // seeing an unfinished write.
    s.setBpm (150.0);
    // In order: lane, steps, accents, length, rate.
    s.setLane (LaneEdit { 2, 0xFF, 0, 8, 1 });
    // This returns instead of waiting for an even counter; in a single-threaded test, waiting
    // would never end.
    s.readPublishedPattern();
    // Tempo and steps both stay old, so the refused read left no half-updated copy.
    EXPECT_EQ (90.0, s.audioPattern.bpm);
    EXPECT_EQ (0u, s.audioPattern.steps[2]);

    // Makes the counter even again. One read then brings both edits, because a publication carries
    // the whole pattern and not just the last change.
    s.version.fetch_add (1);
    s.readPublishedPattern();
    EXPECT_EQ (150.0, s.audioPattern.bpm);
    EXPECT_EQ (0xFFu, s.audioPattern.steps[2]);
    EXPECT_EQ (8, s.audioPattern.length[2]);
}

TEST (PatternStore, ConcurrentWritersNeverTearACopyOrMoveItBackwards)
{
    // Bounded by counts, not by time: a correctness test meant to run under ThreadSanitizer.
    constexpr uint64_t publications = 20000;
    // A constexpr local, so the check lambda can read it without capturing it.
    constexpr int32_t fillPresses = 2000;

    StepSequencer s;
    std::atomic<int> readersReady { 0 };
    std::atomic<bool> writersDone { false };
    // Writers wait for both readers so that reads and publications overlap.
    const auto waitForReaders = [&readersReady] {
        while (readersReady.load() < 2)
            std::this_thread::yield();
    };

    // Every copy must be one whole publication: the one with generation n is patternFromCounter (n)
    // as setPattern stores it, with whatever request count the other writer had reached.
    const auto check = [] (const Pattern& p, bool audioSide, uint64_t& lastN, int32_t& lastFills) -> std::string {
        // Only setPattern moves the generation in this test, by one per call, and a single thread
        // passes n = 1, 2, 3 and so on. The generation therefore names the counter the copy was
        // built from.
        const uint64_t n = p.transportGeneration;
        if (n < lastN)
            return "generation went back from " + std::to_string (lastN) + " to " + std::to_string (n);
        // Requests may stand still or grow but not shrink, and cannot exceed the number of
        // presses. Equal values are normal, because a reader can see the same publication several
        // times.
        if (p.fillRequests < lastFills || p.fillRequests > fillPresses)
            return "fill requests went from " + std::to_string (lastFills) + " to " + std::to_string (p.fillRequests);
        lastN = n;
        lastFills = p.fillRequests;
        // Generation 0 is the store before the first setPattern: still the default pattern, though
        // fill requests may already have been counted.
        Pattern expected = n == 0 ? makeDefaultPattern() : patternFromCounter (n);
        expected.playing = false;
        expected.transportGeneration = n;
        // The request count cannot be derived from n, because the two writers interleave freely.
        // It is taken from the copy itself and judged only by the order check above.
        expected.fillRequests = p.fillRequests;
        if (audioSide)
            expected = audioSideOf (expected);
        const auto same = samePattern (p, expected);
        return same ? std::string() : "torn copy at " + std::to_string (n) + ": " + same.message();
    };

    std::thread patternWriter ([&] {
        waitForReaders();
        // Starts at 1 so that n equals the generation each call produces.
        for (uint64_t n = 1; n <= publications; ++n)
            s.setPattern (patternFromCounter (n));
    });
    // Publishes at the same time as patternWriter. A store that let the two overlap could lose
    // requests, move the generation back or mix two patterns.
    std::thread fillWriter ([&] {
        waitForReaders();
        for (int32_t i = 0; i < fillPresses; ++i)
            s.requestFill();
    });

    // Plain strings are enough: each is used by one reader thread and looked at here only after
    // that thread has been joined.
    std::string audioFault, editFault;
    std::thread audio ([&] {
        // Each reader keeps its own last values, since the two may see different generations at
        // the same moment.
        uint64_t lastN = 0;
        int32_t lastFills = 0;
        readersReady.fetch_add (1);
        // Stops at the first fault, so the message describes that one and is not overwritten by a
        // later copy.
        while (audioFault.empty() && ! writersDone.load())
        {
            // While the threads run, only this one touches audioPattern, which is not itself
            // atomic. The main thread reads it again only after the join.
            s.readPublishedPattern();
            audioFault = check (s.audioPattern, true, lastN, lastFills);
        }
    });
    // Checks the other way out of the store: getEditPattern returns a copy that must be just as
    // consistent, and here fillEvery is compared too.
    std::thread editor ([&] {
        uint64_t lastN = 0;
        int32_t lastFills = 0;
        readersReady.fetch_add (1);
        while (editFault.empty() && ! writersDone.load())
            editFault = check (s.getEditPattern(), false, lastN, lastFills);
    });

    patternWriter.join();
    fillWriter.join();
    // Set only after both writers have finished, so readers keep checking as long as anything is
    // being published.
    writersDone.store (true);
    audio.join();
    editor.join();

    EXPECT_EQ ("", audioFault);
    EXPECT_EQ ("", editFault);

    // With no writer left, this read must deliver the last publication: the pattern for 20000 with
    // all 2000 requests counted, none lost to the other writer.
    s.readPublishedPattern();
    Pattern last = patternFromCounter (publications);
    last.playing = false;
    last.transportGeneration = publications;
    last.fillRequests = fillPresses;
    EXPECT_TRUE (samePattern (s.audioPattern, audioSideOf (last)));
}
