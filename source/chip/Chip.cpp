// Level tables, envelope shapes, the setters and the public generator steps.
#include "chip/Chip.h"

#include "chip/GeneratorSteps.h"
#include "chip/OutputStage.h"

#include <algorithm>
#include <cstring>

namespace zoral
{

// Output amplitude per level index 0..31, normalised so that the loudest level is 1.0 (full
// scale of the unipolar chip output). The AY-3-8910 has 16 volume steps, so each of its values
// appears twice; the YM2149 has 32 steps.
const float ayLevels[32] = {
    0.0f,      0.0f,      0.012757f, 0.012757f, 0.018494f, 0.018494f, 0.027054f, 0.027054f,
    0.039963f, 0.039963f, 0.059129f, 0.059129f, 0.082353f, 0.082353f, 0.13463f,  0.13463f,
    0.158572f, 0.158572f, 0.254917f, 0.254917f, 0.35613f,  0.35613f,  0.446967f, 0.446967f,
    0.564111f, 0.564111f, 0.708339f, 0.708339f, 0.842222f, 0.842222f, 1.0f,      1.0f};

const float ymLevels[32] = {
    0.0f,      0.0f,      0.003784f, 0.006867f, 0.010224f, 0.012604f, 0.015412f, 0.018906f,
    0.023682f, 0.029282f, 0.035309f, 0.04007f,  0.047776f, 0.057649f, 0.067247f, 0.076768f,
    0.091066f, 0.10927f,  0.128405f, 0.146822f, 0.174273f, 0.208881f, 0.243488f, 0.278935f,
    0.332021f, 0.398993f, 0.465751f, 0.532219f, 0.632242f, 0.753857f, 0.877272f, 1.0f};

// Envelope behaviour per shape 0..9: {startFlip, repeat, endAtTop, alternate, invert}.
// Rows 0/3 and 1/9 are the same; all ten stay because the shape parameter indexes the table
// directly.
const EnvelopeShape envelopeShapes[10] = {
    {0, 0, 1, 0, 1}, // 0: fall 31 to 0, then hold 0
    {1, 0, 1, 0, 1}, // 1: rise 0 to 31, then hold 0
    {0, 1, 0, 0, 1}, // 2: falling sawtooth, repeated
    {0, 0, 1, 0, 1}, // 3: fall, then hold 0
    {0, 1, 0, 1, 1}, // 4: triangle, starting with a fall
    {1, 0, 1, 0, 0}, // 5: fall, then hold 31
    {0, 1, 0, 0, 0}, // 6: rising sawtooth, repeated
    {0, 0, 1, 0, 0}, // 7: rise, then hold 31
    {0, 1, 0, 1, 0}, // 8: triangle, starting with a rise
    {1, 0, 1, 0, 1}, // 9: rise, then hold 0
};

void chipInit(Chip& chip, int32_t type, double clock, double sampleRate)
{
    std::memset(&chip, 0, sizeof(Chip));
    setChipType(chip, type);
    setChipClock(chip, clock, sampleRate);
    chip.noiseState = 1;
    setPulseWidth(chip, 4095);
    for (int32_t c = 1; c < maxChannels; ++c)
        setPulseWidth(chip, c, 4095);
    chip.channelCount = 1;
    chip.wideKernels = processorHasWideKernels() ? 1 : 0;
}

void setChipType(Chip& chip, int32_t type)
{
    chip.levels = type != 0 ? ymLevels : ayLevels;
}

void setChipClock(Chip& chip, double clock, double sampleRate)
{
    chip.clock16 = clock * 0.0625;
    const double step = clock * 0.125 / (sampleRate * 8.0);
    // Written so that a NaN (no sample rate yet) ends up at 1 instead of stopping the chip for
    // good.
    chip.stepSize =
        step < 1.0 ? step : (step <= maxStepSize ? step : (step > 0.0 ? maxStepSize : 1.0));
    splitStepSize(chip.stepSize, chip.stepWhole, chip.stepFraction);
}

void setTonePeriod(Chip& chip, int32_t period)
{
    chip.tonePeriod = std::clamp(period, 1, 4095);
}

void setNoisePeriod(Chip& chip, int32_t period)
{
    chip.noisePeriod = std::clamp(period, 0, 31);
}

void setEnvelopePeriod(Chip& chip, int32_t period)
{
    chip.envPeriod = std::clamp(period, 1, 65535);
}

void setEnvelopeShape(Chip& chip, int32_t shape)
{
    restartEnvelope(chip);
    chip.envShape = std::clamp(shape, 0, 9);
}

void setMixer(Chip& chip, int32_t toneOn, int32_t noiseOn, int32_t envMode, int32_t volume)
{
    chip.toneOff = toneOn == 0 ? 1 : 0;
    chip.noiseOff = noiseOn == 0 ? 1 : 0;
    chip.envMode = envMode;
    chip.fixedVolume = std::clamp(volume, 0, 15);
}

void setPulseWidth(Chip& chip, int32_t width)
{
    chip.duty = std::clamp(width, 0, 4095) + 1;
}

void setSync(Chip& chip, int32_t flag)
{
    chip.sync = flag;
}

namespace
{

// Channel B's or C's fields; channel 1 or 2.
ToneChannel& otherChannel(Chip& chip, int32_t channel)
{
    return chip.channelsBC[channel - 1];
}

int32_t clampChannel(int32_t channel)
{
    return std::clamp(channel, 0, maxChannels - 1);
}

} // namespace

void setChannelCount(Chip& chip, int32_t count)
{
    chip.channelCount = count >= maxChannels ? maxChannels : 1;
}

void setTonePeriod(Chip& chip, int32_t channel, int32_t period)
{
    channel = clampChannel(channel);
    if (channel == 0)
        setTonePeriod(chip, period);
    else
        otherChannel(chip, channel).tonePeriod = std::clamp(period, 1, 4095);
}

void setMixer(Chip& chip, int32_t channel, int32_t toneOn, int32_t noiseOn, int32_t envMode,
              int32_t volume)
{
    channel = clampChannel(channel);
    if (channel == 0)
    {
        setMixer(chip, toneOn, noiseOn, envMode, volume);
        return;
    }
    ToneChannel& c = otherChannel(chip, channel);
    c.toneOff = toneOn == 0 ? 1 : 0;
    c.noiseOff = noiseOn == 0 ? 1 : 0;
    c.envMode = envMode;
    c.fixedVolume = std::clamp(volume, 0, 15);
}

void setPulseWidth(Chip& chip, int32_t channel, int32_t width)
{
    channel = clampChannel(channel);
    if (channel == 0)
        setPulseWidth(chip, width);
    else
        otherChannel(chip, channel).duty = std::clamp(width, 0, 4095) + 1;
}

void setSync(Chip& chip, int32_t channel, int32_t flag)
{
    channel = clampChannel(channel);
    if (channel == 0)
        setSync(chip, flag);
    else
        otherChannel(chip, channel).sync = flag;
}

void setChannelCapture(Chip& chip, ChannelCapture* capture)
{
    chip.capture = capture;
}

void restartEnvelope(Chip& chip)
{
    steps::restart(chip);
}

int32_t toneStep(Chip& chip)
{
    return steps::tone(chip);
}

int32_t noiseStep(Chip& chip)
{
    return steps::noise(chip);
}

int32_t envelopeStep(Chip& chip)
{
    return steps::envelope(chip);
}

void chipStep(Chip& chip)
{
    if (chip.channelCount == maxChannels)
        steps::stepChannels(chip);
    else
        steps::step(chip);
}

} // namespace zoral
