// How the tool reports a failure: one line for standard error, exit status 2.
#pragma once

#include <string>
#include <string_view>

namespace zoral::tool
{

struct ToolError
{
    std::string message;
};

// Offending input in double quotes for a message: at most `limit` bytes of it, with bytes
// outside printable ASCII written as \xNN and "..." when cut, so a message stays one short
// line whatever the input holds.
std::string excerpt(std::string_view text, size_t limit = 32);

} // namespace zoral::tool
