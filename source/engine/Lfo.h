// The two LFOs and the random generator of their random shape.
#pragma once

#include "engine/Synth.h"

#include <cstdint>

namespace zoral
{

// Moves the phase on by the increment, reduced by 1 once when it passes 1; returns it.
double advanceLfo(const Lfo& lfo, LfoState& state);
// One frame: the waveform value of the LFO's shape, scaled into low..high by depth.
void stepLfo(const Lfo& lfo, LfoState& state, RandomGenerator& random);
// The C library's rand() sequence: 0..32767.
int32_t nextRandom(RandomGenerator& random);

} // namespace zoral
