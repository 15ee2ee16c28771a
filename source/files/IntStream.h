// Reads runs of whitespace-separated decimal integers, such as the instrument and arpeggio
// tables, exactly as repeated scanInt calls would (strtol's rules), only faster.
//
// Why: parsing number after number is a chain in which each number's end, found only after
// loading and classifying its bytes, gives the next number's start, so the processor waits on
// every step. Here the input is walked in consecutive 64-byte blocks, each classified at once
// (whitespace, signs, other bytes), and the ends of all numbers in a block are bits in a mask;
// the numbers are then converted four at a time from loads that end at each number's end.
// Anything that is not a plain table (other bytes, a sign inside a token, very long numbers,
// the last bytes of the input) goes through scanInt one number at a time, which decides every
// such case.
//
// Measured on one full instrument's tables against std::from_chars with the same whitespace,
// sign and saturation rules (bench/files, BM_Ints_*): converting about 3 times as fast,
// validating without converting about 13 times. Single numbers (the table headers) are read
// with scanInt.
#pragma once

#include "files/TextCursor.h"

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
        const IntScan r = scanInt(pos, end, 10);
        out = r.value;
        pos = r.next;
        return r.ok;
    }

    // Skips `count` integers, checking that each parses, without converting them; `parsed`
    // tells how many did. On success the position is behind the last one.
    bool skip(int64_t count, int64_t& parsed);

    // Reads up to `count` numbers as `count` calls of next() would and hands them over in
    // order, in batches: store(values, n) with 1 <= n <= 64. The number that fails, if any, is
    // handed over as 0 (next() stores 0 on failure) as the last value and ends the run.
    // Returns how many numbers parsed.
    //
    // Batches let the caller store a table with a few block copies instead of one call per
    // value, and keep the conversion loops running a fixed number of times.
    template <typename Store> int64_t readBatches(int64_t count, Store&& store);

    // The same, one value at a time: sink(value).
    template <typename Sink> int64_t read(int64_t count, Sink&& sink)
    {
        return readBatches(count,
                           [&](const int32_t* values, int64_t n)
                           {
                               for (int64_t i = 0; i < n; ++i)
                                   sink(values[i]);
                           });
    }

    const uint8_t* position() const { return pos; }

  private:
    // Block mode, shared by skip() and readBatches(): takes up to `want` numbers from
    // consecutive 64-byte blocks from pos and leaves pos behind the last one taken. Stops
    // early, at blockStop, on a block that is not plain or (when converting) holds a number
    // longer than eight bytes, and where fewer than 64 bytes are left.
    template <bool Convert, typename Store> int64_t blocks(int64_t want, Store& store);

    // Conversion loads up to eight bytes in front of each number's end and masks them at the
    // whitespace in front of the number; that whitespace must be in the buffer, so a number
    // glued to the byte before pos ("5-3" read from the "-") is left to scanInt.
    bool convertibleAt() const
    {
        return pos - floor >= 8 && (isTextSpace(pos[-1]) || (pos < end && isTextSpace(*pos)));
    }

    const uint8_t* pos; // where a scalar parser would stand now
    const uint8_t* end;
    const uint8_t* floor;               // first byte that may be loaded
    const uint8_t* blockStop = nullptr; // where block mode last stopped
};

namespace intstream
{

// Block mode.
//
// Why: windows that start where the last number ended would make each window's address wait
// on the previous window's masks, a chain of dependent steps per 64 bytes. Block mode walks
// the input in consecutive 64-byte blocks whatever the numbers do, carrying across a
// block border only three bits of state (whether the last byte was whitespace, whether it
// was a sign, how long the run of non-whitespace at the end was), so the processor can
// classify the next blocks while it still converts this one. A number is any run of
// non-whitespace; a block is plain when every such run that touches it is [+-]digits: then
// one scanInt per run gives exactly that run, ended by the whitespace behind it. The number
// count is the count of ends (whitespace right behind non-whitespace), so a number that
// straddles two blocks belongs to the block in which it ends.

struct BlockClass
{
    uint64_t spaces; // C-locale whitespace
    uint64_t signs;  // '+' or '-'
    uint64_t other;  // neither whitespace nor a digit nor a sign
};

#if defined(__SSE2__)

inline BlockClass classifyBlock(const uint8_t* p)
{
    BlockClass c{0, 0, 0};
    for (int32_t i = 0; i < 4; ++i)
    {
        const __m128i b = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + 16 * i));
        // Tab..carriage return is 9..13: b - 9 <= 4 as unsigned bytes; digits likewise.
        const __m128i control = _mm_sub_epi8(b, _mm_set1_epi8(9));
        const __m128i isControl = _mm_cmpeq_epi8(_mm_min_epu8(control, _mm_set1_epi8(4)), control);
        const __m128i isSpace = _mm_or_si128(isControl, _mm_cmpeq_epi8(b, _mm_set1_epi8(' ')));
        const __m128i digit = _mm_sub_epi8(b, _mm_set1_epi8('0'));
        const __m128i isDigit = _mm_cmpeq_epi8(_mm_min_epu8(digit, _mm_set1_epi8(9)), digit);
        const __m128i isSign = _mm_or_si128(_mm_cmpeq_epi8(b, _mm_set1_epi8('-')),
                                            _mm_cmpeq_epi8(b, _mm_set1_epi8('+')));
        const __m128i known = _mm_or_si128(_mm_or_si128(isSpace, isDigit), isSign);
        const int32_t shift = 16 * i;
        c.spaces |= uint64_t{static_cast<uint32_t>(_mm_movemask_epi8(isSpace))} << shift;
        c.signs |= uint64_t{static_cast<uint32_t>(_mm_movemask_epi8(isSign))} << shift;
        c.other |= uint64_t{static_cast<uint32_t>(_mm_movemask_epi8(known)) ^ 0xFFFFu} << shift;
    }
    return c;
}

