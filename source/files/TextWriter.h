// Number formatting for the text writers, byte-exact to the C library's "%d" and "%1.8e"
// in the C locale, except that the exponent always has three digits (1.00000000e+000), as
// the text formats require. Independent of the process locale, and without snprintf, which
// would dominate the time to write a full bank.
#pragma once

#include <array>
#include <bit>
#include <charconv>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>
#include <string>

namespace zoral
{

constexpr int32_t maxIntChars = 11;  // "-2147483648"
constexpr int32_t maxRealChars = 16; // "-3.40282347e+038"

// Bytes that putIntSpace may touch from its destination: a number, its space, and the rest of
// the eight-byte store that writes a short number at once.
constexpr size_t intFieldBytes = maxIntChars + 1;

namespace detail
{

// Every value -9999..9999 as its "%d" text followed by a space, in bytes 0..6 of a
// little-endian word, with the text's length in byte 7. Table values (switches, volumes,
// periods, intervals) are nearly all in this range, and one load and one store per number
// beat computing the digits by a factor of two to three.
constexpr int32_t smallIntLimit = 9999;

struct SmallIntTexts
{
    uint64_t text[2 * smallIntLimit + 1];
};

constexpr SmallIntTexts makeSmallIntTexts()
{
    SmallIntTexts t{};
    for (int32_t v = -smallIntLimit; v <= smallIntLimit; ++v)
    {
        uint8_t bytes[8] = {};
        int32_t n = 0;
        if (v < 0)
            bytes[n++] = '-';
        const int32_t magnitude = v < 0 ? -v : v;
        const int32_t digits = magnitude >= 1000  ? 4
                               : magnitude >= 100 ? 3
                               : magnitude >= 10  ? 2
                                                  : 1;
        for (int32_t d = digits - 1, rest = magnitude; d >= 0; --d, rest /= 10)
            bytes[n + d] = static_cast<uint8_t>('0' + rest % 10);
        n += digits;
        bytes[n++] = ' ';
        uint64_t word = static_cast<uint64_t>(n) << 56;
        for (int32_t i = 0; i < n; ++i)
            word |= static_cast<uint64_t>(bytes[i]) << (8 * i);
        t.text[v + smallIntLimit] = word;
    }
    return t;
}

inline constexpr SmallIntTexts smallIntTexts = makeSmallIntTexts();

// The eight decimal digits of u < 10^8 as byte values 0..9, the most significant in the lowest
// byte: each step splits every lane into a quotient and a remainder lane with a multiply and
// a shift (v / 100 = v * 10486 >> 20 for v < 10^4, v / 10 = v * 103 >> 10 for v < 100).
inline uint64_t eightDigits(uint32_t u)
{
    const uint64_t merged = (u / 10000) | (static_cast<uint64_t>(u % 10000) << 32);
    const uint64_t hundreds = ((merged * 10486) >> 20) & ((0x7Full << 32) | 0x7F);
    const uint64_t pairs = ((merged - 100 * hundreds) << 16) + hundreds;
    uint64_t tens = ((pairs * 103) >> 10) & 0x000F000F000F000Full;
    tens += (pairs - 10 * tens) << 8;
    return tens;
}

} // namespace detail

// "%d" of value followed by one space, at dst; returns the end. Bytes up to
// dst + intFieldBytes may be overwritten beyond the end it returns.
inline char* putIntSpace(char* dst, int32_t value)
{
    // Unsigned, so that the range check cannot overflow at the int32 extremes.
    if (static_cast<uint32_t>(value) + detail::smallIntLimit <= 2u * detail::smallIntLimit)
    {
        const uint64_t word = detail::smallIntTexts.text[value + detail::smallIntLimit];
        std::memcpy(dst, &word, 8);
        return dst + (word >> 56);
    }
    *dst = '-';
    dst += value < 0 ? 1 : 0;
    const uint32_t magnitude =
        value < 0 ? 0u - static_cast<uint32_t>(value) : static_cast<uint32_t>(value);
    if (magnitude >= 100000000u)
        dst = std::to_chars(dst, dst + 10, magnitude).ptr;
    else
    {
        // At least five digits here, so the leading zeros number at most three.
        const uint64_t digits = detail::eightDigits(magnitude);
        const int32_t zeros = std::countr_zero(digits) >> 3;
        const uint64_t text = (digits | 0x3030303030303030ull) >> (8 * zeros);
        std::memcpy(dst, &text, 8);
        dst += 8 - zeros;
    }
    *dst = ' ';
    return dst + 1;
}

// "%d" into dst (room for maxIntChars); returns the number of characters.
inline int32_t formatInt(char* dst, int32_t value)
{
    return static_cast<int32_t>(std::to_chars(dst, dst + maxIntChars, value).ptr - dst);
}

// "%1.8e" of the float widened to double, with a three-digit exponent, into dst (room for
// maxRealChars); returns the number of characters. Infinity and NaN print as "inf", "-inf",
// "nan" and "-nan", as glibc's printf does.
int32_t formatReal(char* dst, float value);

void appendInt(std::string& out, int32_t value);
void appendReal(std::string& out, float value);

// Where a TextWriter's text goes, one block at a time. `write` keeps its own record of a
// failure (a full disk, say); the writer never fails.
struct TextSink
{
    void* context;
    void (*write)(void* context, const char* data, size_t size);
};

// Collects formatted text in a local block and hands it to its destination in large pieces,
// so that each number costs no capacity check or reallocation of the destination. Everything
// is handed over by flush(), which the destructor also runs.
class TextWriter
{
  public:
    // The block on the writer itself, and the most that one room() call may ask for.
    static constexpr size_t blockBytes = 16384;

