/*
 * Sets up a cursor over a byte buffer and reads literals, reals and raw lines from it, moving the
 * position forward. Reals take the longest path: readFloat measures the number's extent by hand,
 * lets from_chars convert just that range, and asks decimalMagnitude which way the value went when
 * it leaves the double range. Bounds are tested against the cursor's size before a byte is read,
 * so an empty input with a null pointer needs no special handling by callers.
 */
#include "files/TextCursor.h"

#include <charconv>
#include <cstring>
#include <limits>
#include <system_error>

namespace zoral
{

namespace
{

// A byte below '0' gives a negative difference that wraps to a huge unsigned value, so one
// comparison checks both ends.
inline bool isDigit(uint8_t b)
{
    return static_cast<unsigned>(b - '0') < 10u;
}

// Rough decimal exponent of a validated real whose double conversion fell outside the
// double range, to tell overflow (positive) from underflow (negative). The two cases lie
// hundreds of decades apart, so the leading digit's place plus the exponent is enough.
int64_t decimalMagnitude(const uint8_t* p, const uint8_t* end)
{
    // Ends up as the power of ten just above the digits' value: 123 gives 3, 0.001 gives -2.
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
            // Further digits are still passed over but no longer counted, which keeps the exponent
            // below 10,000,000 however long its text is.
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

bool textCursorOver(const uint8_t* data, size_t size, TextCursor& cursor, ParseError* error)
{
    // The cursor stays empty until the size has passed, since the cast below needs a value that
    // fits int32.
    cursor = TextCursor{data, 0, 0};
    if (size > maxTextBytes)
        return parseFailure(error, 0, "the input is larger than 1 GiB");
    cursor.size = data == nullptr ? 0 : static_cast<int32_t>(size);
    return true;
}

bool matchLiteral(TextCursor& cursor, const char* literal)
{
    const size_t n = std::strlen(literal);
    skipWhitespace(cursor);
    if (static_cast<size_t>(cursor.size - cursor.position) < n)
        return false;
    // An empty literal must not reach memcmp, as cursor.data may be null then.
    if (n != 0 && std::memcmp(cursor.data + cursor.position, literal, n) != 0)
        return false;
    cursor.position += static_cast<int32_t>(n);
    return true;
}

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
    // Both "5." and ".5" pass, a lone point does not. A sign is not consumed on failure: the
    // cursor still stands on it.
    if (digitCount == 0)
    {
        out = 0.0f;
        return false;
    }
    if (p < end && (*p == 'e' || *p == 'E'))
    {
        // q looks ahead and p follows only when a digit turns up, so "2e+" reads as 2 and leaves
        // "e+" unread.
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
    // from_chars reports both directions with the same error and stores no value. 1e400 has
    // magnitude 1 + 400 and becomes infinity; 1e-400 has 1 - 400 and becomes zero.
    if (result.ec == std::errc::result_out_of_range)
        value = decimalMagnitude(mantissa, p) > 0 ? std::numeric_limits<double>::infinity() : 0.0;
    // Applied last, so that zero and infinity carry the sign too.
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
    // The cursor moves by the full line even when the copy is cut: 200 bytes advance it by 200 and
    // store 128. The line feed stays unread, so a caller must step past it or the next call
    // returns an empty line. A carriage return before it counts as part of the line.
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
