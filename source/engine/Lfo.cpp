// The two LFOs advance once per frame while a note sounds; their integer outputs are added to
// the chip setting each one targets.
#include "engine/Lfo.h"

namespace zoral
{

int32_t nextRandom(RandomGenerator& random)
{
    random.state = random.state * 214013u + 2531011u;
    return static_cast<int32_t>((random.state >> 16) & 0x7FFF);
}

double advanceLfo(const Lfo& lfo, LfoState& state)
{
    // Reduced once, not modulo 1: an increment of exactly 1 parks the phase at 1, and one
    // above 1 (a rate above PlayRate) lets it grow.
    state.phase += lfo.increment;
    if (state.phase > 1.0)
        state.phase -= 1.0;
    return state.phase;
}

void stepLfo(const Lfo& lfo, LfoState& state, RandomGenerator& random)
{
    double x = 0.0;
    switch (static_cast<LfoShape>(lfo.shape))
    {
        case LfoShape::Triangle:
        {
            const double d = advanceLfo(lfo, state) - 0.5;
            x = 2.0 * (d < 0.0 ? -d : d);
            break;
        }
        case LfoShape::RisingSaw:
            x = advanceLfo(lfo, state);
            break;
        case LfoShape::FallingSaw:
            x = 1.0 - advanceLfo(lfo, state);
            break;
        case LfoShape::Square:
            x = advanceLfo(lfo, state) < 0.5 ? 1.0 : 0.0;
            break;
        case LfoShape::Random:
        {
            const double old = state.phase;
            if (advanceLfo(lfo, state) < old)
                state.randomValue = nextRandom(random) / 32767.0;
            x = state.randomValue;
            break;
        }
        case LfoShape::Hold:
        default:
            break; // no waveform; the phase holds
    }
    state.output = roundHalfUpToInt(
        x * static_cast<double>(lfo.depth) * (static_cast<double>(lfo.high) - lfo.low) + lfo.low);
}

} // namespace zoral
