// zoral_state_baseline IN OUT: the plain C-library round trip of a state file, as the
// whole-process baseline for `zoral render --state IN --save-state OUT`. Reads IN whole,
// converts every number with strtod or strtol into memory, then writes them all back with
// printf formats ("%1.8e" with a three-digit exponent for reals, "%ld" for integers), keeping
// the instrument name lines and the separators. A state file comes back byte for byte.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

namespace
{

struct Span
{
    const char* start;
    size_t length;
};

struct Item
{
    enum Kind : char
    {
        real,
        integer,
        nameLine
    } kind;
    char separator; // the byte after the item, or 0 at the end of the file
    union
    {
        double realValue;
        long integerValue;
        Span name;
    };
};

bool isSpace(char c)
{
    return c == ' ' || c == '\n' || c == '\t' || c == '\r';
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
    std::rewind(in);
    char* text = static_cast<char*>(std::malloc(static_cast<size_t>(size) + 1));
    if (text == nullptr ||
        std::fread(text, 1, static_cast<size_t>(size), in) != static_cast<size_t>(size))
        return 2;
    std::fclose(in);
    text[size] = '\0';

    std::vector<Item> items;
    for (const char* p = text; *p != '\0';)
    {
        Item item{};
        const char* end = p;
        if (std::strncmp(p, "AYINS:", 6) == 0)
        {
            end = std::strchr(p, '\n');
            if (end == nullptr)
                end = p + std::strlen(p);
            item.kind = Item::nameLine;
            item.name = {p, static_cast<size_t>(end - p)};
        }
        else
        {
            while (*end != '\0' && !isSpace(*end))
                ++end;
            const bool isReal = std::memchr(p, '.', static_cast<size_t>(end - p)) != nullptr ||
                                std::memchr(p, 'e', static_cast<size_t>(end - p)) != nullptr;
            char* stop = nullptr;
            if (isReal)
            {
                item.kind = Item::real;
                item.realValue = std::strtod(p, &stop);
            }
            else
            {
                item.kind = Item::integer;
                item.integerValue = std::strtol(p, &stop, 10);
            }
            if (stop != end)
                return 2;
        }
        item.separator = *end;
        items.push_back(item);
        p = *end != '\0' ? end + 1 : end;
    }

    FILE* out = std::fopen(argv[2], "wb");
    if (out == nullptr)
        return 2;
    static char buffer[1 << 20];
    std::setvbuf(out, buffer, _IOFBF, sizeof buffer);
    for (const Item& item : items)
    {
        if (item.kind == Item::nameLine)
        {
            std::fwrite(item.name.start, 1, item.name.length, out);
        }
        else if (item.kind == Item::integer)
        {
            std::fprintf(out, "%ld", item.integerValue);
        }
        else
        {
            char real[40];
            int n = std::snprintf(real, sizeof real, "%1.8e", item.realValue);
            const char* e = std::strchr(real, 'e');
            if (e != nullptr && n - (e - real) == 4) // glibc's "e+dd": the format has three digits
            {
                const int at = static_cast<int>(e - real) + 2;
                std::memmove(real + at + 1, real + at, static_cast<size_t>(n - at + 1));
                real[at] = '0';
                ++n;
            }
            std::fwrite(real, 1, static_cast<size_t>(n), out);
        }
        if (item.separator != '\0')
            std::fputc(item.separator, out);
    }
    std::free(text);
    return std::fclose(out) == 0 ? 0 : 2;
}
