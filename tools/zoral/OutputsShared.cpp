#include "zoral/OutputsShared.h"

#include "zoral/Outputs.h"
#include "zoral/ToolError.h"

#include <cstdint>
#include <cstdio>
#include <cstring>

namespace zoral::tool
{

void throwSystemError(const std::string& path, const char* what, int error)
{
    throw ToolError{path + ": " + what + " (" + std::strerror(error) + ")"};
}

namespace
{

uint32_t hashOf(const std::string& s)
{
    uint32_t h = 2166136261u; // FNV-1a
    for (unsigned char c : s)
        h = (h ^ c) * 16777619u;
    return h;
}

const char* const temporaryMark = ".zoral-tmp-";

} // namespace

std::string temporaryStem(const std::string& name, size_t nameLimit)
{
    // "." + stem + mark + up to 10 digits of a process number.
    const size_t reserved = 1 + std::strlen(temporaryMark) + 10;
    if (nameLimit <= reserved + 9)
        nameLimit = reserved + 9 + 1; // absurdly small limits: let the create fail honestly
    std::string stem(1, '.');
    if (name.size() + reserved <= nameLimit)
    {
        stem.append(name);
    }
    else
    {
        size_t keep = nameLimit - reserved - 9; // room for "~" and eight hex digits
        // Do not cut a UTF-8 sequence in two.
        while (keep > 0 && (static_cast<unsigned char>(name[keep]) & 0xC0) == 0x80)
            --keep;
        char hash[10];
        std::snprintf(hash, sizeof hash, "~%08x", hashOf(name));
        stem.append(name, 0, keep).append(hash);
    }
    return stem.append(temporaryMark);
}

std::string OutputSet::temporaryName(const std::string& name, pid_t pid, size_t nameLimit)
{
    return temporaryStem(name, nameLimit) + std::to_string(pid);
}

} // namespace zoral::tool
