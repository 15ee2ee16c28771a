// Reads a run of whitespace-separated decimal integers, such as the instrument and arpeggio
// tables, exactly as repeated scanInt calls would (strtol's rules), but several times faster.
//
// Why: parsing number after number is a chain in which each number's end, found only after
// loading and classifying its bytes, gives the next number's start, so the processor waits on
// every step. Here a 64-byte window is classified at once (whitespace, digits, signs) and the
// start of every number in it is a bit in a mask: the next start comes from clearing the
// lowest bit, independent of converting the current number. A window whose numbers are all
// plain ([+-]digits, each ended by whitespace inside the window) is taken from the masks;
// anything else (other bytes, a sign inside a token, very long numbers, the last bytes of
// the input) goes through scanInt one number at a time, which decides every such case.
#pragma once

#include "TextCursor.h"

#include <bit>
#include <cstdint>
#include <cstring>

namespace zoral
{

class IntStream
{
public:
    IntStream(const uint8_t* begin, const uint8_t* endOfInput) : pos(begin), end(endOfInput) {}

    // The next integer, as scanInt(position(), end, 10) gives it; on failure the position is
    // behind the skipped whitespace.
    bool next(int32_t& out)
    {
        if (starts == 0 && !refill())
            return slowNext(out);
        const int32_t idx = std::countr_zero(starts);
        starts &= starts - 1;
        const uint8_t* const s = base + idx;
        const int32_t length = std::countr_zero(spaces >> idx); // ended by whitespace in the window
        const uint32_t sign = static_cast<uint32_t>(signs >> idx) & 1u;
        const int32_t digits = length - static_cast<int32_t>(sign);
        if (digits > 8)
        {
            // Beyond eight digits the value may saturate; let the general parser decide.
            pos = s;
            starts = 0;
            return slowNext(out);
        }
        uint64_t x;
        std::memcpy(&x, s + sign, 8);
        uint64_t v = x << (8 * (8 - digits));
        v = ((v & 0x0F0F0F0F0F0F0F0Full) * 2561) >> 8;
        v = ((v & 0x00FF00FF00FF00FFull) * 6553601) >> 16;
        const auto magnitude =
            static_cast<int32_t>(((v & 0x0000FFFF0000FFFFull) * 42949672960001ull) >> 32);
        const bool negative = ((minus >> idx) & 1u) != 0;
        out = negative ? -magnitude : magnitude;
        pos = s + length;
        return true;
    }

    // Skips `count` integers, checking that each parses, without converting them; `parsed`
    // tells how many did.
    bool skip(int64_t count, int64_t& parsed)
    {
        parsed = 0;
        while (parsed < count)
        {
            if (starts == 0 && !refill())
            {
                int32_t ignored;
                if (!slowNext(ignored))
                    return false;
                ++parsed;
                continue;
            }
            const int32_t available = std::popcount(starts);
            if (count - parsed >= available)
            {
                // Every number in the window at once; continue behind the last one.
                const int32_t last = 63 - std::countl_zero(starts);
                pos = base + last + std::countr_zero(spaces >> last);
                starts = 0;
                parsed += available;
                continue;
            }
            for (; count - parsed > 1; ++parsed)
                starts &= starts - 1;
            int32_t ignored;
            if (!next(ignored))
                return false;
            ++parsed;
        }
        return true;
    }

    const uint8_t* position() const { return pos; }

private:
    // Classifies the 64 bytes from `pos`. Succeeds when they hold at least one number and
    // every number up to the window's last whitespace is plain; otherwise the caller goes
    // one number at a time.
    bool refill();

    bool slowNext(int32_t& out)
    {
        const IntScan r = scanInt(pos, end, 10);
        out = r.value;
        pos = r.next;
        return r.ok;
    }

    const uint8_t* pos; // where a scalar parser would stand now
    const uint8_t* end;
    const uint8_t* base = nullptr; // window start
    uint64_t starts = 0;           // numbers in the window not yet taken
    uint64_t spaces = 0;           // whitespace bytes of the window
    uint64_t signs = 0;            // '+' or '-' bytes
    uint64_t minus = 0;            // '-' bytes
};

} // namespace zoral
