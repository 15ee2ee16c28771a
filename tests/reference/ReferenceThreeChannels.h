// A three-channel chip written the plain way, on its own (none of the library's generator
// code): three tone generators with their own period, counter, flip-flop, pulse width, sync and
// mixer settings, one noise and one envelope generator shared by all three, each chip step's
// level the sum of the three channels' levels. Rendered through the plain output stage of
// ReferenceOutputStage.h, so that the tests can compare the real three-channel renderer with it
// sample by sample.
#pragma once

#include "reference/ReferenceOutputStage.h"

#include <algorithm>
#include <cstdint>
#include <cstring>

namespace zoral::reference
{

struct ThreeChannelChip
{
    struct Channel
    {
        int32_t period, counter, high, duty, sync;
        int32_t toneOff, noiseOff, envMode, volume;
    };
    Channel channels[3];
    int32_t noisePeriod, noiseCounter, noiseState;
    int32_t envPeriod, envCounter, envPosition, envRestart, envRunning, envFlip, envShape;
    const float* levels;
    int32_t stepWhole;
    double stepFraction;
    double level;            // the last chip step's level, then the rendered sample
    double channelLevels[3]; // each channel's level at the last chip step
};

inline void init(ThreeChannelChip& chip, int32_t type, double clock, double sampleRate)
{
    std::memset(&chip, 0, sizeof chip);
    chip.levels = type != 0 ? ymLevels : ayLevels;
    chip.noiseState = 1;
    for (auto& c : chip.channels)
        c.duty = 4096;
    double step = clock * 0.125 / (sampleRate * 8.0);
    step = step < 1.0 ? step : std::min(step, maxStepSize);
    chip.stepWhole = step >= 1.0 ? static_cast<int32_t>(step) : 0;
    chip.stepFraction = step - chip.stepWhole;
}

inline void restartEnvelope(ThreeChannelChip& chip)
{
    chip.envCounter = 0;
    chip.envPosition = 0;
    chip.envRestart = 1;
}

inline void setChannel(ThreeChannelChip& chip, int32_t channel, int32_t period, int32_t toneOn,
                       int32_t noiseOn, int32_t envMode, int32_t volume, int32_t width,
                       int32_t sync)
{
    ThreeChannelChip::Channel& c = chip.channels[channel];
    c.period = std::clamp(period, 1, 4095);
    c.toneOff = toneOn == 0 ? 1 : 0;
    c.noiseOff = noiseOn == 0 ? 1 : 0;
    c.envMode = envMode;
    c.volume = std::clamp(volume, 0, 15);
    c.duty = std::clamp(width, 0, 4095) + 1;
    c.sync = sync;
}

inline void setShared(ThreeChannelChip& chip, int32_t noisePeriod, int32_t envPeriod)
{
    chip.noisePeriod = std::clamp(noisePeriod, 0, 31);
    chip.envPeriod = std::clamp(envPeriod, 1, 65535);
}

inline void setEnvelopeShape(ThreeChannelChip& chip, int32_t shape)
{
    restartEnvelope(chip);
    chip.envShape = std::clamp(shape, 0, 9);
}

inline void step(ThreeChannelChip& chip)
{
    int32_t toneBits[3];
    for (int32_t i = 0; i < 3; ++i)
    {
        ThreeChannelChip::Channel& c = chip.channels[i];
        if (++c.counter >= c.period)
        {
            c.counter = 0;
            c.high = c.high == 0 ? 1 : 0;
            if (c.sync != 0)
                restartEnvelope(chip);
        }
        toneBits[i] = c.high != 0 && c.counter < ((c.duty * c.period) >> 12) ? 1 : 0;
    }
    if (++chip.noiseCounter >= chip.noisePeriod)
    {
        chip.noiseCounter = 0;
        chip.noiseState =
            ((((chip.noiseState >> 3) ^ chip.noiseState) & 1) << 16) | (chip.noiseState >> 1);
    }
    const int32_t noiseBit = chip.noiseState & 1;
    const EnvelopeShape& shape = envelopeShapes[chip.envShape];
    if (chip.envRestart != 0)
    {
        chip.envRestart = 0;
        chip.envRunning = 1;
        chip.envFlip = shape.startFlip;
    }
    if (chip.envRunning != 0 && ++chip.envCounter >= chip.envPeriod)
    {
        chip.envCounter = 0;
        if (++chip.envPosition == 32)
        {
            chip.envRunning = shape.repeat;
            chip.envPosition = 31 * shape.endAtTop;
            chip.envFlip = (chip.envFlip ^ 1) & shape.alternate;
        }
    }
    const int32_t envLevel = ((shape.invert ^ chip.envFlip) * 31) ^ chip.envPosition;
    double level = 0.0;
    for (int32_t i = 0; i < 3; ++i)
    {
        const ThreeChannelChip::Channel& c = chip.channels[i];
        const int32_t gate = (toneBits[i] | c.toneOff) != 0 && (noiseBit | c.noiseOff) != 0 ? 1 : 0;
        const int32_t index = c.envMode != 0 ? envLevel : c.volume * 2 + 1;
        chip.channelLevels[i] = chip.levels[index * gate];
        level += chip.channelLevels[i];
    }
    chip.level = level;
}

// One host sample through the plain output stage; the sample is left in chip.level.
inline void renderSample(ThreeChannelChip& chip, OutputStage& stage)
{
    chip.level = renderHostSample(stage, chip.stepWhole, chip.stepFraction,
                                  [&]
                                  {
                                      step(chip);
                                      return chip.level;
                                  });
}

} // namespace zoral::reference
