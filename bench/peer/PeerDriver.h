// The peer in bench_chip: game-music-emu's Ay_Apu into a Blip_Buffer, driven by register
// writes, built at -O2 (as its own build does) and at -O3. Only declared here; PeerDriver.cpp is
// compiled against the peer's sources when CMake is given ZORAL_PEER_DIR.
#pragma once

#include <cstdint>

namespace peer
{

// One load as AY registers: the tone periods of A, B and C (0: the channel is silent), the
// noise period, the mixer's tone and noise switches for the channels that play, the volume
// (16 for the envelope), the envelope period and shape.
struct Registers
{
    int32_t tone[3];
    int32_t noise;
    bool toneOn, noiseOn;
    int32_t volume;
    int32_t envPeriod, envShape;
};

struct Peer;

// A peer at chip clock (Hz) and host rate; frame writes the registers at the frame's start and
// renders samples host samples into out (which has room for 2 samples: the peer's own rounding
// may hand out one more now and then).
Peer* createO2(double clock, double rate, const Registers& r);
void frameO2(Peer* p, const Registers& r, int16_t* out, int32_t samples);
void destroyO2(Peer* p);
Peer* createO3(double clock, double rate, const Registers& r);
void frameO3(Peer* p, const Registers& r, int16_t* out, int32_t samples);
void destroyO3(Peer* p);

} // namespace peer
