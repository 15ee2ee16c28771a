// A full bank for benchmarks: 128 instruments with 4096 rows and 16 arpeggios of 4096 rows,
// filled with values in the ranges the editor gives each column, so the numbers in its text
// have realistic lengths (about 67 MB of state text).
#pragma once

#include "engine/Synth.h"

#include <random>

namespace zoral::bench
{

inline void fillFullBank(Synth& synth, uint32_t seed = 1234)
{
    std::mt19937 rng(seed);
    auto uniform = [&rng](int32_t lo, int32_t hi)
    { return lo + static_cast<int32_t>(rng() % static_cast<uint32_t>(hi - lo + 1)); };
    for (int32_t i = 0; i < numStateParameters; ++i)
        synth.rawParams[i].store(std::uniform_real_distribution<float>(0.0f, 1.0f)(rng));
    synth.editInstrument = 5;
    synth.parts[0].currentInstrument = 7;
    for (Instrument& ins : synth.bank.instruments)
    {
        ins.nameLength = uniform(0, 24);
        for (int32_t i = 0; i < ins.nameLength; ++i)
            ins.name[i] = static_cast<uint8_t>(uniform(0x20, 0xFF));
        for (float& p : ins.params)
            p = std::uniform_real_distribution<float>(0.0f, 1.0f)(rng);
        ins.length = tableRows;
        ins.loop = uniform(0, tableRows - 1);
        for (InstrumentRow& row : ins.rows)
            row = {uniform(0, 1),        uniform(0, 1),        uniform(0, 1),
                   uniform(-4095, 4095), uniform(0, 1),        uniform(0, 1),
                   uniform(-31, 31),     uniform(0, 1),        uniform(-65535, 65535),
                   uniform(0, 1),        uniform(0, 1),        uniform(0, 15),
                   uniform(-1, 1),       uniform(-4095, 4095), 0,
                   uniform(0, 1)};
        for (Arpeggio& arp : ins.arpeggios)
        {
            arp.length = tableRows;
            arp.loop = uniform(0, tableRows - 1);
            for (ArpeggioRow& row : arp.rows)
                row = {uniform(-127, 127), uniform(0, 1)};
        }
    }
}

} // namespace zoral::bench
