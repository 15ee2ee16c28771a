// Number formatting for the text writers, byte-exact to the C library's "%d" and "%1.8e"
// in the C locale, except that the exponent always has three digits (1.00000000e+000), as
// the text formats require. Independent of the process locale, and without snprintf, which
// would dominate the time to write a full bank.
#pragma once

#include <charconv>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>

namespace zoral
{

constexpr int32_t maxIntChars = 11;  // "-2147483648"
constexpr int32_t maxRealChars = 16; // "-3.40282347e+038"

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

// Collects formatted text in a local block and appends it to the string in large pieces, so
// that each number costs no capacity check or reallocation of the string. Everything is
// appended by flush(), which the destructor also runs.
class TextWriter
{
  public:
    explicit TextWriter(std::string& destination) : out(destination) {}
    ~TextWriter() { flush(); }
    TextWriter(const TextWriter&) = delete;
    TextWriter& operator=(const TextWriter&) = delete;

    void byte(char c)
    {
        reserve(1);
        buffer[used++] = c;
    }

    void bytes(const void* data, size_t n)
    {
        if (n > sizeof(buffer) / 2)
        {
            flush();
            out.append(static_cast<const char*>(data), n);
            return;
        }
        reserve(n);
        std::memcpy(buffer + used, data, n);
        used += n;
    }

    void literal(const char* text) { bytes(text, std::strlen(text)); }

    // "%d" followed by one separator byte (a space or a line feed), the unit the table rows
    // are made of.
    void integer(int32_t value, char separator)
    {
        reserve(maxIntChars + 1);
        used += static_cast<size_t>(formatInt(buffer + used, value));
        buffer[used++] = separator;
    }

    void integer(int32_t value)
    {
        reserve(maxIntChars);
        used += static_cast<size_t>(formatInt(buffer + used, value));
    }

    void real(float value)
    {
        reserve(maxRealChars);
        used += static_cast<size_t>(formatReal(buffer + used, value));
    }

    void flush()
    {
        out.append(buffer, used);
        used = 0;
    }

  private:
    void reserve(size_t n)
    {
        if (used + n > sizeof(buffer))
            flush();
    }

    std::string& out;
    size_t used = 0;
    char buffer[16384];
};

} // namespace zoral
