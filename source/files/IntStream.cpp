#include "IntStream.h"

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace zoral
{

namespace
{

struct WindowMasks
{
    uint64_t spaces;
    uint64_t digits;
    uint64_t signs;
    uint64_t minus;
};

#if defined(__SSE2__)

WindowMasks classify(const uint8_t* p)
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
        m.spaces |= static_cast<uint64_t>(static_cast<uint32_t>(_mm_movemask_epi8(isSpace))) << shift;
        m.digits |= static_cast<uint64_t>(static_cast<uint32_t>(_mm_movemask_epi8(isDigit))) << shift;
        m.signs |= static_cast<uint64_t>(static_cast<uint32_t>(_mm_movemask_epi8(isSign))) << shift;
        m.minus |= static_cast<uint64_t>(static_cast<uint32_t>(_mm_movemask_epi8(isMinus))) << shift;
    }
    return m;
}

#else

WindowMasks classify(const uint8_t* p)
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

} // namespace

bool IntStream::refill()
{
    WindowMasks m;
    for (;;)
    {
        if (end - pos < windowReach)
            return false;
        m = classify(pos);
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
