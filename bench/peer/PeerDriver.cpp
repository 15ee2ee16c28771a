// The peer's driver, compiled once per build of the peer (PEER_NAME gives the names of each).
#include "PeerDriver.h"

#include "Ay_Apu.h"
#include "Blip_Buffer.h"

#ifndef PEER_NAME
#define PEER_NAME(name) name##O2
#endif

namespace peer
{
namespace
{

struct Instance
{
    Ay_Apu apu;
    Blip_Buffer buffer;
    // The peer counts time in its CPU clock, twice the AY's clock: a tone period of P then
    // lasts 16 P of its units, as it lasts 8 P chip clocks here.
    long clocksPerSample;
    double clocks; // clock units per host sample, exact
    double due;    // clock units due and not yet run
};

void writeAll(Instance& in, const Registers& r, bool shape)
{
    int mixer = 0x3F;
    for (int c = 0; c < 3; ++c)
    {
        if (r.tone[c] == 0)
            continue;
        in.apu.write(0, 2 * c, r.tone[c] & 0xFF);
        in.apu.write(0, 2 * c + 1, (r.tone[c] >> 8) & 0x0F);
        if (r.toneOn)
            mixer &= ~(1 << c);
        if (r.noiseOn)
            mixer &= ~(8 << c);
        in.apu.write(0, 8 + c, r.volume);
    }
    in.apu.write(0, 6, r.noise);
    in.apu.write(0, 7, mixer);
    in.apu.write(0, 11, r.envPeriod & 0xFF);
    in.apu.write(0, 12, (r.envPeriod >> 8) & 0xFF);
    if (shape)
        in.apu.write(0, 13, r.envShape);
}

} // namespace

struct Peer;

Peer* PEER_NAME(create)(double clock, double rate, const Registers& r)
{
    auto* in = new Instance;
    in->buffer.set_sample_rate(static_cast<long>(rate), 1000);
    in->buffer.clock_rate(static_cast<long>(2.0 * clock));
    in->apu.output(&in->buffer);
    in->apu.volume(1.0);
    in->clocks = 2.0 * clock / rate;
    in->due = 0.0;
    writeAll(*in, r, true);
    return reinterpret_cast<Peer*>(in);
}

void PEER_NAME(frame)(Peer* p, const Registers& r, int16_t* out, int32_t samples)
{
    auto& in = *reinterpret_cast<Instance*>(p);
    writeAll(in, r, false);
    in.due += in.clocks * samples;
    const auto length = static_cast<blip_time_t>(in.due);
    in.due -= length;
    in.apu.end_frame(length);
    in.buffer.end_frame(length);
    // The buffer's clock-to-sample factor is rounded: read what it holds, so that nothing piles
    // up (out has room for twice the frame).
    in.buffer.read_samples(out, 2 * samples);
}

void PEER_NAME(destroy)(Peer* p)
{
    delete reinterpret_cast<Instance*>(p);
}

} // namespace peer
