// A non-owning reader over a byte buffer. Every text format (instrument, state, VT2 samples
// and ornaments) is parsed through these few operations, so they decide what the formats
// accept: C-locale whitespace, literals, strtol/strtod-style numbers and raw lines.
//
// No operation ever looks at the byte at `size` or beyond: the host's state chunk arrives
// without a trailing zero byte, so the parsers must stop at `size` by themselves.
#pragma once

#include <array>
#include <bit>
#include <cstdint>
#include <cstring>

namespace zoral
{

struct TextCursor
{
    const uint8_t* data; // first byte of the input; the caller keeps it alive
    int32_t size;        // bytes that belong to the input
    int32_t position;    // next unread byte, 0..size, never decreases
};

constexpr int32_t lineCapacity = 128;

namespace detail
{

constexpr std::array<bool, 256> makeSpaceTable()
{
    std::array<bool, 256> t{};
    for (const uint8_t b : {0x20, 0x09, 0x0A, 0x0B, 0x0C, 0x0D})
        t[b] = true;
    return t;
}

inline constexpr std::array<bool, 256> spaceTable = makeSpaceTable();

} // namespace detail

// Space, tab, line feed, vertical tab, form feed, carriage return: the C locale's space class
// and nothing else (no byte from 0x80 up).
inline bool isTextSpace(uint8_t byte)
{
    return detail::spaceTable[byte];
}

// Moves past whitespace; returns the number of bytes passed.
inline int32_t skipWhitespace(TextCursor& cursor)
{
    const int32_t start = cursor.position;
    int32_t p = start;
    while (p < cursor.size && detail::spaceTable[cursor.data[p]])
        ++p;
    cursor.position = p;
    return p - start;
}

// Skips whitespace, then consumes `literal` (zero-terminated ASCII) if the next bytes are
// exactly it. On failure the cursor stays behind the skipped whitespace. Nothing needs to
// follow the literal ("L" matches in "L5"); the empty literal only skips whitespace.
bool matchLiteral(TextCursor& cursor, const char* literal);

// The integer parser over raw pointers, for loops that parse millions of numbers and keep
// their position in a register (a position held in memory would have to be reloaded after
// every store into the table being filled, which may alias it).
struct IntScan
{
    const uint8_t* next; // behind the number, or behind the skipped whitespace on failure
    int32_t value;       // 0 on failure
    bool ok;
};

namespace detail
{

IntScan scanIntGeneral(const uint8_t* p, const uint8_t* end, int32_t base);

} // namespace detail

// Skips whitespace from p, then parses an integer by strtol's rules for `base` (10 or 16; any
// other value is taken as 10), never reading at or past `end`.
//
// A decimal number of up to seven digits with at least eight bytes after its sign is
// converted without a branch on its digits: the eight candidate bytes are classified and
// converted at once in a 64-bit word. Every other case takes the general path.
inline IntScan scanInt(const uint8_t* p, const uint8_t* end, int32_t base)
{
    while (p < end && detail::spaceTable[*p])
        ++p;
    if constexpr (std::endian::native == std::endian::little)
    {
        if (base == 10 && end - p >= 9)
        {
            const uint32_t negative = *p == '-';
            const uint32_t signLength = negative | static_cast<uint32_t>(*p == '+');
            uint64_t x;
            std::memcpy(&x, p + signLength, 8);

            // High bit of each byte that is not '0'..'9'; no carries cross bytes because the
            // additions work on the low seven bits only.
            constexpr uint64_t highBits = 0x8080808080808080ull;
            const uint64_t low = x & ~highBits;
            const uint64_t atLeast0 = (low + 0x5050505050505050ull) & highBits;
            const uint64_t above9 = (low + 0x4646464646464646ull) & highBits;
            const uint64_t nonDigit = ~(atLeast0 & ~above9 & ~(x & highBits)) & highBits;
            const int32_t digits = std::countr_zero(nonDigit) >> 3; // 8 when all are digits
            if (digits > 0 && digits < 8)
            {
                // Move the digits to the top bytes (the zero bytes before them read as leading
                // zeros), then combine pairs, quads and the two halves.
                uint64_t v = x << (8 * (8 - digits));
                v = ((v & 0x0F0F0F0F0F0F0F0Full) * 2561) >> 8;
                v = ((v & 0x00FF00FF00FF00FFull) * 6553601) >> 16;
                const auto magnitude =
                    static_cast<int32_t>(((v & 0x0000FFFF0000FFFFull) * 42949672960001ull) >> 32);
                return {p + signLength + digits, negative != 0 ? -magnitude : magnitude, true};
            }
        }
    }
    return detail::scanIntGeneral(p, end, base);
}

// Skips whitespace, then parses an integer by strtol's rules for `base` (10 or 16; any other
// value is taken as 10): optional sign, for base 16 an optional 0x/0X, then the longest run
// of digits. Values outside int32 saturate. `out` is always written (0 when nothing parsed);
// on failure the cursor stays behind the skipped whitespace.
inline bool readInt(TextCursor& cursor, int32_t& out, int32_t base)
{
    const IntScan r = scanInt(cursor.data + cursor.position, cursor.data + cursor.size, base);
    out = r.value;
    cursor.position = static_cast<int32_t>(r.next - cursor.data);
    return r.ok;
}

// Skips whitespace, then parses a decimal real by strtod's rules: optional sign, digits with
// at most one ".", at least one digit, optional exponent (e/E, optional sign, at least one
// digit; an "e" without digits is not consumed). Infinity, NaN and hexadecimal reals are not
// accepted. The value is the correctly rounded double narrowed to float, as strtod followed
// by a cast gives: a magnitude beyond the float range gives infinity, a tiny one zero. `out`
// is always written (0 on failure).
bool readFloat(TextCursor& cursor, float& out);

// Copies the rest of the current line, at most 128 bytes, into dst and leaves the cursor on
// the line feed (not consumed) or at the end of the input. Skips no whitespace and writes no
// terminator; a longer line is cut while the cursor still moves to its end.
int32_t readLine(TextCursor& cursor, uint8_t (&dst)[lineCapacity], int32_t& length);

} // namespace zoral
