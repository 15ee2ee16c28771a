#include "engine/Recorder.h"

#include <atomic>

namespace zoral
{

void recordFrame(Synth& s)
{
    const Chip& c = s.chip;
    const int32_t values[trackFrameWords] = {
        c.tonePeriod,        c.noisePeriod,          c.envPeriod,
        c.envShape,          c.toneOff == 0 ? 1 : 0, c.noiseOff == 0 ? 1 : 0,
        c.envMode,           c.fixedVolume,          c.duty,
        c.sync != 0 ? 1 : 0, // a flag: any nonzero value the row holds turns it on
    };
    // "Save track" copies the ring on another thread: the words are stored whole and the index
    // moves on once the frame is complete. A frame never straddles the end of the ring, since
    // the ring holds a whole number of frames and the index starts at 0.
    TrackRing& ring = s.trackRing;
    int32_t index = ring.writeIndex.load(std::memory_order_relaxed);
    std::atomic_ref<uint8_t>(ring.envelopeRestarts[index / trackFrameWords])
        .store(ring.envelopeRestartPending ? 1 : 0, std::memory_order_relaxed);
    ring.envelopeRestartPending = false;
    for (int32_t v : values)
    {
        std::atomic_ref<uint16_t>(ring.words[index])
            .store(static_cast<uint16_t>(v & 0xFFFF), std::memory_order_relaxed);
        index = (index + 1) % trackRingWords;
    }
    ring.writeIndex.store(index, std::memory_order_release);
}

void recordEnvelopeRestart(Synth& s)
{
    s.trackRing.envelopeRestartPending = true;
}

} // namespace zoral
