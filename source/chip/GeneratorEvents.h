// The generators in closed form, on top of the per-step rules of GeneratorSteps.h: when each
// generator's next event comes (the step on which it can change the level), and how it stands
// after k steps. Every path of the output stage asks these functions; none of them writes a
// generator rule out again. Tested step for step against the plain chip (GeneratorEventsTest).
//
// An event of a generator is a step on which its output can change: the tone's half-period
// wrap and, in a high half, the step its counter reaches the pulse-width threshold (the bit
// drops); the noise's first shift that flips its output bit (the shifts before it leave bit 0
// as it is); the envelope's position change. Between events a generator only counts.
#pragma once

#include "chip/GeneratorSteps.h"

#include <algorithm>
#include <bit>
#include <cstdint>

namespace zoral::events
{

// Counted steps: how the generators stand after k more chip steps in which none of them does
// anything that could change the level (see quietSteps). What does not matter to the level
// still happens, all at once.

// Steps from now to the tone's next event, from 1: its wrap, or while its bit is 1 the drop of
// the bit at the threshold, whichever comes first. bit is the tone's output as it stands.
ZORAL_RULE int32_t toneUntilWithBit(int32_t period, int32_t counter, bool bit, int32_t threshold)
{
    const int32_t wrap = steps::stepsToWrap(period, counter);
    return bit ? std::min(wrap, threshold - counter) : wrap;
}

ZORAL_RULE int32_t toneUntil(int32_t period, int32_t counter, int32_t high, int32_t threshold)
{
    return toneUntilWithBit(period, counter, steps::toneOutput(high, counter, threshold) != 0,
                            threshold);
}

// k steps of the tone of which only the last can wrap (k up to and including its next event).
ZORAL_RULE void advanceToneToEvent(int32_t& counter, int32_t& high, int32_t period, int32_t k)
{
    counter += k;
    if (counter >= period)
        steps::wrapTone(counter, high);
}

// How many shifts from now the noise's output bit first flips (1 to 17): the output after the
// j-th shift is bit j of the register, so it is the first bit above bit 0 that differs from it
// (17 when bits 1 to 16 all equal bit 0).
ZORAL_RULE int32_t noiseShiftsToFlip(uint32_t state)
{
    const uint32_t flips = ((state >> 1) ^ (0u - (state & 1u))) & 0xFFFFu;
    return 1 + (flips == 0 ? 16 : std::countr_zero(flips));
}

// Steps from now to the noise's next event, from 1: its shifts-th shift (noiseShiftsToFlip).
ZORAL_RULE int32_t noiseUntil(int32_t period, int32_t counter, int32_t shifts)
{
    return steps::stepsToWrap(period, counter) + (shifts - 1) * std::max(1, period);
}

// k steps of a counter that restarts from 0 when it reaches period (0 behaves like 1): the
// counter afterwards, and how many times it restarted.
inline int32_t countWraps(int32_t& counter, int32_t period, int32_t k)
{
    const int32_t first = steps::stepsToWrap(period, counter); // the step of the first restart
    if (k < first)
    {
        counter += k;
        return 0;
    }
    if (period <= 1)
    {
        counter = 0;
        return k;
    }
    const int32_t later = k - first;
    counter = later % period;
    return 1 + later / period;
}

// Up to 14 shifts of the 17-bit noise register at once: the bit shifted in by the j-th of them
// is old bit j XOR old bit j + 3.
inline uint32_t shiftNoiseUpTo14(uint32_t u, int32_t k)
{
    const uint32_t fresh = (u ^ (u >> 3)) & ((1u << k) - 1u);
    return (u >> k) | (fresh << (17 - k));
}

// The shift is linear in the register's bits, so 256 shifts of a state are the XOR of 256
// shifts of its bytes: a table per byte; and 4096 and 65536 shifts the same way, so that the
// steps of a whole block (the noise of a tone-only block takes them at its end) cost a few
// lookups.
constexpr int32_t noiseJumpLevels = 3;
constexpr int32_t noiseJump = 256; // the shortest jump; each level jumps 16 times the one before
constexpr int32_t noiseCycle = 131071; // the register repeats after 2^17 - 1 shifts

struct NoiseJumps
{
    uint32_t byte[noiseJumpLevels][3][256];
};

// One jump of the given level.
inline uint32_t jumpNoise(const NoiseJumps& jumps, int32_t level, uint32_t u)
{
    return jumps.byte[level][0][u & 0xFFu] ^ jumps.byte[level][1][(u >> 8) & 0xFFu] ^
           jumps.byte[level][2][u >> 16];
}

const NoiseJumps noiseJumps = []
{
    NoiseJumps jumps{};
    for (int b = 0; b < 3; ++b)
        for (uint32_t v = 0; v < 256; ++v)
        {
            uint32_t u = (v << (8 * b)) & 0x1FFFFu;
            for (int32_t k = 0; k < noiseJump; k += 8)
                u = shiftNoiseUpTo14(u, 8);
            jumps.byte[0][b][v] = u;
        }
    for (int level = 1; level < noiseJumpLevels; ++level)
        for (int b = 0; b < 3; ++b)
            for (uint32_t v = 0; v < 256; ++v)
            {
                uint32_t u = (v << (8 * b)) & 0x1FFFFu;
                for (int k = 0; k < 16; ++k)
                    u = jumpNoise(jumps, level - 1, u);
                jumps.byte[level][b][v] = u;
            }
    return jumps;
}();

// n shifts of the 17-bit noise register.
inline int32_t shiftNoiseBy(int32_t state, int32_t n)
{
    uint32_t u = static_cast<uint32_t>(state);
    if (n >= noiseJump) [[unlikely]]
    {
        if (n >= noiseCycle)
            n %= noiseCycle;
        for (int32_t level = noiseJumpLevels - 1; level >= 0; --level)
        {
            const int32_t jump = noiseJump << (4 * level);
            for (; n >= jump; n -= jump)
                u = jumpNoise(noiseJumps, level, u);
        }
    }
    for (; n > 0; n -= 14)
        u = shiftNoiseUpTo14(u, n < 14 ? n : 14);
    return static_cast<int32_t>(u);
}

// k envelope steps, a pending restart and segment ends included (no sync restarts in between).
inline void advanceEnvelopeBy(Generators& gen, int32_t k)
{
    if (gen.envRestart != 0)
        steps::startEnvelope(gen);
    while (gen.envRunning != 0)
    {
        const int32_t first = steps::stepsToWrap(gen.envPeriod, gen.envCounter);
        if (k < first)
        {
            gen.envCounter += k;
            return;
        }
        const int32_t every = std::max(1, gen.envPeriod);
        const int32_t changes = 1 + (k - first) / every;
        const int32_t toEnd = 32 - gen.envPosition;
        if (changes < toEnd)
        {
            gen.envPosition += changes;
            gen.envCounter = (k - first) % every;
            return;
        }
        // The segment ends on the toEnd-th position change from here.
        k -= first + (toEnd - 1) * every;
        gen.envCounter = 0;
        gen.envPosition = 31;
        steps::advanceEnvelope(gen);
    }
}

inline void addCountedSteps(Generators& gen, int32_t k)
{
    if (k <= 0)
        return;
    gen.toneHigh ^= countWraps(gen.toneCounter, gen.tonePeriod, k) & 1;
    gen.noiseState = shiftNoiseBy(gen.noiseState, countWraps(gen.noiseCounter, gen.noisePeriod, k));
    advanceEnvelopeBy(gen, k);
}

// More chip steps than any block has: "no event in sight".
constexpr int32_t noLimit = 1 << 30;

// How many of the next chip steps cannot change the level, given that the last step's level
// came from the generators as they stand: the steps before the next tone wrap or drop of the
// tone bit, noise shift or envelope position change, of those generators that decide the level
// at the moment. A closed gate leaves only what can open it.
inline int32_t quietSteps(const Generators& gen)
{
    int32_t quiet = noLimit;
    bool closed = false;
    if (gen.toneOff == 0 || gen.sync != 0)
    {
        const int32_t threshold = steps::toneThreshold(gen);
        quiet = toneUntil(gen.tonePeriod, gen.toneCounter, gen.toneHigh, threshold) - 1;
        closed =
            gen.toneOff == 0 && steps::toneOutput(gen.toneHigh, gen.toneCounter, threshold) == 0;
    }
    if (!closed && gen.noiseOff == 0)
    {
        // The shifts that leave the output as it is cannot change the level.
        const uint32_t state = static_cast<uint32_t>(gen.noiseState);
        quiet = std::min(
            quiet, noiseUntil(gen.noisePeriod, gen.noiseCounter, noiseShiftsToFlip(state)) - 1);
        closed = (state & 1u) == 0;
    }
    if (!closed && gen.envMode != 0)
    {
        if (gen.envRestart != 0)
            return 0;
        if (gen.envRunning != 0)
        {
            // A position change to an equal level (the AY's table has each level twice)
            // cannot change it either; one is looked past, not the end of a segment.
            int32_t until = steps::stepsToWrap(gen.envPeriod, gen.envCounter) - 1;
            const int32_t position = gen.envPosition;
            if (position + 1 < 32)
            {
                const int32_t base = steps::envelopeLevel(gen) ^ position;
                if (gen.levels[base ^ (position + 1)] == gen.levels[base ^ position])
                    until += std::max(1, gen.envPeriod);
            }
            quiet = std::min(quiet, until);
        }
    }
    return quiet;
}

// One chip step of the generators, as chipStep does it: its level.
inline double stepLevel(Generators& gen)
{
    const int32_t toneBit = steps::tone(gen); // a sync restart here is seen by this step's envelope
    const int32_t noiseBit = steps::noise(gen);
    const int32_t envLevel = steps::envelope(gen);
    return steps::mix(gen, toneBit, noiseBit, envLevel);
}

// The level of the step just made, from the generators as they stand after it: what stepLevel
// returns, for when the step was counted.
inline double levelAfterStep(const Generators& gen)
{
    const int32_t toneBit =
        steps::toneOutput(gen.toneHigh, gen.toneCounter, steps::toneThreshold(gen));
    return steps::mix(gen, toneBit, gen.noiseState & 1, steps::envelopeLevel(gen));
}

// Three channels (A in gen, B and C in bc). The level of the step just made, read off the
// generators after it; one chip step and its level; k steps in which nothing but counting
// happens (no sync wrap of any channel restarts the envelope in them); and the next steps that
// cannot change the level: before the next event of any channel's tone (where it is on or has
// sync), of the noise (where a channel takes it) and of the envelope (where a channel plays it).
inline double levelAfterStepOf(const Generators& gen, const ToneChannel* bc)
{
    const int32_t noiseBit = gen.noiseState & 1;
    const int32_t envLevel = steps::envelopeLevel(gen);
    const auto level = [&](const auto& c)
    {
        const int32_t toneBit =
            steps::toneOutput(c.toneHigh, c.toneCounter, steps::toneThreshold(c));
        return steps::mixOf(c, gen.levels, toneBit, noiseBit, envLevel);
    };
    return level(gen) + level(bc[0]) + level(bc[1]);
}

inline double stepLevelOf(Generators& gen, ToneChannel* bc)
{
    return steps::stepChannels(gen, bc);
}

inline void addCountedStepsOf(Generators& gen, ToneChannel* bc, int32_t k)
{
    if (k <= 0)
        return;
    addCountedSteps(gen, k);
    for (int32_t c = 0; c < 2; ++c)
        bc[c].toneHigh ^= countWraps(bc[c].toneCounter, bc[c].tonePeriod, k) & 1;
}

inline int32_t quietStepsOf(const Generators& gen, const ToneChannel* bc)
{
    int32_t quiet = noLimit;
    bool noise = false;
    bool envelope = false;
    const auto tone = [&](const auto& c)
    {
        if (c.toneOff == 0 || c.sync != 0)
            quiet = std::min(
                quiet,
                toneUntil(c.tonePeriod, c.toneCounter, c.toneHigh, steps::toneThreshold(c)) - 1);
        noise = noise || c.noiseOff == 0;
        envelope = envelope || c.envMode != 0;
    };
    tone(gen);
    tone(bc[0]);
    tone(bc[1]);
    if (noise)
        quiet =
            std::min(quiet, noiseUntil(gen.noisePeriod, gen.noiseCounter,
                                       noiseShiftsToFlip(static_cast<uint32_t>(gen.noiseState))) -
                                1);
    if (envelope)
    {
        if (gen.envRestart != 0)
            return 0;
        if (gen.envRunning != 0)
            quiet = std::min(quiet, steps::stepsToWrap(gen.envPeriod, gen.envCounter) - 1);
    }
    return quiet;
}

// Whether any of the three channels has sync set.
inline bool anySync(const Generators& gen, const ToneChannel* bc)
{
    return (gen.sync | bc[0].sync | bc[1].sync) != 0;
}

} // namespace zoral::events
