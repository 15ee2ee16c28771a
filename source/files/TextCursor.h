// A non-owning reader over a byte buffer. Every text format (instrument, state, VT2 samples
// and ornaments) is parsed through these few operations, so they decide what the formats
// accept: C-locale whitespace, literals, strtol/strtod-style numbers and raw lines.
//
// No operation ever looks at the byte at `size` or beyond: the host's state chunk arrives
// without a trailing zero byte, so the parsers must stop at `size` by themselves.
#pragma once

#include "files/ParseError.h"

#include <array>
#include <charconv>
#include <cstddef>
#include <cstdint>
#include <limits>
#include <system_error>

namespace zoral
{

struct TextCursor
{
    const uint8_t* data; // first byte of the input; the caller keeps it alive
    int32_t size;        // bytes that belong to the input
    int32_t position;    // next unread byte, 0..size, never decreases
};

constexpr int32_t lineCapacity = 128;

// The largest input any reader takes. No real instrument, state or imported file comes near
// it (a full state text is about 70 MB), and every position in it fits the cursor's int32.
constexpr size_t maxTextBytes = size_t{1} << 30;

// A cursor at the start of `size` bytes, for an input whose size is not yet known to fit:
// more than maxTextBytes fails with "the input is larger than 1 GiB" before anything is read,
// and the cursor is left empty. A null `data` is an empty input.
bool textCursorOver(const uint8_t* data, size_t size, TextCursor& cursor,
                    ParseError* error = nullptr);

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

// At the start of the input (position 0), steps over a UTF-8 byte-order mark (EF BB BF), which
// some editors put in front of a text file; anywhere else it changes nothing.
inline void skipByteOrderMark(TextCursor& cursor)
{
    if (cursor.position == 0 && cursor.size >= 3 && cursor.data[0] == 0xEF &&
        cursor.data[1] == 0xBB && cursor.data[2] == 0xBF)
        cursor.position = 3;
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

inline bool isHexDigit(uint8_t b)
{
    return static_cast<unsigned>(b - '0') < 10u || static_cast<unsigned>((b | 0x20) - 'a') < 6u;
}

} // namespace detail

// Skips whitespace from p, then parses an integer by strtol's rules for `base` (10 or 16; any
// other value is taken as 10), never reading at or past `end`: an optional sign, for base 16
// an optional 0x/0X (only when a hexadecimal digit follows it, else the 0 alone is the
// number), then the longest run of digits. Values outside int32 saturate.
//
// The digits go to std::from_chars, which measured faster than a hand-written scalar loop
// with a word-at-a-time fast path; the sign is taken here because from_chars accepts no "+".
inline IntScan scanInt(const uint8_t* p, const uint8_t* end, int32_t base)
{
    while (p < end && detail::spaceTable[*p])
        ++p;
    const uint8_t* digits = p;
    const bool negative = digits < end && *digits == '-';
    if (digits < end && (*digits == '+' || *digits == '-'))
        ++digits;
    const auto first = reinterpret_cast<const char*>(digits);
    const auto last = reinterpret_cast<const char*>(end);
    // Unsigned, so that a second sign ("+-1", "--1") is no number, as for strtol. Each base is
    // a constant of its own call, which lets the decimal one be specialised.
    uint32_t magnitude = 0;
    std::from_chars_result r;
    if (base == 16)
    {
        if (end - digits >= 3 && digits[0] == '0' && (digits[1] | 0x20) == 'x' &&
            detail::isHexDigit(digits[2]))
            r = std::from_chars(first + 2, last, magnitude, 16);
        else
            r = std::from_chars(first, last, magnitude, 16);
    }
    else
        r = std::from_chars(first, last, magnitude, 10);
    if (r.ec == std::errc::invalid_argument)
        return {p, 0, false};
    if (r.ec == std::errc::result_out_of_range)
        magnitude = 0xFFFFFFFFu;
    const auto next = reinterpret_cast<const uint8_t*>(r.ptr);
    if (negative)
        return {next,
                magnitude >= 0x80000000u ? std::numeric_limits<int32_t>::min()
                                         : -static_cast<int32_t>(magnitude),
                true};
    return {next,
            magnitude >= 0x7FFFFFFFu ? std::numeric_limits<int32_t>::max()
                                     : static_cast<int32_t>(magnitude),
            true};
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
