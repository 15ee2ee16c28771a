// The generators' per-step rules as inline functions, shared by the public step functions in
// Chip.cpp and the output stage, which runs them in its inner loop. The rules the output stage
// uses take any state with the generator fields of Chip, so that a block render can run them on
// a copy held in registers.
#pragma once

#include "chip/Chip.h"

namespace zoral::steps
{

template <typename Generators> inline void restart(Generators& chip)
{
    chip.envCounter = 0;
    chip.envPosition = 0;
    chip.envRestart = 1;
}

// Highest counter value (exclusive) at which a high half-period still outputs 1.
template <typename Generators> inline int32_t toneThreshold(const Generators& chip)
{
    return (chip.duty * chip.tonePeriod) >> 12;
}

inline int32_t tone(Chip& chip)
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

inline int32_t noise(Chip& chip)
{
    ++chip.noiseCounter;
    if (chip.noiseCounter >= chip.noisePeriod)
    {
        chip.noiseCounter = 0;
        chip.noiseState = shiftNoise(chip.noiseState);
    }
    return chip.noiseState & 1;
}

// Level index 0..31 of the envelope as it stands (position and direction).
template <typename Generators> inline int32_t envelopeLevel(const Generators& chip)
{
    const EnvelopeShape& shape = envelopeShapes[chip.envShape];
    return ((shape.invert ^ chip.envFlip) * 31) ^ chip.envPosition;
}

template <typename Generators> inline int32_t envelope(Generators& chip)
{
    const EnvelopeShape& shape = envelopeShapes[chip.envShape];
    if (chip.envRestart != 0)
    {
        chip.envRestart = 0;
        chip.envRunning = 1;
        chip.envFlip = shape.startFlip;
    }
    if (chip.envRunning != 0)
    {
        ++chip.envCounter;
        if (chip.envCounter >= chip.envPeriod)
        {
            chip.envCounter = 0;
            ++chip.envPosition;
            if (chip.envPosition == 32)
            {
                chip.envRunning = shape.repeat;
                chip.envPosition = 31 * shape.endAtTop;
                chip.envFlip = (chip.envFlip ^ 1) & shape.alternate;
            }
        }
    }
    return ((shape.invert ^ chip.envFlip) * 31) ^ chip.envPosition;
}

// The mixer: the level that the given generator outputs select.
inline double mix(const Chip& chip, int32_t toneBit, int32_t noiseBit, int32_t envLevel)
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

} // namespace zoral::steps