#else

inline BlockClass classifyBlock(const uint8_t* p)
{
    BlockClass c{0, 0, 0};
    for (int32_t i = 0; i < 64; ++i)
    {
        const uint8_t b = p[i];
        const uint64_t bit = uint64_t{1} << i;
        if (isTextSpace(b))
            c.spaces |= bit;
        else if (b == '-' || b == '+')
            c.signs |= bit;
        else if (b < '0' || b > '9')
            c.other |= bit;
    }
    return c;
}

#endif

// Numbers are converted from loads that end at each number's end, so the digits are already
// right-aligned: the bytes in front of the number (up to and including the whitespace before
// it, which block mode guarantees inside the load unless the number fills it) are masked
// off. Every number must be plain ([+-]digits) and fit in its lane.
#if defined(__SSE2__)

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
// read as decimal digits, the lowest-addressed byte the most significant. A sign byte reads
// as a zero digit ('+' and '-' lie below '0').
inline __m128i digitQuads(__m128i digits)
{
    const __m128i pairs = _mm_srli_epi16(_mm_mullo_epi16(digits, _mm_set1_epi16(0x0A01)), 8);
    return _mm_madd_epi16(pairs, _mm_set1_epi32(0x00010064));
}

// Four numbers of at most four bytes.
inline __m128i convertShort4(const uint8_t* origin, const int32_t* ends)
{
    int32_t w[4];
    for (int32_t k = 0; k < 4; ++k)
        std::memcpy(&w[k], origin + ends[k] - 4, 4);
    const __m128i x = _mm_set_epi32(w[3], w[2], w[1], w[0]);
    const __m128i other = numberBytes32(x);
    const __m128i value = digitQuads(_mm_andnot_si128(other, _mm_subs_epu8(x, _mm_set1_epi8('0'))));
    const __m128i minus = _mm_andnot_si128(other, _mm_cmpeq_epi8(x, _mm_set1_epi8('-')));
    const __m128i negative =
        _mm_xor_si128(_mm_cmpeq_epi32(minus, _mm_setzero_si128()), _mm_set1_epi32(-1));
    return _mm_sub_epi32(_mm_xor_si128(value, negative), negative);
}

inline __m128i loadPair(const uint8_t* endA, const uint8_t* endB)
{
    return _mm_castpd_si128(
        _mm_loadh_pd(_mm_castsi128_pd(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(endA - 8))),
                     reinterpret_cast<const double*>(endB - 8)));
}

// Four numbers of at most eight bytes, two per register. Each number's two quads (below
// 10000 each) are packed into one 32-bit lane as 16-bit halves, so that one multiply-add
// gives high * 10000 + low for all four.
inline __m128i convertWide4(const uint8_t* origin, const int32_t* ends)
{
    const __m128i a = loadPair(origin + ends[0], origin + ends[1]);
    const __m128i b = loadPair(origin + ends[2], origin + ends[3]);
    const __m128i otherA = numberBytes64(a);
    const __m128i otherB = numberBytes64(b);
    const __m128i zero = _mm_set1_epi8('0');
    const __m128i quadsA = digitQuads(_mm_andnot_si128(otherA, _mm_subs_epu8(a, zero)));
    const __m128i quadsB = digitQuads(_mm_andnot_si128(otherB, _mm_subs_epu8(b, zero)));
    const __m128i value =
        _mm_madd_epi16(_mm_packs_epi32(quadsA, quadsB), _mm_set1_epi32(0x00012710));
    // A '-' among a number's bytes sums to 255 in its 64-bit lane, nothing to 0.
    const __m128i minusA = _mm_andnot_si128(otherA, _mm_cmpeq_epi8(a, _mm_set1_epi8('-')));
    const __m128i minusB = _mm_andnot_si128(otherB, _mm_cmpeq_epi8(b, _mm_set1_epi8('-')));
    const __m128i sums = _mm_packs_epi32(_mm_sad_epu8(minusA, _mm_setzero_si128()),
                                         _mm_sad_epu8(minusB, _mm_setzero_si128()));
    const __m128i negative = _mm_cmpgt_epi32(sums, _mm_setzero_si128());
    return _mm_sub_epi32(_mm_xor_si128(value, negative), negative);
}

