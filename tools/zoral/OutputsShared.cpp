/*
 * Each output is located, compared by identity with the recorded inputs and earlier outputs, and
 * only then given a temporary beside its target. Data goes to the temporaries; the commit closes
 * them all, links the files to be replaced under backup names, then renames. Inputs must be added
 * before outputs, because the comparison happens only when an output is added. Until a commit
 * succeeds, destruction discards whatever temporaries remain.
 */
#include "zoral/OutputsShared.h"

#include "zoral/ToolError.h"

#include <cstdint>
#include <cstdio>
#include <cstring>

namespace zoral::tool
{

const char* const temporaryMark = ".zoral-tmp-";
const char* const backupMark = ".zoral-old-";

void throwSystemError(const std::string& path, const char* what, int error)
{
    throw ToolError{shown(path) + ": " + what + " (" + std::strerror(error) + ")"};
}

namespace
{

// The result must stay the same from run to run, since stale temporaries are found again by their
// stem.
uint32_t hashOf(const std::string& s)
{
    uint32_t h = 2166136261u; // FNV-1a
    for (unsigned char c : s)
        h = (h ^ c) * 16777619u;
    return h;
}

} // namespace

// With a limit of 255 and an 11-byte mark, 22 bytes are reserved, so names up to 233 bytes stay
// whole. A longer one keeps at most 224 bytes plus 9 of hash, and the full name with a ten-digit
// process number then fills exactly 255.
std::string temporaryStem(const std::string& name, size_t nameLimit, const char* mark)
{
    if (mark == nullptr)
        mark = temporaryMark;
    // "." + stem + mark + up to 10 digits of a process number.
    const size_t reserved = 1 + std::strlen(mark) + 10;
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
    return stem.append(mark);
}

std::string OutputSet::temporaryName(const std::string& name, pid_t pid, size_t nameLimit)
{
    return temporaryStem(name, nameLimit) + std::to_string(pid);
}

OutputSet::OutputSet()
{
    OutputSystem::installHandlers();
}

OutputSet::~OutputSet()
{
    if (!committed)
        discard();
}

void OutputSet::discard()
{
    for (Output& o : outputs)
        OutputSystem::discard(o);
}

void OutputSet::addInput(const std::string& path, const std::string& what)
{
    Identity identity;
    if (OutputSystem::identify(path, identity))
        inputs.emplace_back(identity, what);
}

size_t OutputSet::addOutput(const std::string& path, const std::string& option)
{
    if (path.empty())
        throw ToolError{"the " + option + " path is empty"};
    Output o;
    o.path = path;
    o.option = option;
    OutputSystem::locate(o);

    const auto refuse = [&path](const std::string& why)
    { return ToolError{shown(path) + ": " + why}; };
    // An existing file's identity has an empty name, so two links to one file match, while two new
    // files in one folder differ by name.
    for (const auto& [identity, what] : inputs)
        if (identity == o.identity)
            throw refuse("is " + what + "; an output must be another file");
    for (const Output& other : outputs)
        if (other.identity == o.identity)
            throw refuse("is also the " + other.option + " output");

    // Comes after the checks, so a refused path creates nothing. If this throws, the output is not
    // yet in the list, and the call cleans up after itself.
    OutputSystem::createTemporary(o, temporaryStem(o.name, o.nameLimit),
                                  temporaryStem(o.name, o.nameLimit, backupMark));
    outputs.push_back(std::move(o));
    return outputs.size() - 1;
}

void OutputSet::write(size_t index, const void* data, size_t size)
{
    OutputSystem::write(outputs[index], data, size);
}

void OutputSet::commit()
{
    // Closing can still report a write error, so all temporaries are closed while every target is
    // untouched.
    for (Output& o : outputs)
        OutputSystem::finish(o);
    // Every replaced file stays reachable under a second name until all renames are done.
    for (Output& o : outputs)
        if (!o.replaces || !OutputSystem::keepAside(o))
            o.backup.clear();

    std::string failure;
    {
        const OutputSystem::CommitSection section;
        for (Output& o : outputs)
        {
            failure = OutputSystem::replace(o);
            if (!failure.empty())
                break;
            // If the third of three renames fails, only the first two carry this mark and are
            // undone.
            o.replaced = true;
        }
        if (!failure.empty())
        {
            for (Output& o : outputs)
            {
                if (!o.replaced)
                    continue;
                if (OutputSystem::putBack(o))
                    o.backup.clear(); // it is the target again
                else
                    failure += "; " + shown(o.path) + " is replaced all the same";
            }
        }
        // After a failure, a replaced file that could not be put back keeps its backup, which
        // holds the old contents.
        for (Output& o : outputs)
            if (!o.backup.empty() && (failure.empty() || !o.replaced))
                OutputSystem::removeBackup(o);
    }
    if (!failure.empty())
        throw ToolError{failure};
    committed = true;
}

} // namespace zoral::tool
