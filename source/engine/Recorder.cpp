#include "engine/Recorder.h"

#include <atomic>

namespace zoral
{

namespace
{

uint16_t flag(int32_t v)
{
    return v != 0 ? 1 : 0;
}

// A channel's words after the one-voice frame.
uint16_t* putChannel(uint16_t* p, const ChannelRegisters& c)
{
    *p++ = static_cast<uint16_t>(c.tonePeriod);
    *p++ = static_cast<uint16_t>(c.toneOn);
    *p++ = static_cast<uint16_t>(c.noiseOn);
    *p++ = static_cast<uint16_t>(c.envOn & 0xFFFF);
    *p++ = static_cast<uint16_t>(c.volume);
    *p++ = static_cast<uint16_t>(c.duty);
    *p++ = flag(c.sync); // a flag: any nonzero value the row holds turns it on
    return p;
}

} // namespace

void recordFrame(Synth& s)
{
    const ChipRegisters& r = s.registers;
    const ChannelRegisters& a = r.channels[0];
    TrackRing& ring = s.trackRing;
    uint16_t record[trackRecordWords] = {
        static_cast<uint16_t>(a.tonePeriod),     static_cast<uint16_t>(r.noisePeriod),
        static_cast<uint16_t>(r.envPeriod),      static_cast<uint16_t>(r.envShape),
        static_cast<uint16_t>(a.toneOn),         static_cast<uint16_t>(a.noiseOn),
        static_cast<uint16_t>(a.envOn & 0xFFFF), static_cast<uint16_t>(a.volume),
        static_cast<uint16_t>(a.duty),           flag(a.sync),
    };
    uint16_t* p = putChannel(record + trackFrameWords, r.channels[1]);
    putChannel(p, r.channels[2]);
    record[trackFlagsWord] =
        static_cast<uint16_t>((ring.envelopeRestartPending ? trackRestartFlag : 0) |
                              (r.channelCount == 3 ? trackThreeVoicesFlag : 0) |
                              (s.channelParts != 0 ? trackChannelsModeFlag : 0));
    ring.envelopeRestartPending = false;

    // "Save track" copies the ring on another thread: the words are stored whole and the count
    // moves on once the record is complete. The words are release stores after the frame's
    // begun count, so that a reader that reads one of them and then the begun count knows that
    // the frame this slot held is being recorded over (files/TrackFile.cpp).
    const int64_t frame = ring.framesRecorded.load(std::memory_order_relaxed);
    uint16_t* slot = ring.words + (frame % trackRingFrames) * trackRecordWords;
    ring.framesBegun.store(frame + 1, std::memory_order_relaxed);
    for (int32_t i = 0; i < trackRecordWords; ++i)
        std::atomic_ref<uint16_t>(slot[i]).store(record[i], std::memory_order_release);
    ring.framesRecorded.store(frame + 1, std::memory_order_release);
}

void recordEnvelopeRestart(Synth& s)
{
    s.trackRing.envelopeRestartPending = true;
}

} // namespace zoral
