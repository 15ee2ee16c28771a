// The generators' per-step rules as inline functions, shared by the public step functions in
// Chip.cpp and the output stage, which runs them in its inner loop. They work on Generators, so
// that a block render can run them on a copy held in registers.
#pragma once

#include "chip/frozen/Chip.h"

namespace zoral::frozen::steps
{

inline void restart(Generators& chip)
{
    chip.envCounter = 0;
    chip.envPosition = 0;
    chip.envRestart = 1;
}

// Highest counter value (exclusive) at which a high half-period still outputs 1.
inline int32_t toneThreshold(const Generators& chip)
{
    return (chip.duty * chip.tonePeriod) >> 12;
}

inline int32_t tone(Generators& chip)
{
    ++chip.toneCounter;
    if (chip.toneCounter >= chip.tonePeriod)
    {
        chip.toneCounter = 0;
        chip.toneHigh = chip.toneHigh == 0 ? 1 : 0;
        if (chip.sync != 0)
            restart(chip);
    }
    return (chip.toneHigh != 0 && chip.toneCounter < toneThreshold(chip)) ? 1 : 0;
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

// The envelope moves to its next position.
inline void advanceEnvelope(Generators& chip)
{
    ++chip.envPosition;
    if (chip.envPosition == 32)
        endSegment(envelopeShapes[chip.envShape], chip.envPosition, chip.envFlip, chip.envRunning);
}

inline int32_t envelope(Generators& chip)
{
    if (chip.envRestart != 0)
    {
        chip.envRestart = 0;
        chip.envRunning = 1;
        chip.envFlip = envelopeShapes[chip.envShape].startFlip;
    }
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

// The mixer: the level that the given generator outputs select.
inline double mix(const Generators& chip, int32_t toneBit, int32_t noiseBit, int32_t envLevel)
{
    const int32_t gate = ((toneBit | chip.toneOff) != 0 && (noiseBit | chip.noiseOff) != 0) ? 1 : 0;
    const int32_t index = chip.envMode != 0 ? envLevel : chip.fixedVolume * 2 + 1;
    return chip.levels[index * gate];
}

inline void step(Chip& chip)
{
    const int32_t toneBit = tone(chip); // a sync restart here is seen by this step's envelope
    const int32_t noiseBit = noise(chip);
    const int32_t envLevel = envelope(chip);
    chip.chipOutput = mix(chip, toneBit, noiseBit, envLevel);
}

} // namespace zoral::frozen::steps
