// The generators in closed form (GeneratorEvents.h) against the plain chip, step for step: every
// small period, counter, flip-flop, pulse width, shape and position, and every number of steps
// up to a few periods. What the output stage's paths compute ahead is exactly what stepping
// would do.
#include "chip/GeneratorEvents.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <random>

namespace zoral
{
namespace
{

Generators freshGenerators()
{
    Generators g;
    std::memset(&g, 0, sizeof g);
    g.levels = ayLevels;
    g.noiseState = 1;
    g.duty = 4096;
    return g;
}

// Tone: counting k steps (countWraps and the flip-flop) is stepping k times, and the next event
// is the first step on which the tone wraps or its bit changes, with none before it. Counters up
// to past the period, as a setter that lowers the period leaves them.
TEST(GeneratorEvents, ToneCountsAndEventsMatchItsSteps)
{
    for (int32_t period = 1; period <= 9; ++period)
        for (const int32_t duty : {1, 1000, 2048, 3000, 4096})
            for (int32_t counter = 0; counter <= period + 2; ++counter)
                for (int32_t high = 0; high <= 1; ++high)
                {
                    Generators g = freshGenerators();
                    g.tonePeriod = period;
                    g.duty = duty;
                    g.toneCounter = counter;
                    g.toneHigh = high;
                    const int32_t threshold = steps::toneThreshold(g);
                    const int32_t bit = steps::toneOutput(high, counter, threshold);
                    const int32_t until = events::toneUntil(period, counter, high, threshold);
                    Generators stepped = g;
                    for (int32_t k = 1; k <= 3 * period + 4; ++k)
                    {
                        const int32_t wrapsBefore = stepped.toneHigh;
                        const int32_t counterBefore = stepped.toneCounter;
                        const int32_t out = steps::tone(stepped);
                        const bool wrapped =
                            stepped.toneCounter == 0 &&
                            (stepped.toneHigh != wrapsBefore || counterBefore != 0);
                        if (k < until)
                        {
                            ASSERT_FALSE(wrapped) << period << " " << counter << " " << k;
                            ASSERT_EQ(out, bit) << period << " " << counter << " " << k;
                        }
                        if (k == until)
                        {
                            ASSERT_TRUE(wrapped || out != bit) << period << " " << counter;
                            if (!wrapped)
                            {
                                // Up to the event only the last step can wrap.
                                int32_t c = counter;
                                int32_t h = high;
                                events::advanceToneToEvent(c, h, period, k);
                                ASSERT_EQ(c, stepped.toneCounter);
                                ASSERT_EQ(h, stepped.toneHigh);
                            }
                        }
                        int32_t c = counter;
                        const int32_t wraps = events::countWraps(c, period, k);
                        ASSERT_EQ(c, stepped.toneCounter) << period << " " << counter << " " << k;
                        ASSERT_EQ(high ^ (wraps & 1), stepped.toneHigh)
                            << period << " " << counter << " " << k;
                    }
                }
}

// Noise: every state's first flip of the output bit, and shifting by n at once (the byte
// tables past 256 shifts, whole cycles of 131,071) against shifting n times.
TEST(GeneratorEvents, NoiseShiftsMatchShiftingOneByOne)
{
    for (uint32_t state = 1; state < (1u << 17); ++state)
    {
        const int32_t flipAt = events::noiseShiftsToFlip(state);
        int32_t s = static_cast<int32_t>(state);
        for (int32_t j = 1; j <= 17; ++j)
        {
            s = steps::shiftNoise(s);
            if (j < flipAt)
            {
                ASSERT_EQ(s & 1, static_cast<int32_t>(state & 1)) << state << " " << j;
            }
        }
        s = static_cast<int32_t>(state);
        for (int32_t j = 0; j < flipAt; ++j)
            s = steps::shiftNoise(s);
        // 17 stands for "not within 16 shifts": the 17th may or may not flip.
        if (flipAt < 17)
        {
            ASSERT_NE(s & 1, static_cast<int32_t>(state & 1)) << state;
        }
    }
    std::mt19937 random(17);
    for (int trial = 0; trial < 300; ++trial)
    {
        const int32_t state = static_cast<int32_t>(random() % 131071u) + 1;
        // Short runs, runs of a few of each jump, and up to a whole cycle.
        const int32_t n = trial < 100   ? trial
                          : trial < 200 ? static_cast<int32_t>(random() % 70000u)
                                        : static_cast<int32_t>(random() % 131071u);
        int32_t s = state;
        for (int32_t j = 0; j < n; ++j)
            s = steps::shiftNoise(s);
        ASSERT_EQ(events::shiftNoiseBy(state, n), s) << state << " " << n;
        ASSERT_EQ(events::shiftNoiseBy(state, n + 131071), s) << state << " " << n;
    }
    // The noise's event from a counter: the flipAt-th shift.
    for (int32_t period = 0; period <= 6; ++period)
        for (int32_t counter = 0; counter <= period + 1; ++counter)
            for (const uint32_t state : {1u, 0x1FFFFu, 0x12345u, 0x0F0F0u})
            {
                Generators g = freshGenerators();
                g.noisePeriod = period;
                g.noiseCounter = counter;
                g.noiseState = static_cast<int32_t>(state);
                const int32_t shifts = events::noiseShiftsToFlip(state);
                const int32_t until = events::noiseUntil(period, counter, shifts);
                for (int32_t k = 1; k <= until; ++k)
                {
                    const int32_t out = steps::noise(g);
                    if (k < until)
                    {
                        ASSERT_EQ(out, static_cast<int32_t>(state & 1)) << period << " " << k;
                    }
                    else if (shifts < 17)
                    {
                        ASSERT_NE(out, static_cast<int32_t>(state & 1)) << period << " " << k;
                    }
                }
            }
}

// Envelope: advanceEnvelopeBy(k) is k envelope steps, with a pending restart, segment ends and
// holds, for every shape, small periods and positions across a segment.
TEST(GeneratorEvents, EnvelopeAdvanceMatchesItsSteps)
{
    for (int32_t shape = 0; shape < 10; ++shape)
        for (int32_t period = 1; period <= 4; ++period)
            for (const int32_t position : {0, 1, 15, 30, 31})
                for (int32_t counter = 0; counter <= period; ++counter)
                    for (int32_t state = 0; state < 8; ++state)
                    {
                        Generators g = freshGenerators();
                        g.envShape = shape;
                        g.envPeriod = period;
                        g.envPosition = position;
                        g.envCounter = counter;
                        g.envFlip = state & 1;
                        g.envRunning = (state >> 1) & 1;
                        g.envRestart = (state >> 2) & 1;
                        Generators stepped = g;
                        for (int32_t k = 1; k <= 70 * period; ++k)
                        {
                            steps::envelope(stepped);
                            Generators counted = g;
                            events::advanceEnvelopeBy(counted, k);
                            ASSERT_EQ(std::memcmp(&counted, &stepped, sizeof(Generators)), 0)
                                << shape << " " << period << " " << position << " " << counter
                                << " " << state << " " << k;
                        }
                    }
}

// Random generator states of small periods: quietSteps promises that the level of the next
// quiet steps is the level the generators stand at, and counting those steps (addCountedSteps)
// leaves the generators as stepping them does. Without sync the level of a step is read off the
// generators after it (levelAfterStep).
TEST(GeneratorEvents, QuietStepsKeepTheLevelAndCountLikeSteps)
{
    std::mt19937 random(4);
    const auto pick = [&](int32_t n)
    { return static_cast<int32_t>(random() % static_cast<uint32_t>(n)); };
    for (int trial = 0; trial < 20000; ++trial)
    {
        Generators g = freshGenerators();
        g.tonePeriod = 1 + pick(12);
        g.toneCounter = pick(g.tonePeriod + 2);
        g.toneHigh = pick(2);
        g.duty = pick(3) == 0 ? 1 + pick(4096) : 4096;
        g.sync = pick(5) == 0 ? 1 : 0;
        g.noisePeriod = pick(6);
        g.noiseCounter = pick(g.noisePeriod + 2);
        g.noiseState = 1 + pick(131071);
        g.envShape = pick(10);
        g.envPeriod = 1 + pick(6);
        g.envCounter = pick(g.envPeriod + 1);
        g.envPosition = pick(32);
        g.envFlip = pick(2);
        g.envRunning = pick(2);
        g.envRestart = pick(6) == 0 ? 1 : 0;
        g.toneOff = pick(2);
        g.noiseOff = pick(2);
        g.envMode = pick(2);
        g.fixedVolume = pick(16);
        g.levels = pick(2) == 0 ? ayLevels : ymLevels;
        // The level of the step that left the generators as they stand.
        const double level = events::levelAfterStep(g);
        const int32_t quiet = events::quietSteps(g);
        const int32_t run = std::min(quiet, 200);
        Generators stepped = g;
        for (int32_t k = 0; k < run; ++k)
            ASSERT_EQ(events::stepLevel(stepped), level) << trial << " step " << k;
        if (g.sync == 0)
        {
            Generators counted = g;
            events::addCountedSteps(counted, run);
            ASSERT_EQ(std::memcmp(&counted, &stepped, sizeof(Generators)), 0) << trial;
            Generators next = stepped;
            const double stepLevel = events::stepLevel(next);
            ASSERT_EQ(events::levelAfterStep(next), stepLevel) << trial;
        }
    }
}

} // namespace
} // namespace zoral
