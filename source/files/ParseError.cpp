/*
 * Turns a recorded parse failure into one line of text: the place fields that are set, then the
 * message and, if the input is given, an escaped excerpt starting at the failing byte.
 */
#include "files/ParseError.h"

namespace zoral
{

std::string describeParseError(const ParseError& error)
{
    std::string text = "byte " + std::to_string(error.position);
    // Zero is a real index and is printed; only negative values are left out.
    if (error.instrument >= 0)
        text += ", instrument " + std::to_string(error.instrument);
    if (error.arpeggio >= 0)
        text += ", arpeggio " + std::to_string(error.arpeggio);
    if (error.row >= 0)
        text += ", row " + std::to_string(error.row);
    text += ": ";
    text += error.message;
    return text;
}

std::string describeParseError(const ParseError& error, const uint8_t* data, size_t size)
{
    std::string text = describeParseError(error);
    // A position equal to size passes: 10 of 10 bytes leaves 0 to quote, giving "".
    if (data == nullptr || error.position < 0 || static_cast<size_t>(error.position) > size)
        return text;
    const size_t at = static_cast<size_t>(error.position);
    return text + ", at " + quotedExcerpt(data + at, size - at);
}

std::string quotedExcerpt(const uint8_t* data, size_t size, size_t limit)
{
    static constexpr char hex[] = "0123456789ABCDEF";
    std::string quoted = "\"";
    size_t n = 0;
    for (; n < size && n < limit && data[n] != '\n'; ++n)
    {
        const uint8_t b = data[n];
        if (b == '"' || b == '\\')
            quoted += {'\\', static_cast<char>(b)};
        else if (b >= 0x20 && b < 0x7F)
            quoted += static_cast<char>(b);
        else
            quoted += {'\\', 'x', hex[b >> 4], hex[b & 0x0F]};
    }
    quoted += '"';
    // Testing n < size first keeps data[n] in bounds. With 30 bytes, no line feed and limit 24, n
    // stops at 24 and the dots follow.
    if (n < size && data[n] != '\n')
        quoted += "...";
    return quoted;
}

} // namespace zoral
