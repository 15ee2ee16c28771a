// The frame sequencer: the per-sample tick, the frame update that turns the note, the rows,
// the LFOs, glide and the parameters into chip settings, and the period helpers.
#pragma once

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
void frameUpdate(Synth& synth);
int32_t samplesPerFrame(const Synth& synth);
// Whether the current sample starts one of every n frames, counted from the 128-frame wrap.
bool onStep(const Synth& synth, int32_t n);

double noteFrequency(double note);
int32_t tonePeriodOf(const Synth& synth, double frequency);
int32_t envPeriodOf(const Synth& synth, double frequency);
double frequencyOfPeriod(const Synth& synth, double period);

} // namespace zoral
