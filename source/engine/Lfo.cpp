// The two LFOs advance once per frame while a note sounds; their integer outputs are added to
// the chip setting each one targets.
#include "engine/Synth.h"

namespace zoral
{

int32_t nextRandom(RandomGenerator& random)
{
    random.state = random.state * 214013u + 2531011u;
    return static_cast<int32_t>((random.state >> 16) & 0x7FFF);
}

double advanceLfo(Lfo& lfo)
{
    // Reduced once, not modulo 1: an increment of exactly 1 parks the phase at 1, and one
    // above 1 (a rate above PlayRate) lets it grow.
    lfo.phase += lfo.increment;
    if (lfo.phase > 1.0)
        lfo.phase -= 1.0;
    return lfo.phase;
}

void stepLfo(Lfo& lfo, RandomGenerator& random)
{
    double x = 0.0;
    switch (lfo.shape)
    {
        case 0:
        {
            const double d = advanceLfo(lfo) - 0.5;
            x = 2.0 * (d < 0.0 ? -d : d);
            break;
        }
        case 1:
            x = advanceLfo(lfo);
            break;
        case 2:
            x = 1.0 - advanceLfo(lfo);
            break;
        case 3:
            x = advanceLfo(lfo) < 0.5 ? 1.0 : 0.0;
            break;
        case 4:
        {
            const double old = lfo.phase;
            if (advanceLfo(lfo) < old)
                lfo.randomValue = nextRandom(random) / 32767.0;
            x = lfo.randomValue;
            break;
        }
        default:
            break; // no waveform; the phase holds
    }
    lfo.output = roundHalfUpToInt(
        x * static_cast<double>(lfo.depth) * (static_cast<double>(lfo.high) - lfo.low) + lfo.low);
}

} // namespace zoral
