// The command line as UTF-8 text on every system, as the tool takes file names.
#pragma once

#include <string>
#include <vector>

namespace zoral::tool
{

// The program's arguments, argv[0] first. Windows gives main() its arguments in the ANSI code
// page, which cannot hold every file name: there they come from the UTF-16 command line.
std::vector<std::string> utf8Arguments(int argc, char** argv);

// Whether standard error is a terminal (for the render's progress bar).
bool standardErrorIsTerminal();

} // namespace zoral::tool
