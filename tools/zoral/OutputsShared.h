// What the output sets of every system share. The tool's temporary files are named the same
// everywhere: ".NAME.zoral-tmp-PID" beside the target, with NAME shortened and a hash of it
// added where the whole would pass the file system's name limit.
#pragma once

#include <cstddef>
#include <string>

namespace zoral::tool
{

// The part of a temporary's name before the process number: the same for every run that
// writes `name` into a folder whose names hold at most `nameLimit` bytes.
std::string temporaryStem(const std::string& name, size_t nameLimit);

} // namespace zoral::tool
