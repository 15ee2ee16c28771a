// The generators' per-step rules as inline functions, shared by the public step functions in
// Chip.cpp and the output stage, which runs them in its inner loop. They work on Generators, so
// that a block render can run them on a copy held in registers.
#pragma once

#include "chip/Chip.h"

#include <algorithm>

// The rules are small and run in the stage's innermost loops: always inlined, so that a rule
// called from a path compiles as if it were written there.
#define ZORAL_RULE inline __attribute__((always_inline))

namespace zoral::steps
{

inline void restart(Generators& chip)
{
    chip.envCounter = 0;
    chip.envPosition = 0;
    chip.envRestart = 1;
}

// Steps from now (from 1) to the next restart of a counter that restarts from 0 on reaching
// period: the tone's wrap, the noise's shift, the envelope's position change. Period 0 behaves
// like 1, and a counter already at or past the period (a setter lowered it) restarts on the
// next step.
ZORAL_RULE int32_t stepsToWrap(int32_t period, int32_t counter)
{
    return std::max(1, period - counter);
}

// Highest counter value (exclusive) at which a high half-period still outputs 1. Channel is
// Generators (channel A) or ToneChannel (B, C): they name their tone fields alike.
template <typename Channel> inline int32_t toneThreshold(const Channel& chip)
{
    return (chip.duty * chip.tonePeriod) >> 12;
}

// The tone bit: 1 in a high half while the counter is below the pulse-width threshold.
ZORAL_RULE int32_t toneOutput(int32_t high, int32_t counter, int32_t threshold)
{
    return high != 0 && counter < threshold ? 1 : 0;
}

// The half-period wrap: the counter starts again and the flip-flop turns over.
ZORAL_RULE void wrapTone(int32_t& counter, int32_t& high)
{
    counter = 0;
    high ^= 1;
}

// One step of a channel's tone generator: its bit. A wrap with sync set restarts the envelope
// of gen (the shared one).
template <typename Channel> inline int32_t toneOf(Channel& channel, Generators& gen)
{
    ++channel.toneCounter;
    if (channel.toneCounter >= channel.tonePeriod)
    {
        wrapTone(channel.toneCounter, channel.toneHigh);
        if (channel.sync != 0)
            restart(gen);
    }
    return toneOutput(channel.toneHigh, channel.toneCounter, toneThreshold(channel));
}

inline int32_t tone(Generators& chip)
{
    return toneOf(chip, chip);
}

// One shift of the 17-bit register: the new top bit is bit 0 XOR bit 3.
inline int32_t shiftNoise(int32_t state)
{
    return ((((state >> 3) ^ state) & 1) << 16) | (state >> 1);
}

inline int32_t noise(Generators& chip)
{
    ++chip.noiseCounter;
    if (chip.noiseCounter >= chip.noisePeriod)
    {
        chip.noiseCounter = 0;
        chip.noiseState = shiftNoise(chip.noiseState);
    }
    return chip.noiseState & 1;
}

// Level index 0..31 of an envelope of this shape at position, in direction flip.
inline int32_t envelopeIndex(const EnvelopeShape& shape, int32_t flip, int32_t position)
{
    return ((shape.invert ^ flip) * 31) ^ position;
}

// Level index 0..31 of the envelope as it stands (position and direction).
inline int32_t envelopeLevel(const Generators& chip)
{
    return envelopeIndex(envelopeShapes[chip.envShape], chip.envFlip, chip.envPosition);
}

// After the 32nd position of a segment the shape decides whether the envelope runs on (and in
// which direction) or holds.
inline void endSegment(const EnvelopeShape& shape, int32_t& position, int32_t& flip,
                       int32_t& running)
{
    running = shape.repeat;
    position = 31 * shape.endAtTop;
    flip = (flip ^ 1) & shape.alternate;
}

// The envelope moves to its next position; after the 32nd the segment ends.
ZORAL_RULE void advanceEnvelope(const EnvelopeShape& shape, int32_t& position, int32_t& flip,
                                int32_t& running)
{
    ++position;
    if (position == 32)
        endSegment(shape, position, flip, running);
}

ZORAL_RULE void advanceEnvelope(Generators& chip)
{
    advanceEnvelope(envelopeShapes[chip.envShape], chip.envPosition, chip.envFlip, chip.envRunning);
}

// A pending restart takes effect: the envelope runs, in its shape's starting direction (its
// counter and position were cleared when the restart was asked for).
ZORAL_RULE void startEnvelope(Generators& chip)
{
    chip.envRestart = 0;
    chip.envRunning = 1;
    chip.envFlip = envelopeShapes[chip.envShape].startFlip;
}

inline int32_t envelope(Generators& chip)
{
    if (chip.envRestart != 0)
        startEnvelope(chip);
    if (chip.envRunning != 0)
    {
        ++chip.envCounter;
        if (chip.envCounter >= chip.envPeriod)
        {
            chip.envCounter = 0;
            advanceEnvelope(chip);
        }
    }
    return envelopeLevel(chip);
}

// A channel's mixer: the level that its tone bit, the noise bit and the envelope's level select
// through its switches, envelope mode and fixed volume.
template <typename Channel>
inline double mixOf(const Channel& channel, const float* levels, int32_t toneBit, int32_t noiseBit,
                    int32_t envLevel)
{
    const int32_t gate =
        ((toneBit | channel.toneOff) != 0 && (noiseBit | channel.noiseOff) != 0) ? 1 : 0;
    const int32_t index = channel.envMode != 0 ? envLevel : channel.fixedVolume * 2 + 1;
    return levels[index * gate];
}

inline double mix(const Generators& chip, int32_t toneBit, int32_t noiseBit, int32_t envLevel)
{
    return mixOf(chip, chip.levels, toneBit, noiseBit, envLevel);
}

inline void step(Chip& chip)
{
    const int32_t toneBit = tone(chip); // a sync restart here is seen by this step's envelope
    const int32_t noiseBit = noise(chip);
    const int32_t envLevel = envelope(chip);
    chip.chipOutput = mix(chip, toneBit, noiseBit, envLevel);
}

// One chip step of three channels (A in gen, B and C in bc): the tones in channel order (a sync
// wrap on any of them restarts the envelope before this step's envelope step), then the shared
// noise and envelope; the level is the sum of the channels' levels, A + B + C.
inline double stepChannels(Generators& gen, ToneChannel* bc)
{
    const int32_t a = tone(gen);
    const int32_t b = toneOf(bc[0], gen);
    const int32_t c = toneOf(bc[1], gen);
    const int32_t noiseBit = noise(gen);
    const int32_t envLevel = envelope(gen);
    return mixOf(gen, gen.levels, a, noiseBit, envLevel) +
           mixOf(bc[0], gen.levels, b, noiseBit, envLevel) +
           mixOf(bc[1], gen.levels, c, noiseBit, envLevel);
}

inline void stepChannels(Chip& chip)
{
    chip.chipOutput = stepChannels(chip, chip.channelsBC);
}

} // namespace zoral::steps
