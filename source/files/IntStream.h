// Reads a run of whitespace-separated decimal integers, such as the instrument and arpeggio
// tables, exactly as repeated scanInt calls would (strtol's rules), only faster.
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

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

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
        int32_t magnitude;
        if (digits <= 4)
        {
            // Most table values (switches, volumes, intervals, periods up to 4095) fit in four
            // digits: two combining steps in 32 bits instead of three in 64.
            uint32_t x;
            std::memcpy(&x, s + sign, 4);
            uint32_t v = x << (8 * (4 - digits));
            v = ((v & 0x0F0F0F0Fu) * 2561) >> 8;
            magnitude = static_cast<int32_t>(((v & 0x00FF00FFu) * 6553601) >> 16);
        }
        else
        {
            uint64_t x;
            std::memcpy(&x, s + sign, 8);
            uint64_t v = x << (8 * (8 - digits));
            v = ((v & 0x0F0F0F0F0F0F0F0Full) * 2561) >> 8;
            v = ((v & 0x00FF00FF00FF00FFull) * 6553601) >> 16;
            magnitude =
                static_cast<int32_t>(((v & 0x0000FFFF0000FFFFull) * 42949672960001ull) >> 32);
        }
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

namespace intstream
{

struct WindowMasks
{
    uint64_t spaces;
    uint64_t digits;
    uint64_t signs;
    uint64_t minus;
};

#if defined(__SSE2__)

inline WindowMasks classify(const uint8_t* p)
{
    WindowMasks m{0, 0, 0, 0};
    const __m128i nine = _mm_set1_epi8(9);
    const __m128i four = _mm_set1_epi8(4);
    const __m128i zero = _mm_set1_epi8('0');
    const __m128i nineDigits = _mm_set1_epi8(9);
    const __m128i space = _mm_set1_epi8(' ');
    const __m128i minusSign = _mm_set1_epi8('-');
    const __m128i plusSign = _mm_set1_epi8('+');
    for (int32_t i = 0; i < 4; ++i)
    {
        const __m128i b = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + 16 * i));
        // Tab..carriage return is 9..13: b - 9 <= 4 as unsigned bytes.
        const __m128i control = _mm_sub_epi8(b, nine);
        const __m128i isControl = _mm_cmpeq_epi8(_mm_min_epu8(control, four), control);
        const __m128i isSpace = _mm_or_si128(isControl, _mm_cmpeq_epi8(b, space));
        const __m128i digit = _mm_sub_epi8(b, zero);
        const __m128i isDigit = _mm_cmpeq_epi8(_mm_min_epu8(digit, nineDigits), digit);
        const __m128i isMinus = _mm_cmpeq_epi8(b, minusSign);
        const __m128i isSign = _mm_or_si128(isMinus, _mm_cmpeq_epi8(b, plusSign));
        const int32_t shift = 16 * i;
        m.spaces |= static_cast<uint64_t>(static_cast<uint32_t>(_mm_movemask_epi8(isSpace)))
                    << shift;
        m.digits |= static_cast<uint64_t>(static_cast<uint32_t>(_mm_movemask_epi8(isDigit)))
                    << shift;
        m.signs |= static_cast<uint64_t>(static_cast<uint32_t>(_mm_movemask_epi8(isSign))) << shift;
        m.minus |= static_cast<uint64_t>(static_cast<uint32_t>(_mm_movemask_epi8(isMinus)))
                   << shift;
    }
    return m;
}

#else

inline WindowMasks classify(const uint8_t* p)
{
    WindowMasks m{0, 0, 0, 0};
    for (int32_t i = 0; i < 64; ++i)
    {
        const uint8_t b = p[i];
        const uint64_t bit = uint64_t{1} << i;
        if (isTextSpace(b))
            m.spaces |= bit;
        if (b >= '0' && b <= '9')
            m.digits |= bit;
        if (b == '-' || b == '+')
            m.signs |= bit;
        if (b == '-')
            m.minus |= bit;
    }
    return m;
}

#endif

// Room for the window and for an eight-byte load starting in it.
constexpr int64_t windowReach = 64 + 8;

} // namespace intstream

inline bool IntStream::refill()
{
    intstream::WindowMasks m;
    for (;;)
    {
        if (end - pos < intstream::windowReach)
            return false;
        m = intstream::classify(pos);
        if (m.spaces != ~uint64_t{0})
            break;
        pos += 64; // only whitespace: the next number starts further on
    }
    // Numbers start at a non-space byte after a space; the byte at pos counts as after a
    // space because a scalar parser would start a number there too.
    const uint64_t startBits = ~m.spaces & ((m.spaces << 1) | 1u);
    // Only numbers ended by whitespace inside the window are taken from the masks.
    if (m.spaces == 0)
        return false;
    const int32_t lastSpace = 63 - std::countl_zero(m.spaces);
    const uint64_t region = lastSpace == 63 ? ~uint64_t{0} : (uint64_t{2} << lastSpace) - 1;
    const uint64_t taken = startBits & region;
    if (taken == 0)
        return false;
    // Plain: only spaces, digits and signs; signs only at a number's start, each followed by
    // a digit.
    const bool plain = ((m.spaces | m.digits | m.signs) & region) == region &&
                       (m.signs & region & ~startBits) == 0 &&
                       ((m.signs & region) & ~(m.digits >> 1)) == 0;
    if (!plain)
        return false;
    base = pos;
    starts = taken;
    spaces = m.spaces;
    signs = m.signs;
    minus = m.minus;
    return true;
}

} // namespace zoral
