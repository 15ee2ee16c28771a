#include "zoral/ToolError.h"

#include <cerrno>
#include <cstdint>
#include <cstring>

namespace zoral::tool
{

namespace
{

// The length of the UTF-8 sequence at text[i] when it is a valid one that a terminal prints
// (no C1 control, no overlong form, no surrogate), else 0.
size_t printableSequence(std::string_view text, size_t i)
{
    const auto b = static_cast<uint8_t>(text[i]);
    if (b >= 0x20 && b < 0x7F)
        return 1;
    const size_t n = (b & 0xE0) == 0xC0 ? 2 : (b & 0xF0) == 0xE0 ? 3 : (b & 0xF8) == 0xF0 ? 4 : 0;
    if (n == 0 || i + n > text.size())
        return 0;
    uint32_t cp = b & (0x7F >> n);
    for (size_t k = 1; k < n; ++k)
    {
        const auto c = static_cast<uint8_t>(text[i + k]);
        if ((c & 0xC0) != 0x80)
            return 0;
        cp = (cp << 6) | (c & 0x3F);
    }
    static constexpr uint32_t least[5] = {0, 0, 0x80, 0x800, 0x10000};
    if (cp < least[n] || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF) || cp < 0xA0)
        return 0;
    // Invisible characters that change how the rest reads: zero widths, the direction marks
    // and overrides, the byte-order mark.
    if ((cp >= 0x200B && cp <= 0x200F) || (cp >= 0x202A && cp <= 0x202E) ||
        (cp >= 0x2060 && cp <= 0x2069) || cp == 0xFEFF)
        return 0;
    return n;
}

// The pieces of `text` in [from, to) escaped; `to` never cuts a sequence, as the caller
// chose it by walking sequences.
void appendEscaped(std::string& out, std::string_view text, size_t from, size_t to, bool inQuotes)
{
    static constexpr char hex[] = "0123456789ABCDEF";
    for (size_t i = from; i < to;)
    {
        const size_t n = printableSequence(text, i);
        if (n == 0)
        {
            const auto b = static_cast<uint8_t>(text[i]);
            out += {'\\', 'x', hex[b >> 4], hex[b & 0x0F]};
            ++i;
            continue;
        }
        if (inQuotes && (text[i] == '"' || text[i] == '\\'))
            out += '\\';
        out.append(text, i, n);
        i += n;
    }
}

// The start of each shown unit (a sequence, or one escaped byte), and the end.
std::string_view::size_type nextUnit(std::string_view text, size_t i)
{
    const size_t n = printableSequence(text, i);
    return i + (n == 0 ? 1 : n);
}

// How far the first units of `text` reach within `budget` bytes of the original.
size_t headEnd(std::string_view text, size_t budget)
{
    size_t i = 0;
    while (i < text.size())
    {
        const size_t next = nextUnit(text, i);
        if (next > budget)
            break;
        i = next;
    }
    return i;
}

} // namespace

void writeText(std::FILE* stream, std::string_view text)
{
    if (std::fwrite(text.data(), 1, text.size(), stream) != text.size() || std::fflush(stream) != 0)
        throw ToolError{std::string(stream == stdout ? "standard output" : "standard error") +
                        ": cannot be written (" + std::strerror(errno) + ")"};
}

std::string shown(std::string_view path, size_t limit)
{
    std::string out;
    if (path.size() <= limit)
    {
        appendEscaped(out, path, 0, path.size(), false);
        return out;
    }
    // A third for the start, the rest for the end.
    const size_t head = headEnd(path, limit / 3);
    size_t tail = path.size() - (limit - limit / 3 - 3);
    // The end starts on a unit boundary: walk from the head to the first boundary at or after.
    for (size_t i = head; i < path.size(); i = nextUnit(path, i))
        if (i >= tail)
        {
            tail = i;
            break;
        }
    appendEscaped(out, path, 0, head, false);
    out += "...";
    appendEscaped(out, path, tail, path.size(), false);
    return out;
}

std::string inQuotes(std::string_view text, size_t limit)
{
    std::string out = "\"";
    const size_t end = text.size() <= limit ? text.size() : headEnd(text, limit);
    appendEscaped(out, text, 0, end, true);
    out += '"';
    if (end < text.size())
        out += "...";
    return out;
}

} // namespace zoral::tool
