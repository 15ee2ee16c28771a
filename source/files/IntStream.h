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

namespace intstream
{

// Set bits of a 64-bit mask. Without a popcnt instruction in the baseline instruction set,
// std::popcount becomes a library call; this stays inline.
inline int32_t bitCount(uint64_t x)
{
    x = x - ((x >> 1) & 0x5555555555555555ull);
    x = (x & 0x3333333333333333ull) + ((x >> 2) & 0x3333333333333333ull);
    x = (x + (x >> 4)) & 0x0F0F0F0F0F0F0F0Full;
    return static_cast<int32_t>((x * 0x0101010101010101ull) >> 56);
}

} // namespace intstream

class IntStream
{
  public:
    IntStream(const uint8_t* begin, const uint8_t* endOfInput) : IntStream(begin, endOfInput, begin)
    {
    }

    // `readableFrom` (at or before begin) is where the caller's buffer starts: read() may load
    // the bytes between it and begin, never using them, which lets it convert numbers from
    // loads that end at each number's end.
    IntStream(const uint8_t* begin, const uint8_t* endOfInput, const uint8_t* readableFrom)
        : pos(begin), end(endOfInput), floor(readableFrom)
    {
    }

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
            const int32_t available = intstream::bitCount(starts);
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

    // Reads up to `count` numbers as `count` calls of next() would, handing each value in
    // order to sink(value); the number that fails, if any, is handed over as 0 (next() stores
    // 0 on failure) and ends the run. Returns how many numbers parsed.
    //
    // This is the storing counterpart of skip(): a window's numbers are converted in one loop
    // whose state lives in registers, instead of one call per number that keeps its state in
    // the object (the stores into the table being filled may alias the object, so the
    // compiler would otherwise reload and rewrite the masks around every store).
    template <typename Sink> int64_t read(int64_t count, Sink&& sink);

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
    const uint8_t* floor;          // first byte that may be loaded
    const uint8_t* base = nullptr; // window start
    uint64_t starts = 0;           // numbers in the window not yet taken
    uint64_t spaces = 0;           // whitespace bytes of the window
    uint64_t signs = 0;            // '+' or '-' bytes
    uint64_t minus = 0;            // '-' bytes
    uint64_t region = 0;           // bytes up to the window's last whitespace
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

#if defined(__SSE2__)

// The conversions below take numbers from loads that end at each number's end, so the digits
// are already right-aligned: the bytes in front of the number (up to and including the
// whitespace before it, which a caller guarantees inside the load or in front of it) are
// masked off. Every number must be plain ([+-]digits) and fit in the lane.

// Marks, in each lane, the last byte that is not part of a number and every byte below it:
// what is left is the number that ends the lane. Number bytes ('+', '-', '0'..'9') are the
// only ones above the space among those that matter.
inline __m128i numberBytes32(__m128i x)
{
    __m128i other = _mm_xor_si128(_mm_cmpgt_epi8(x, _mm_set1_epi8(' ')), _mm_set1_epi8(-1));
    other = _mm_or_si128(other, _mm_srli_epi32(other, 8));
    other = _mm_or_si128(other, _mm_srli_epi32(other, 16));
    return other;
}

inline __m128i numberBytes64(__m128i x)
{
    __m128i other = _mm_xor_si128(_mm_cmpgt_epi8(x, _mm_set1_epi8(' ')), _mm_set1_epi8(-1));
    other = _mm_or_si128(other, _mm_srli_epi64(other, 8));
    other = _mm_or_si128(other, _mm_srli_epi64(other, 16));
    other = _mm_or_si128(other, _mm_srli_epi64(other, 32));
    return other;
}

// Digit pairs, then quads: each 32-bit lane of the result holds the value of its four bytes
// read as decimal digits, the lowest-addressed byte the most significant.
inline __m128i digitQuads(__m128i digits)
{
    const __m128i pairs = _mm_srli_epi16(_mm_mullo_epi16(digits, _mm_set1_epi16(0x0A01)), 8);
    return _mm_madd_epi16(pairs, _mm_set1_epi32(0x00010064));
}

// Four numbers of at most four bytes, each ending at ends[k] (an offset from b).
inline __m128i convert4(const uint8_t* b, const int32_t* ends)
{
    int32_t w[4];
    for (int32_t k = 0; k < 4; ++k)
        std::memcpy(&w[k], b + ends[k] - 4, 4);
    const __m128i x = _mm_set_epi32(w[3], w[2], w[1], w[0]);
    const __m128i other = numberBytes32(x);
    const __m128i digits = _mm_andnot_si128(other, _mm_subs_epu8(x, _mm_set1_epi8('0')));
    const __m128i value = digitQuads(digits);
    const __m128i minus = _mm_andnot_si128(other, _mm_cmpeq_epi8(x, _mm_set1_epi8('-')));
    const __m128i negative =
        _mm_xor_si128(_mm_cmpeq_epi32(minus, _mm_setzero_si128()), _mm_set1_epi32(-1));
    return _mm_sub_epi32(_mm_xor_si128(value, negative), negative);
}

// Two numbers of at most eight bytes; the values are in the low 32 bits of the two 64-bit
// lanes.
inline __m128i convert2(const uint8_t* b, const int32_t* ends)
{
    const __m128i x = _mm_castpd_si128(_mm_loadh_pd(
        _mm_castsi128_pd(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(b + ends[0] - 8))),
        reinterpret_cast<const double*>(b + ends[1] - 8)));
    const __m128i other = numberBytes64(x);
    const __m128i digits = _mm_andnot_si128(other, _mm_subs_epu8(x, _mm_set1_epi8('0')));
    const __m128i quads = digitQuads(digits);
    const __m128i value =
        _mm_add_epi64(_mm_mul_epu32(quads, _mm_set1_epi32(10000)), _mm_srli_epi64(quads, 32));
    const __m128i minus = _mm_andnot_si128(other, _mm_cmpeq_epi8(x, _mm_set1_epi8('-')));
    const __m128i anyMinus = _mm_sad_epu8(minus, _mm_setzero_si128()); // 0 or 255 per lane
    const __m128i negative = _mm_sub_epi64(_mm_setzero_si128(), _mm_srli_epi64(anyMinus, 7));
    return _mm_sub_epi64(_mm_xor_si128(value, negative), negative);
}

