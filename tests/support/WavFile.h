// Reads a 32-bit float WAV file (the zoral tool's output) into samples, for the tests that do
// not link JUCE; the others read WAV files through JUCE's WavAudioFormat (JuceWav.h).
#pragma once

#include <cstdint>
#include <cstring>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

namespace zoral::test
{

struct WavData
{
    bool ok = false;
    std::string error;
    uint32_t sampleRate = 0;
    uint16_t channels = 0;
    std::vector<float> samples; // interleaved
};

inline WavData readFloatWav(const std::string& path)
{
    WavData w;
    std::ifstream f(path, std::ios::binary);
    const std::vector<unsigned char> b((std::istreambuf_iterator<char>(f)),
                                       std::istreambuf_iterator<char>());
    auto u16 = [&](size_t p) { return static_cast<uint16_t>(b[p] | (b[p + 1] << 8)); };
    auto u32 = [&](size_t p) { return static_cast<uint32_t>(u16(p) | (u16(p + 2) << 16)); };
    if (b.size() < 12 || std::memcmp(b.data(), "RIFF", 4) != 0 ||
        std::memcmp(b.data() + 8, "WAVE", 4) != 0)
    {
        w.error = path + ": not a WAV file";
        return w;
    }
    bool isFloat = false;
    uint16_t bits = 0;
    for (size_t p = 12; p + 8 <= b.size();)
    {
        const uint32_t size = u32(p + 4);
        const size_t body = p + 8;
        if (body + size > b.size())
            break;
        if (std::memcmp(b.data() + p, "fmt ", 4) == 0 && size >= 16)
        {
            const uint16_t tag = u16(body);
            w.channels = u16(body + 2);
            w.sampleRate = u32(body + 4);
            bits = u16(body + 14);
            // 3: IEEE float; 0xFFFE: extensible, whose sub-format starts with the same code.
            isFloat = tag == 3 || (tag == 0xFFFE && size >= 26 && u16(body + 24) == 3);
        }
        else if (std::memcmp(b.data() + p, "data", 4) == 0)
        {
            if (!isFloat || bits != 32)
            {
                w.error = path + ": not 32-bit float";
                return w;
            }
            w.samples.resize(size / 4);
            std::memcpy(w.samples.data(), b.data() + body, w.samples.size() * 4);
            w.ok = true;
            return w;
        }
        p = body + size + (size & 1);
    }
    w.error = path + ": no data chunk";
    return w;
}

} // namespace zoral::test
