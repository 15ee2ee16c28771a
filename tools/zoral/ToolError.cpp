/*
 * Lets text be quoted in messages by handing its chars, with their length, to quotedExcerpt as
 * unsigned bytes.
 */
#include "zoral/ToolError.h"

#include "files/ParseError.h"

namespace zoral::tool
{

std::string excerpt(std::string_view text, size_t limit)
{
    return quotedExcerpt(reinterpret_cast<const uint8_t*>(text.data()), text.size(), limit);
}

} // namespace zoral::tool