#endif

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
    const uint64_t rg = lastSpace == 63 ? ~uint64_t{0} : (uint64_t{2} << lastSpace) - 1;
    const uint64_t taken = startBits & rg;
    if (taken == 0)
        return false;
    // Plain: only spaces, digits and signs; signs only at a number's start, each followed by
    // a digit.
    const bool plain = ((m.spaces | m.digits | m.signs) & rg) == rg &&
                       (m.signs & rg & ~startBits) == 0 && ((m.signs & rg) & ~(m.digits >> 1)) == 0;
    if (!plain)
        return false;
    base = pos;
    starts = taken;
    spaces = m.spaces;
    signs = m.signs;
    minus = m.minus;
    region = rg;
    return true;
}

template <typename Sink> int64_t IntStream::read(int64_t count, Sink&& sink)
{
    int64_t parsed = 0;
    while (parsed < count)
    {
        if (starts == 0 && !refill())
        {
            int32_t value;
            const bool ok = slowNext(value);
            sink(value);
            if (!ok)
                return parsed;
            ++parsed;
            continue;
        }
        // Copies in locals: the sink's stores cannot alias them.
        const uint8_t* const b = base;
        const uint64_t sp = spaces;
        const uint64_t sg = signs;
        const uint64_t mi = minus;
        uint64_t st = starts;
        const int64_t available = intstream::bitCount(st);
        const int64_t take = count - parsed < available ? count - parsed : available;
#if defined(__SSE2__)
        // Whole-window conversion when every number in it fits a lane and is preceded by
        // whitespace inside the window (so a load ending at a number's end can be masked at
        // that whitespace), and the loads reaching up to seven bytes before the window stay
        // in the caller's buffer.
        if ((st & 1u) == 0 && b - floor >= 8)
        {
            const uint64_t body = ~sp & region;
            const uint64_t run2 = body & (body >> 1);
            const uint64_t run4 = run2 & (run2 >> 2);
            const uint64_t run5 = run4 & (body >> 4); // a number of five bytes or more
            const uint64_t run9 = run4 & (run4 >> 4) & (body >> 8);
            if (run9 == 0)
            {
                alignas(16) int32_t endAt[64 + 4];
                alignas(16) int32_t values[64 + 4];
                // Ends (the whitespace byte behind a number) of the numbers not yet taken.
                uint64_t ends = sp & (~sp << 1) & ~((st & (0 - st)) - 1);
                for (int64_t i = 0; i < take; ++i)
                {
                    endAt[i] = std::countr_zero(ends);
                    ends &= ends - 1;
                }
                for (int64_t k = 0; k < 4; ++k)
                    endAt[take + k] = endAt[take - 1];
                if (run5 == 0)
                {
                    for (int64_t i = 0; i < take; i += 4)
                        _mm_store_si128(reinterpret_cast<__m128i*>(values + i),
                                        intstream::convert4(b, endAt + i));
                }
                else
                {
                    for (int64_t i = 0; i < take; i += 2)
                        _mm_storel_epi64(
                            reinterpret_cast<__m128i*>(values + i),
                            _mm_shuffle_epi32(intstream::convert2(b, endAt + i), 0x08));
                }
                for (int64_t i = 0; i < take; ++i)
                    sink(values[i]);
                pos = b + endAt[take - 1];
                if (take == available)
                    st = 0;
                else
                    for (int64_t i = 0; i < take; ++i)
                        st &= st - 1;
                starts = st;
                parsed += take;
                continue;
            }
        }
#endif
        const uint8_t* last = pos;
        int64_t i = 0;
        for (; i < take; ++i)
        {
            const int32_t idx = std::countr_zero(st);
            const int32_t length = std::countr_zero(sp >> idx);
            const uint32_t sign = static_cast<uint32_t>(sg >> idx) & 1u;
            const int32_t digits = length - static_cast<int32_t>(sign);
            if (digits > 8) [[unlikely]]
                break; // possibly saturating: the general parser decides below
            st &= st - 1;
            uint64_t x;
            std::memcpy(&x, b + idx + sign, 8);
            uint64_t v = x << (8 * (8 - digits));
            v = ((v & 0x0F0F0F0F0F0F0F0Full) * 2561) >> 8;
            v = ((v & 0x00FF00FF00FF00FFull) * 6553601) >> 16;
            const auto magnitude =
                static_cast<int32_t>(((v & 0x0000FFFF0000FFFFull) * 42949672960001ull) >> 32);
            const bool negative = ((mi >> idx) & 1u) != 0;
            sink(negative ? -magnitude : magnitude);
            last = b + idx + length;
        }
        parsed += i;
        pos = last;
        starts = st;
        if (i < take)
        {
            pos = b + std::countr_zero(st);
            starts = 0;
            int32_t value;
            const bool ok = slowNext(value);
            sink(value);
            if (!ok)
                return parsed;
            ++parsed;
        }
    }
    return parsed;
}

} // namespace zoral
