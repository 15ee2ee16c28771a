// Helpers shared by the file-format tests: inputs in exact-size heap blocks (so that a read
// past the end is a heap overflow under AddressSanitizer), instruments and synths filled with
// known or random content, and fixture access.
#pragma once

#include "engine/Synth.h"
#include "files/TextCursor.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <random>
#include <string>
#include <vector>

namespace zoral::test
{

// Owns a copy of the input in a block of exactly its size; a zero-size input gets a zero-size
// block.
class ExactInput
{
  public:
    explicit ExactInput(const std::string& text) : ExactInput(text.data(), text.size()) {}
    explicit ExactInput(const std::vector<uint8_t>& input) : ExactInput(input.data(), input.size())
    {
    }
    ExactInput(const void* data, size_t size)
        : bytes(new uint8_t[size]), length(static_cast<int32_t>(size))
    {
        if (size != 0)
            std::memcpy(bytes.get(), data, size);
    }

    TextCursor cursor() const { return TextCursor{bytes.get(), length, 0}; }
    const uint8_t* data() const { return bytes.get(); }
    int32_t size() const { return length; }

  private:
    std::unique_ptr<uint8_t[]> bytes;
    int32_t length;
};

inline std::unique_ptr<Instrument> newInstrument()
{
    return std::make_unique<Instrument>(); // value-initialized: all zero
}

// The construction defaults of one instrument's tables (name and params left as they are).
inline void fillDefaultTables(Instrument& instrument)
{
    defaultRow(instrument.rows[0]);
    instrument.length = 1;
    instrument.loop = 0;
    for (Arpeggio& arp : instrument.arpeggios)
    {
        arp.rows[0] = ArpeggioRow{};
        arp.length = 1;
        arp.loop = 0;
    }
}

// A freshly constructed engine with its defaults, as the processor has it before selecting
// instrument 0.
inline std::unique_ptr<Synth> newDefaultSynth()
{
    std::unique_ptr<Synth> synth(new Synth);
    initEngine(*synth, nullptr);
    setupDefaults(*synth);
    return synth;
}

inline std::unique_ptr<Synth> newZeroSynth()
{
    return std::unique_ptr<Synth>(new Synth);
}

// A finite float from random bits: normals, denormals, zeros of both signs, both signs.
inline float randomFiniteFloat(std::mt19937& rng)
{
    for (;;)
    {
        const uint32_t bits = static_cast<uint32_t>(rng());
        float f;
        std::memcpy(&f, &bits, sizeof f);
        if (std::isfinite(f))
            return f;
    }
}

inline int32_t randomInt(std::mt19937& rng)
{
    // Mostly the small values tables hold, sometimes anything up to the int32 extremes.
    switch (rng() % 4)
    {
        case 0:
            return static_cast<int32_t>(rng() % 3);
        case 1:
            return static_cast<int32_t>(rng() % 8191) - 4095;
        case 2:
            return static_cast<int32_t>(rng() % 131071) - 65535;
        default:
            return static_cast<int32_t>(static_cast<uint32_t>(rng()));
    }
}

// Random content in every field the instrument text carries. The name has no line feed and
// uses bytes 0x80..0xFF as well; lengths are 1..maxRows.
inline void fillRandomInstrument(Instrument& instrument, std::mt19937& rng, int32_t maxRows)
{
    instrument.nameLength = static_cast<int32_t>(rng() % (nameCapacity + 1));
    for (int32_t i = 0; i < instrument.nameLength; ++i)
    {
        uint8_t b;
        do
            b = static_cast<uint8_t>(rng());
        while (b == 0x0A);
        instrument.name[i] = b;
    }
    for (float& value : instrument.params)
        value = randomFiniteFloat(rng);
    instrument.length = 1 + static_cast<int32_t>(rng() % static_cast<uint32_t>(maxRows));
    instrument.loop = static_cast<int32_t>(rng() % tableRows);
    for (int32_t r = 0; r < instrument.length; ++r)
    {
        InstrumentRow& row = instrument.rows[r];
        int32_t* fields = &row.t;
        for (int32_t f = 0; f < 16; ++f)
            fields[f] = randomInt(rng);
    }
    for (Arpeggio& arp : instrument.arpeggios)
    {
        arp.length = 1 + static_cast<int32_t>(rng() % static_cast<uint32_t>(maxRows));
        arp.loop = static_cast<int32_t>(rng() % tableRows);
        for (int32_t k = 0; k < arp.length; ++k)
            arp.rows[k] = {randomInt(rng), randomInt(rng)};
    }
}

// Every field of every row (all 4096) and of the header set to random values, so that a
// reader or copy that touches what it should not shows up.
inline void scribble(Instrument& instrument, std::mt19937& rng)
{
    auto* words = reinterpret_cast<uint32_t*>(&instrument);
    for (size_t i = 0; i < sizeof(Instrument) / 4; ++i)
        words[i] = static_cast<uint32_t>(rng());
}

inline bool sameBytes(const Instrument& a, const Instrument& b)
{
    return std::memcmp(&a, &b, sizeof(Instrument)) == 0;
}

inline std::string textOf(const std::vector<uint8_t>& bytes)
{
    return std::string(bytes.begin(), bytes.end());
}

inline std::vector<uint8_t> readFileBytes(const std::filesystem::path& path)
{
    std::ifstream in(path, std::ios::binary);
    return std::vector<uint8_t>(std::istreambuf_iterator<char>(in), {});
}

inline std::filesystem::path fixtureDir(const char* folder)
{
    return std::filesystem::path(ZORAL_REAL_FIXTURES) / folder;
}

// The files of a fixture folder with the given extension, sorted; empty when absent.
inline std::vector<std::filesystem::path> fixtureFiles(const char* folder, const char* extension)
{
    std::vector<std::filesystem::path> files;
    std::error_code ec;
    for (const auto& entry : std::filesystem::directory_iterator(fixtureDir(folder), ec))
        if (entry.path().extension() == extension)
            files.push_back(entry.path());
    std::sort(files.begin(), files.end());
    return files;
}

inline int32_t countLines(const std::string& text)
{
    return static_cast<int32_t>(std::count(text.begin(), text.end(), '\n'));
}

} // namespace zoral::test
