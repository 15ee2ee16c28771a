// The engine's one way into the chip: every register-like setting goes through these, which
// write the chip and keep Synth::registers, the settings as written (clamped as the chip's
// setters clamp them), for the recorder and the exports.
#pragma once

#include "engine/Synth.h"

#include <cstdint>

namespace zoral
{

// One chip channel's settings for a frame, as the frame update computes them.
struct ChannelSettings
{
    int32_t tonePeriod;
    int32_t toneOn;
    int32_t noiseOn;
    int32_t envMode;
    int32_t volume;
    int32_t pulseWidth;
    int32_t sync;
};

// The registers as chipInit leaves the chip: everything 0 but the square-wave duty (4096), both
// sources on, one channel.
void resetChipRegisters(Synth& synth);

// Channel 0..2 (A, B, C): tone period, mixer, pulse width and sync.
void writeChannel(Synth& synth, int32_t channel, const ChannelSettings& settings);
// A channel without a note: tone, noise and envelope off, volume 0; the rest stays.
void silenceChannel(Synth& synth, int32_t channel);

// The shared generators.
void writeNoisePeriod(Synth& synth, int32_t period);
void writeEnvelopePeriod(Synth& synth, int32_t period);
// Writes the shape and restarts the envelope, also when the shape stays the same; the recording
// notes the restart.
void writeEnvelopeShape(Synth& synth, int32_t shape);

// How many channels the chip plays and sums: 1 or 3.
void writeChannelCount(Synth& synth, int32_t count);

} // namespace zoral
