// How the tool reports a failure: one line for standard error, exit status 2.
#pragma once

#include <cstdio>
#include <string>
#include <string_view>

namespace zoral::tool
{

struct ToolError
{
    std::string message;
};

// Outside text (a path, an option's value, a word of an input) as a message shows it, so that
// a message stays one short line whatever the text holds: control bytes (C0, DEL and C1),
// bytes that are not UTF-8 and, in quotes, the quote and the backslash are written as \xNN
// or \" and \\; valid UTF-8 stays as it is. Text longer than `limit` bytes is cut at a
// character boundary and marked with "...".

// A path, without quotes: its start and its end (where the file name is) around the "...".
std::string shown(std::string_view path, size_t limit = 72);

// Writes text whole to standard output or standard error. A closed pipe (SIGPIPE is ignored)
// or a full disk throws ToolError: a warning that cannot be shown stops the command like any
// other failure, before anything is replaced.
void writeText(std::FILE* stream, std::string_view text);

// A value in double quotes: its start, then "..." after the closing quote when cut.
std::string inQuotes(std::string_view text, size_t limit = 32);

} // namespace zoral::tool
