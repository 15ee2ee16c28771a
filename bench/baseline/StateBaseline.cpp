// zoral_state_baseline IN OUT: a tight plain C-library round trip of a state file, the
// whole-process baseline for `zoral render --state IN --save-state OUT`. It reads IN whole
// into one buffer, converts every number in place with strtol (strtod where the integer
// stops at "." or "e"), prints it straight back into one output buffer with snprintf ("%ld",
// "%1.8e" with a three-digit exponent), copies the instrument name lines and every
// whitespace byte as they are, and writes the buffer with one fwrite. Nothing is held per
// number, so it needs about the input's and the output's size in memory. A state file comes
// back byte for byte.
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace
{

bool isSpace(char c)
{
    return c == ' ' || c == '\n' || c == '\t' || c == '\r' || c == '\v' || c == '\f';
}

// Room for `need` more bytes at out + used, growing the buffer when the output runs longer
// than the input (a state text that is not in the writer's own form).
bool reserve(char*& out, size_t& capacity, size_t used, size_t need)
{
    if (capacity - used >= need)
        return true;
    size_t grown = capacity * 2;
    if (grown < used + need)
        grown = used + need;
    char* larger = static_cast<char*>(std::realloc(out, grown));
    if (larger == nullptr)
        return false;
    out = larger;
    capacity = grown;
    return true;
}

} // namespace

int main(int argc, char** argv)
{
    if (argc != 3)
    {
        std::fprintf(stderr, "usage: zoral_state_baseline IN OUT\n");
        return 2;
    }
    FILE* in = std::fopen(argv[1], "rb");
    if (in == nullptr || std::fseek(in, 0, SEEK_END) != 0)
        return 2;
    const long size = std::ftell(in);
    if (size < 0)
        return 2;
    std::rewind(in);
    char* text = static_cast<char*>(std::malloc(static_cast<size_t>(size) + 1));
    if (text == nullptr ||
        std::fread(text, 1, static_cast<size_t>(size), in) != static_cast<size_t>(size))
        return 2;
    std::fclose(in);
    text[size] = '\0'; // ends the last number for strtol and strtod

    size_t capacity = static_cast<size_t>(size) + 4096;
    char* out = static_cast<char*>(std::malloc(capacity));
    if (out == nullptr)
        return 2;
    size_t used = 0;
    constexpr size_t numberRoom = 48; // more than any "%ld" or "%1.8e" of a double

    for (const char* p = text; *p != '\0';)
    {
        if (isSpace(*p))
        {
            if (!reserve(out, capacity, used, 1))
                return 2;
            out[used++] = *p++;
            continue;
        }
        if (std::strncmp(p, "AYINS:", 6) == 0)
        {
            const char* end = std::strchr(p, '\n');
            if (end == nullptr)
                end = p + std::strlen(p);
            const auto n = static_cast<size_t>(end - p);
            if (!reserve(out, capacity, used, n))
                return 2;
            std::memcpy(out + used, p, n);
            used += n;
            p = end;
            continue;
        }
        if (!reserve(out, capacity, used, numberRoom))
            return 2;
        char* stop = nullptr;
        const long integer = std::strtol(p, &stop, 10);
        int n = 0;
        if (*stop == '.' || *stop == 'e' || *stop == 'E')
        {
            const double real = std::strtod(p, &stop);
            char* const at = out + used;
            n = std::snprintf(at, numberRoom, "%1.8e", real);
            const char* e = std::strchr(at, 'e');
            if (e != nullptr && n - (e - at) == 4) // glibc's "e+dd": the format has three digits
            {
                const int digits = static_cast<int>(e - at) + 2;
                std::memmove(at + digits + 1, at + digits, static_cast<size_t>(n - digits + 1));
                at[digits] = '0';
                ++n;
            }
        }
        else
            n = std::snprintf(out + used, numberRoom, "%ld", integer);
        if (stop == p || (*stop != '\0' && !isSpace(*stop)))
            return 2; // not a number, or one followed by something else
        used += static_cast<size_t>(n);
        p = stop;
    }
    std::free(text);

    FILE* file = std::fopen(argv[2], "wb");
    if (file == nullptr)
        return 2;
    const bool written = std::fwrite(out, 1, used, file) == used;
    std::free(out);
    return std::fclose(file) == 0 && written ? 0 : 2;
}
