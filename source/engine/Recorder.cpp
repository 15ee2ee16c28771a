// The register track: ten 16-bit words per frame, the chip's settings after the frame update.
#include "engine/Synth.h"

namespace zoral
{

void recordFrame(Synth& s)
{
    const Chip& c = s.chip;
    const int32_t values[trackFrameWords] = {
        c.tonePeriod, c.noisePeriod,          c.envPeriod,
        c.envShape,   c.toneOff == 0 ? 1 : 0, c.noiseOff == 0 ? 1 : 0,
        c.envMode,    c.fixedVolume,          c.duty,
        c.sync,
    };
    TrackRing& ring = s.trackRing;
    for (int32_t v : values)
    {
        ring.words[ring.writeIndex] = static_cast<uint16_t>(v & 0xFFFF);
        ring.writeIndex = (ring.writeIndex + 1) % trackRingWords;
    }
}

} // namespace zoral