#endif

// Converts `count` (a multiple of 4) numbers ending at origin + ends[0..count-1]; `wide`
// when any of them may be longer than four bytes.
inline void convertBatch(const uint8_t* origin, const int32_t* ends, int32_t count, bool wide,
                         int32_t* values)
{
#if defined(__SSE2__)
    if (wide)
        for (int32_t i = 0; i < count; i += 4)
            _mm_storeu_si128(reinterpret_cast<__m128i*>(values + i),
                             convertWide4(origin, ends + i));
    else
        for (int32_t i = 0; i < count; i += 4)
            _mm_storeu_si128(reinterpret_cast<__m128i*>(values + i),
                             convertShort4(origin, ends + i));
#else
    (void)wide;
    for (int32_t i = 0; i < count; ++i)
    {
        const uint8_t* const e = origin + ends[i];
        const uint8_t* s = e;
        while (!isTextSpace(s[-1]))
            --s;
        values[i] = scanInt(s, e, 10).value;
    }
#endif
}

// For each byte value, the places of its set bits (the rest padded with 0) and their count.
struct BitPlaces
{
    uint8_t places[256][8];
    uint8_t count[256];
};

constexpr BitPlaces makeBitPlaces()
{
    BitPlaces t{};
    for (int32_t b = 0; b < 256; ++b)
    {
        int32_t n = 0;
        for (int32_t i = 0; i < 8; ++i)
            if ((b >> i) & 1)
                t.places[b][n++] = static_cast<uint8_t>(i);
        t.count[b] = static_cast<uint8_t>(n);
    }
    return t;
}

inline constexpr BitPlaces bitPlaces = makeBitPlaces();

// Appends offset + i for every set bit i of mask, in order; writes up to 8 entries past the
// last one.
inline void appendEnds(uint64_t mask, int32_t offset, int32_t* out)
{
#if defined(__SSE2__)
    const __m128i zero = _mm_setzero_si128();
    for (int32_t j = 0; j < 8; ++j)
    {
        const auto byte = static_cast<uint32_t>(mask >> (8 * j)) & 0xFFu;
        const __m128i places = _mm_unpacklo_epi8(
            _mm_loadl_epi64(reinterpret_cast<const __m128i*>(bitPlaces.places[byte])), zero);
        const __m128i at = _mm_set1_epi32(offset + 8 * j);
        _mm_storeu_si128(reinterpret_cast<__m128i*>(out),
                         _mm_add_epi32(_mm_unpacklo_epi16(places, zero), at));
        _mm_storeu_si128(reinterpret_cast<__m128i*>(out + 4),
                         _mm_add_epi32(_mm_unpackhi_epi16(places, zero), at));
        out += bitPlaces.count[byte];
    }
#else
    for (int32_t j = 0; j < 8; ++j)
    {
        const auto byte = static_cast<uint32_t>(mask >> (8 * j)) & 0xFFu;
        for (int32_t i = 0; i < 8; ++i)
            out[i] = offset + 8 * j + bitPlaces.places[byte][i];
        out += bitPlaces.count[byte];
    }
#endif
}

struct NoStore
{
    void operator()(const int32_t*, int64_t) const {}
};

} // namespace intstream

