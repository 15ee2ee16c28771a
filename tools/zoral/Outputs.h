// The files one command writes, all or none. Every output is checked and its temporary file
// created before any work starts; the temporaries replace their targets only once all of them
// are complete, so a failure anywhere leaves every existing file byte for byte as it was.
//
// An output may be a new path or an existing regular file (through symbolic links) that is
// writable and can be replaced; never a folder, a device, a pipe, one of the command's inputs
// or another of its outputs, compared by identity (device and inode, or on Windows volume and
// file ID; folder and name for new paths), not by spelling. A replaced file keeps its
// permissions (and, where allowed, its owner); on Windows its attributes (hidden, system...).
//
// The commit renames the temporaries over their targets one by one. Each replaced file stays
// behind as a hard link (".NAME.zoral-old-PID") until every rename has succeeded; when one
// fails, the files already replaced are put back from their links. The signals that remove
// the temporaries wait until the commit is over, so none falls between two renames.
//
// Temporaries are hidden siblings of their targets, ".NAME.zoral-tmp-PID", shortened with a
// hash of NAME where that would pass the file system's name limit. They are removed on
// failure, on SIGINT, SIGTERM, SIGHUP, SIGQUIT and SIGXCPU (on Windows: Ctrl-C, Ctrl-Break,
// closing the console, and whenever the process ends before the commit, even when it is
// killed), and, when a killed run left one behind, by the next run that writes the same name.
//
// Paths are UTF-8 on every system.
#pragma once

#include "files/FileData.h"

#include <cstddef>
#include <cstdint>
#include <string>
#include <sys/types.h>
#include <vector>

namespace zoral::tool
{

struct OutputSystem;

class OutputSet
{
  public:
    OutputSet();
    ~OutputSet();
    OutputSet(const OutputSet&) = delete;
    OutputSet& operator=(const OutputSet&) = delete;

    // A file the command reads (`what` names it in messages, e.g. "the input"). Paths that do
    // not exist are left to the reader to report.
    void addInput(const std::string& path, const std::string& what);

    // Checks `path` and creates its temporary. `option` names the output in messages, e.g.
    // "--track". Returns the output's index. Throws ToolError.
    size_t addOutput(const std::string& path, const std::string& option);

    // The temporary's open descriptor (a C library one on Windows), positioned at its start.
    int descriptor(size_t index) const { return outputs[index].fd; }
    const std::string& path(size_t index) const { return outputs[index].path; }

    // Writes all bytes to the output's temporary. Throws ToolError.
    void write(size_t index, const void* data, size_t size);

    // Gives every temporary its final permissions, closes it and renames it over its target;
    // all of them or, on a failure, none. Throws ToolError.
    void commit();

    // The temporary name for a target name in a folder whose names hold at most nameLimit
    // bytes (for tests).
    static std::string temporaryName(const std::string& name, pid_t pid, size_t nameLimit);

    // What the per-system parts (OutputSystem) work on.
#ifdef _WIN32
    using NativePath = std::wstring;
#else
    using NativePath = std::string;
#endif
    struct Identity
    {
        uint64_t device = 0; // the device, or the volume's serial number
        uint64_t file = 0;   // the inode, or the file ID
        // For new paths: the name within the folder (device, file); on Windows in capitals,
        // as its names match whatever their case.
        std::string name;
        bool operator==(const Identity&) const = default;
    };
    struct Output
    {
        std::string path;   // as given, for messages
        std::string option; // as given, for messages
        Identity identity;
        NativePath target; // where the file lands (links resolved)
        NativePath folder; // the target's folder
        std::string name;  // the target's name in it, UTF-8
        size_t nameLimit = 255;
        NativePath temporary;  // beside the target
        NativePath backup;     // the replaced file, kept aside during the commit
        bool replaces = false; // an existing file
        bool replaced = false; // renamed over its target during this commit
#ifdef _WIN32
        unsigned long attributes = 0; // of the replaced file
#else
        mode_t mode = 0; // of the replaced file
        uid_t owner = 0;
        gid_t group = 0;
#endif
        int fd = -1;
        int slot = -1; // in the signal handler's list
    };

  private:
    void discard();

    std::vector<std::pair<Identity, std::string>> inputs; // and what each one is
    std::vector<Output> outputs;
    bool committed = false;
};

[[noreturn]] void throwSystemError(const std::string& path, const char* what, int error);

// While it lives, reading the mapped bytes of `file` after another program has cut the file
// short (which raises SIGBUS) ends the process as a failed command: the temporaries are
// removed, "zoral: PATH: was cut short while it was read" goes to standard error and the exit
// status is 2. Any other SIGBUS removes the temporaries and ends the process as the signal
// does. Does nothing for a file that was read into memory.
class MappedInputGuard
{
  public:
    MappedInputGuard(const FileData& file, const std::string& path);
    ~MappedInputGuard();
    MappedInputGuard(const MappedInputGuard&) = delete;
    MappedInputGuard& operator=(const MappedInputGuard&) = delete;

  private:
    int slot = -1;
};

} // namespace zoral::tool
