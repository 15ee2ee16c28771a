#include "files/TextWriter.h"

#include <cmath>

namespace zoral
{

int32_t formatReal(char* dst, float value)
{
    if (!std::isfinite(value))
    {
        const char* text = std::isnan(value) ? (std::signbit(value) ? "-nan" : "nan")
                                             : (value < 0 ? "-inf" : "inf");
        const size_t n = std::strlen(text);
        std::memcpy(dst, text, n);
        return static_cast<int32_t>(n);
    }

    // to_chars with a precision rounds the exact binary value to nearest like printf, and
    // prints at least two exponent digits; a float never needs more than three.
    char* const end = std::to_chars(dst, dst + maxRealChars, static_cast<double>(value),
                                    std::chars_format::scientific, 8)
                          .ptr;
    int32_t n = static_cast<int32_t>(end - dst);
    const int32_t exponentDigits = n - (std::signbit(value) ? 11 : 10) - 2;
    if (exponentDigits == 2)
    {
        dst[n] = dst[n - 1];
        dst[n - 1] = dst[n - 2];
        dst[n - 2] = '0';
        ++n;
    }
    return n;
}

void appendInt(std::string& out, int32_t value)
{
    char text[maxIntChars];
    out.append(text, static_cast<size_t>(formatInt(text, value)));
}

void appendReal(std::string& out, float value)
{
    char text[maxRealChars];
    out.append(text, static_cast<size_t>(formatReal(text, value)));
}

} // namespace zoral