    // Appends to the string.
    explicit TextWriter(std::string& destination)
        : TextWriter(TextSink{&destination, &appendToString})
    {
    }
    explicit TextWriter(TextSink destination) : sink(destination) {}
    // Hands the sink pieces of up to `bufferBytes` (at least blockBytes), collected in a
    // buffer of that size on the heap: for a destination where each piece costs a system
    // call, such as a file.
    TextWriter(TextSink destination, size_t bufferBytes) : sink(destination)
    {
        if (bufferBytes > blockBytes)
        {
            heapBuffer = std::make_unique_for_overwrite<char[]>(bufferBytes);
            begin = heapBuffer.get();
            limit = begin + bufferBytes;
            at = begin;
        }
    }
    ~TextWriter() { flush(); }
    TextWriter(const TextWriter&) = delete;
    TextWriter& operator=(const TextWriter&) = delete;

    // Room for n bytes (at most blockBytes) at the pointer returned; write there, then hand
    // the end of what was written to commit(). Between the two, nothing else may be written.
    char* room(size_t n)
    {
        if (static_cast<size_t>(limit - at) < n)
            flush();
        return at;
    }
    void commit(char* end) { at = end; }

    void byte(char c)
    {
        char* const p = room(1);
        *p = c;
        at = p + 1;
    }

    void bytes(const void* data, size_t n)
    {
        if (n > blockBytes / 2)
        {
            flush();
            sink.write(sink.context, static_cast<const char*>(data), n);
            return;
        }
        char* p = room(n);
        std::memcpy(p, data, n);
        at = p + n;
    }

    void literal(const char* text) { bytes(text, std::strlen(text)); }

    // "%d" followed by one separator byte (a space or a line feed), the unit the table rows
    // are made of.
    void integer(int32_t value, char separator)
    {
        char* const end = putIntSpace(room(intFieldBytes), value);
        end[-1] = separator;
        at = end;
    }

    void integer(int32_t value)
    {
        char* const p = room(maxIntChars);
        at = p + formatInt(p, value);
    }

    void real(float value)
    {
        char* const p = room(maxRealChars);
        at = p + formatReal(p, value);
    }

    void flush()
    {
        if (at != begin)
            sink.write(sink.context, begin, static_cast<size_t>(at - begin));
        at = begin;
    }

  private:
    static void appendToString(void* context, const char* data, size_t size)
    {
        static_cast<std::string*>(context)->append(data, size);
    }

    TextSink sink;
    std::unique_ptr<char[]> heapBuffer;
    char block[blockBytes];
    char* begin = block;
    char* limit = block + blockBytes;
    char* at = block;
};

} // namespace zoral
