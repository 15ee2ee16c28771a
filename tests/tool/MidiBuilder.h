// Standard MIDI Files made byte by byte for the tests.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace zoral::test
{

inline void putBigEndian(std::vector<uint8_t>& out, uint32_t v, int bytes)
{
    for (int i = bytes - 1; i >= 0; --i)
        out.push_back(static_cast<uint8_t>(v >> (8 * i)));
}

inline void putVariableLength(std::vector<uint8_t>& out, uint32_t v)
{
    uint8_t groups[5];
    int n = 0;
    do
    {
        groups[n++] = static_cast<uint8_t>(v & 0x7F);
        v >>= 7;
    } while (v != 0);
    while (n > 1)
        out.push_back(static_cast<uint8_t>(groups[--n] | 0x80));
    out.push_back(groups[0]);
}

// A track chunk around `body` (delta times and events as written), with an end-of-track
// meta event appended when `close` is set.
inline std::vector<uint8_t> trackChunk(std::vector<uint8_t> body, bool close = true)
{
    if (close)
        body.insert(body.end(), {0x00, 0xFF, 0x2F, 0x00});
    std::vector<uint8_t> t = {'M', 'T', 'r', 'k'};
    putBigEndian(t, static_cast<uint32_t>(body.size()), 4);
    t.insert(t.end(), body.begin(), body.end());
    return t;
}

inline std::vector<uint8_t> midiFile(uint16_t format, uint16_t division,
                                     const std::vector<std::vector<uint8_t>>& tracks)
{
    std::vector<uint8_t> f = {'M', 'T', 'h', 'd', 0, 0, 0, 6};
    putBigEndian(f, format, 2);
    putBigEndian(f, static_cast<uint32_t>(tracks.size()), 2);
    putBigEndian(f, division, 2);
    for (const auto& t : tracks)
    {
        const auto chunk = trackChunk(t);
        f.insert(f.end(), chunk.begin(), chunk.end());
    }
    return f;
}

inline std::string asText(const std::vector<uint8_t>& bytes)
{
    return std::string(bytes.begin(), bytes.end());
}

} // namespace zoral::test
