// The frame sequencer: the per-sample tick, the frame update that turns each voice's note, rows,
// LFOs and glide and its part's parameters into chip settings, the shared settings by the rule
// of engine/Voices.h, and the period helpers.
#pragma once

#include "engine/ChipWrites.h"
#include "engine/Synth.h"

#include <cstdint>

namespace zoral
{

// One host sample: a frame update (or silence without a note) and its record when the sample
// starts a frame, then the counter moves on, wrapping every 128 frames.
void tick(Synth& synth);
// After a tick: how many of the following samples have no frame, so that their ticks would
// only count (at most samplesPerFrame() - 1).
int32_t idleSamplesAfterTick(const Synth& synth);
// The ticks of that many idle samples at once.
void skipIdleSamples(Synth& synth, int32_t count);
// One frame for every voice of the layout: a voice with a note writes its channel, one without
// is silenced; then the noise and envelope settings by the shared rule.
void frameUpdate(Synth& synth);

// What one voice's frame asks of the chip: its channel's settings and its noise and envelope
// periods, before the chip's clamps.
struct VoiceFrame
{
    ChannelSettings channel;
    int32_t noisePeriod;
    int32_t envPeriod;
};

// The frame of one sounding voice, played by `part`: steps its LFOs, reads its rows, and moves
// its accumulators and table positions on, as a frame does.
VoiceFrame voiceFrame(Synth& synth, const Part& part, Voice& voice);
int32_t samplesPerFrame(const Synth& synth);
// Whether the current sample starts one of every n frames, counted from the 128-frame wrap.
bool onStep(const Synth& synth, int32_t n);

double noteFrequency(double note);
int32_t tonePeriodOf(const Synth& synth, double frequency);
int32_t envPeriodOf(const Synth& synth, double frequency);
double frequencyOfPeriod(const Synth& synth, double period);

} // namespace zoral
