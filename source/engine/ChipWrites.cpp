/*
 * Sends settings to the chip and keeps a matching copy in Synth::registers. The copy is clamped
 * here, while the chip's setters mostly get the raw value and clamp it themselves, so both limits
 * must stay the same.
 */
#include "engine/ChipWrites.h"

#include "engine/Recorder.h"

#include <algorithm>

namespace zoral
{

namespace
{

void writeToChip(Chip& chip, int32_t channel, const ChannelSettings& c)
{
    setTonePeriod(chip, channel, c.tonePeriod);
    setMixer(chip, channel, c.toneOn, c.noiseOn, c.envMode, c.volume);
    setPulseWidth(chip, channel, c.pulseWidth);
    setSync(chip, channel, c.sync);
}

void mixerToChip(Chip& chip, int32_t channel, const ChannelSettings& c)
{
    setMixer(chip, channel, c.toneOn, c.noiseOn, c.envMode, c.volume);
}

void storeMixer(ChannelRegisters& r, const ChannelSettings& c)
{
    r.toneOn = c.toneOn != 0 ? 1 : 0;
    r.noiseOn = c.noiseOn != 0 ? 1 : 0;
    r.envOn = c.envMode;
    r.volume = std::clamp(c.volume, 0, 15);
}

bool validChannel(int32_t channel)
{
    return channel >= 0 && channel < maxVoices;
}

} // namespace

// Resets the copy only; the chip itself is not touched.
void resetChipRegisters(Synth& s)
{
    s.registers = ChipRegisters{};
    for (ChannelRegisters& c : s.registers.channels)
    {
        c.toneOn = 1;
        c.noiseOn = 1;
        c.duty = 4096;
    }
    s.registers.channelCount = 1;
}

void writeChannel(Synth& s, int32_t channel, const ChannelSettings& c)
{
    // A channel out of range changes neither the copy nor the chip.
    if (!validChannel(channel))
        return;
    ChannelRegisters& r = s.registers.channels[channel];
    r.tonePeriod = std::clamp(c.tonePeriod, 1, 4095);
    storeMixer(r, c);
    // The duty is stored one higher than the pulse width: 0 becomes 1, and 4095 becomes 4096, the
    // reset value.
    r.duty = std::clamp(c.pulseWidth, 0, 4095) + 1;
    r.sync = c.sync;
    writeToChip(s.chip, channel, c);
}

void silenceChannel(Synth& s, int32_t channel)
{
    if (!validChannel(channel))
        return;
    // All zero, but only its mixer part is used, so tone period, duty and sync keep their values.
    const ChannelSettings off{};
    storeMixer(s.registers.channels[channel], off);
    mixerToChip(s.chip, channel, off);
}

void writeNoisePeriod(Synth& s, int32_t period)
{
    s.registers.noisePeriod = std::clamp(period, 0, 31);
    setNoisePeriod(s.chip, period);
}

void writeEnvelopePeriod(Synth& s, int32_t period)
{
    s.registers.envPeriod = std::clamp(period, 1, 65535);
    setEnvelopePeriod(s.chip, period);
}

void writeEnvelopeShape(Synth& s, int32_t shape)
{
    s.registers.envShape = std::clamp(shape, 0, 9);
    setEnvelopeShape(s.chip, shape);
    // Writing the same shape again leaves the copy unchanged, so the restart has to be reported
    // separately.
    recordEnvelopeRestart(s);
}

void writeChannelCount(Synth& s, int32_t count)
{
    // Anything but 3 counts as 1, so 2 gives 1; here the chip gets the corrected value.
    s.registers.channelCount = count == 3 ? 3 : 1;
    setChannelCount(s.chip, s.registers.channelCount);
}

} // namespace zoral
