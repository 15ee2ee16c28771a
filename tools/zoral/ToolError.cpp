#include "zoral/ToolError.h"

#include <cstdio>

namespace zoral::tool
{

std::string excerpt(std::string_view text, size_t limit)
{
    std::string s = "\"";
    for (size_t i = 0; i < text.size() && i < limit; ++i)
    {
        const auto c = static_cast<unsigned char>(text[i]);
        if (c >= 0x20 && c < 0x7F && c != '"' && c != '\\')
        {
            s += static_cast<char>(c);
        }
        else
        {
            char hex[8];
            std::snprintf(hex, sizeof hex, "\\x%02X", c);
            s += hex;
        }
    }
    if (text.size() > limit)
        s += "...";
    return s + "\"";
}

} // namespace zoral::tool
