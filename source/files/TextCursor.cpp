#include "files/TextCursor.h"

#include <charconv>
#include <cstring>
#include <limits>
#include <system_error>

namespace zoral
{

namespace
{

constexpr auto makeHexTable()
{
    struct Table
    {
        uint8_t value[256];
    } t{};
    for (int i = 0; i < 256; ++i)
        t.value[i] = 0xFF;
    for (int i = 0; i < 10; ++i)
        t.value['0' + i] = static_cast<uint8_t>(i);
    for (int i = 0; i < 6; ++i)
    {
        t.value['a' + i] = static_cast<uint8_t>(10 + i);
        t.value['A' + i] = static_cast<uint8_t>(10 + i);
    }
    return t;
}

constexpr auto hexTable = makeHexTable();

inline bool isDigit(uint8_t b)
{
    return static_cast<unsigned>(b - '0') < 10u;
}

// Larger than any int32 magnitude; accumulation stops growing there so that a run of any
// length of digits cannot overflow and still saturates.
constexpr uint64_t magnitudeCap = 0x100000000ull;

int32_t saturate(uint64_t magnitude, bool negative)
{
    if (negative)
        return magnitude >= 0x80000000ull ? std::numeric_limits<int32_t>::min()
                                          : -static_cast<int32_t>(magnitude);
    return magnitude >= 0x7FFFFFFFull ? std::numeric_limits<int32_t>::max()
                                      : static_cast<int32_t>(magnitude);
}

// Rough decimal exponent of a validated real whose double conversion fell outside the
// double range, to tell overflow (positive) from underflow (negative). The two cases lie
// hundreds of decades apart, so the leading digit's place plus the exponent is enough.
int64_t decimalMagnitude(const uint8_t* p, const uint8_t* end)
{
    int64_t place = 0;
    bool found = false;
    while (p < end && isDigit(*p))
    {
        if (!found && *p != '0')
        {
            found = true;
            place = 0;
        }
        if (found)
            ++place;
        ++p;
    }
    if (p < end && *p == '.')
    {
        ++p;
        int64_t zeros = 0;
        while (p < end && isDigit(*p))
        {
            if (!found)
            {
                if (*p != '0')
                {
                    found = true;
                    place = -zeros;
                }
                else
                    ++zeros;
            }
            ++p;
        }
    }
    int64_t exponent = 0;
    if (p < end && (*p == 'e' || *p == 'E'))
    {
        ++p;
        bool negative = false;
        if (p < end && (*p == '+' || *p == '-'))
            negative = *p++ == '-';
        while (p < end && isDigit(*p))
        {
            if (exponent < 1000000)
                exponent = exponent * 10 + (*p - '0');
            ++p;
        }
        if (negative)
            exponent = -exponent;
    }
    return place + exponent;
}

} // namespace

bool matchLiteral(TextCursor& cursor, const char* literal)
{
    const size_t n = std::strlen(literal);
    skipWhitespace(cursor);
    if (static_cast<size_t>(cursor.size - cursor.position) < n)
        return false;
    if (n != 0 && std::memcmp(cursor.data + cursor.position, literal, n) != 0)
        return false;
    cursor.position += static_cast<int32_t>(n);
    return true;
}

namespace detail
{

// strtol's rules for base 10 or 16, for every input; p is behind any whitespace.
IntScan scanIntGeneral(const uint8_t* p, const uint8_t* end, int32_t base)
{
    const uint8_t* const start = p;
    bool negative = false;
    if (p < end && (*p == '+' || *p == '-'))
        negative = *p++ == '-';

    uint64_t magnitude = 0;
    const uint8_t* digits = p;
    if (base == 16)
    {
        // strtol skips "0x" only when a hexadecimal digit follows it; otherwise the 0 alone
        // is the number and the x ends it.
        if (end - p >= 3 && p[0] == '0' && (p[1] == 'x' || p[1] == 'X') &&
            hexTable.value[p[2]] < 16)
            p += 2;
        digits = p;
        while (p < end)
        {
            const unsigned d = hexTable.value[*p];
            if (d >= 16)
                break;
            magnitude = magnitude * 16 + d;
            if (magnitude > magnitudeCap)
                magnitude = magnitudeCap;
            ++p;
        }
    }
    else
    {
        while (p < end && isDigit(*p))
        {
            magnitude = magnitude * 10 + static_cast<unsigned>(*p - '0');
            if (magnitude > magnitudeCap)
                magnitude = magnitudeCap;
            ++p;
        }
    }

    if (p == digits)
        return {start, 0, false};
    return {p, saturate(magnitude, negative), true};
}

} // namespace detail

bool readFloat(TextCursor& cursor, float& out)
{
    skipWhitespace(cursor);
    const uint8_t* const end = cursor.data + cursor.size;
    const uint8_t* p = cursor.data + cursor.position;

    bool negative = false;
    if (p < end && (*p == '+' || *p == '-'))
        negative = *p++ == '-';

    // Find the extent of the decimal form ourselves: from_chars would also take "inf",
    // "nan" and rejects a leading "+", and strtod's rule that a bare "e" is not part of
    // the number must hold at the end of the buffer too.
    const uint8_t* const mantissa = p;
    int32_t digitCount = 0;
    while (p < end && isDigit(*p))
    {
        ++p;
        ++digitCount;
    }
    if (p < end && *p == '.')
    {
        ++p;
        while (p < end && isDigit(*p))
        {
            ++p;
            ++digitCount;
        }
    }
    if (digitCount == 0)
    {
        out = 0.0f;
        return false;
    }
    if (p < end && (*p == 'e' || *p == 'E'))
    {
        const uint8_t* q = p + 1;
        if (q < end && (*q == '+' || *q == '-'))
            ++q;
        if (q < end && isDigit(*q))
        {
            while (q < end && isDigit(*q))
                ++q;
            p = q;
        }
    }

    double value = 0.0;
    const auto first = reinterpret_cast<const char*>(mantissa);
    const auto last = reinterpret_cast<const char*>(p);
    const auto result = std::from_chars(first, last, value, std::chars_format::general);
    if (result.ec == std::errc::result_out_of_range)
        value = decimalMagnitude(mantissa, p) > 0 ? std::numeric_limits<double>::infinity() : 0.0;
    if (negative)
        value = -value;

    out = static_cast<float>(value);
    cursor.position = static_cast<int32_t>(p - cursor.data);
    return true;
}

int32_t readLine(TextCursor& cursor, uint8_t (&dst)[lineCapacity], int32_t& length)
{
    const int32_t start = cursor.position;
    const int32_t remaining = cursor.size - start;
    const void* feed = remaining > 0
                           ? std::memchr(cursor.data + start, 0x0A, static_cast<size_t>(remaining))
                           : nullptr;
    cursor.position = feed != nullptr
                          ? static_cast<int32_t>(static_cast<const uint8_t*>(feed) - cursor.data)
                          : cursor.size;
    int32_t n = cursor.position - start;
    if (n > lineCapacity)
        n = lineCapacity;
    if (n > 0)
        std::memcpy(dst, cursor.data + start, static_cast<size_t>(n));
    length = n;
    return n;
}

} // namespace zoral