template <bool Convert, typename Store> int64_t IntStream::blocks(int64_t want, Store& store)
{
    constexpr int32_t batch = 64;
    // A batch, plus the up to 32 ends one block adds, plus the 8 entries its last mask byte
    // may write beyond them.
    int32_t endsAt[batch + 32 + 8] = {};
    const uint8_t* const origin = pos;
    alignas(16) int32_t values[batch];
    int32_t pending = 0;
    bool wide = false; // some pending number may be longer than four bytes

    const uint8_t* p = pos;
    const uint8_t* last = pos;
    int64_t taken = 0;
    // The byte before pos counts as whitespace, because scanInt starts a number at pos.
    uint64_t prevSpace = 1;
    uint64_t prevSign = 0;
    int32_t prevRun = 0; // non-whitespace bytes at the end of the previous block
    blockStop = p;
    while (taken < want && end - p >= 64)
    {
        const intstream::BlockClass c = intstream::classifyBlock(p);
        const uint64_t sp = c.spaces;
        const uint64_t afterSpace = (sp << 1) | prevSpace; // byte before is whitespace
        uint64_t ends = sp & ~afterSpace;
        // Not plain: another byte, a sign inside a run, a sign not followed by a digit (in
        // this block, or the previous block's last byte).
        const uint64_t bad = c.other | (c.signs & ~afterSpace) | (c.signs & ((sp | c.signs) >> 1)) |
                             (prevSign & (sp | c.signs));
        if (bad != 0)
            break;
        const int32_t lead = std::countr_zero(sp); // the run that continues from the last block
        bool blockWide = false;
        if constexpr (Convert)
        {
            // Runs of five and of nine non-whitespace bytes, in the block or across its start.
            const uint64_t body = ~sp;
            const uint64_t run2 = body & (body << 1);
            const uint64_t run4 = run2 & (run2 << 2);
            const uint64_t run5 = run4 & (body << 4);
            const uint64_t run9 = run4 & (run4 << 4) & (body << 8);
            if (run9 != 0 || prevRun + lead >= 9)
                break; // may saturate, and does not fit a lane: scanInt decides
            blockWide = run5 != 0 || prevRun + lead >= 5;
        }

        int64_t n = intstream::bitCount(ends);
        const bool finished = taken + n >= want;
        if (finished)
        {
            // Only the first want - taken numbers of this block are wanted.
            const int64_t k = want - taken;
            uint64_t m = ends;
            for (int64_t i = 1; i < k; ++i)
                m &= m - 1;
            const uint64_t kth = m & (0 - m);
            ends &= kth | (kth - 1);
            n = k;
        }
        if (n > 0)
        {
            last = p + (63 - std::countl_zero(ends));
            taken += n;
            if constexpr (Convert)
            {
                // The ends as offsets from `origin`, one mask byte at a time through a table
                // of the set bits' places: no chain of bit clearing per number and no branch
                // on the count. Each byte writes eight entries and advances by its count;
                // entries past the last end are overwritten or never converted.
                intstream::appendEnds(ends, static_cast<int32_t>(p - origin), endsAt + pending);
                pending += static_cast<int32_t>(n);
                wide = wide || blockWide;
                if (pending >= batch)
                {
                    intstream::convertBatch(origin, endsAt, batch, wide, values);
                    store(static_cast<const int32_t*>(values), int64_t{batch});
                    pending -= batch;
                    // At most 31 are left (fewer than 64 before, at most 32 added): a fixed
                    // copy of 32, no library call.
                    for (int32_t i = 0; i < 32; ++i)
                        endsAt[i] = endsAt[batch + i];
                    wide = pending > 0 && blockWide;
                }
            }
        }
        if (finished)
            break;
        prevSpace = sp >> 63;
        prevSign = c.signs >> 63;
        prevRun = std::countl_zero(sp); // a block without whitespace has stopped a conversion
        p += 64;
    }
    blockStop = p;
    if constexpr (Convert)
    {
        if (pending > 0)
        {
            const int32_t rounded = (pending + 3) & ~3;
            for (int32_t i = pending; i < rounded; ++i)
                endsAt[i] = endsAt[pending - 1];
            intstream::convertBatch(origin, endsAt, rounded, wide, values);
            store(static_cast<const int32_t*>(values), int64_t{pending});
        }
    }
    pos = last;
    return taken;
}

inline bool IntStream::skip(int64_t count, int64_t& parsed)
{
    parsed = 0;
    const uint8_t* blocksFrom = pos;
    intstream::NoStore none;
    while (parsed < count)
    {
        if (pos >= blocksFrom)
        {
            parsed += blocks<false>(count - parsed, none);
            if (parsed == count)
                break;
            // A block that is not plain, or the end of the input: one number at a time past
            // that block, then blocks again.
            blocksFrom = blockStop + 64;
        }
        int32_t ignored;
        if (!next(ignored))
            return false;
        ++parsed;
    }
    return true;
}

template <typename Store> int64_t IntStream::readBatches(int64_t count, Store&& store)
{
    int64_t parsed = 0;
    const uint8_t* blocksFrom = pos;
    while (parsed < count)
    {
        if (pos >= blocksFrom && convertibleAt())
        {
            parsed += blocks<true>(count - parsed, store);
            if (parsed == count)
                break;
            blocksFrom = blockStop + 64;
        }
        int32_t value;
        const bool ok = next(value);
        store(static_cast<const int32_t*>(&value), int64_t{1});
        if (!ok)
            return parsed;
        ++parsed;
    }
    return parsed;
}

} // namespace zoral
