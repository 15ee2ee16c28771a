// A non-owning reader over a byte buffer. Every text format (instrument, state, VT2 samples
// and ornaments) is parsed through these few operations, so they decide what the formats
// accept: C-locale whitespace, literals, strtol/strtod-style numbers and raw lines.
//
// No operation ever looks at the byte at `size` or beyond: the host's state chunk arrives
// without a trailing zero byte, so the parsers must stop at `size` by themselves.
#pragma once

#include <cstdint>

namespace zoral
{

struct TextCursor
{
    const uint8_t* data; // first byte of the input; the caller keeps it alive
    int32_t size;        // bytes that belong to the input
    int32_t position;    // next unread byte, 0..size, never decreases
};

constexpr int32_t lineCapacity = 128;

// Space, tab, line feed, vertical tab, form feed, carriage return: the C locale's space class
// and nothing else (no byte from 0x80 up).
bool isTextSpace(uint8_t byte);

// Moves past whitespace; returns the number of bytes passed.
int32_t skipWhitespace(TextCursor& cursor);

// Skips whitespace, then consumes `literal` (zero-terminated ASCII) if the next bytes are
// exactly it. On failure the cursor stays behind the skipped whitespace. Nothing needs to
// follow the literal ("L" matches in "L5"); the empty literal only skips whitespace.
bool matchLiteral(TextCursor& cursor, const char* literal);

// Skips whitespace, then parses an integer by strtol's rules for `base` (10 or 16; any other
// value is taken as 10): optional sign, for base 16 an optional 0x/0X, then the longest run
// of digits. Values outside int32 saturate. `out` is always written (0 when nothing parsed);
// on failure the cursor stays behind the skipped whitespace.
bool readInt(TextCursor& cursor, int32_t& out, int32_t base);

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
