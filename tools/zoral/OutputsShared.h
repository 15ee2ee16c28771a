// The output set in two halves. OutputsShared.cpp holds what every system does alike: the
// checks against the inputs and the other outputs, the temporary names, discarding, and the
// all-or-nothing commit. OutputSystem is the other half, the file system calls, written once
// for POSIX (OutputsPosix.cpp) and once for Windows (OutputsWindows.cpp).
//
// The tool's temporary files are named the same everywhere: ".NAME.zoral-tmp-PID" beside the
// target, with NAME shortened and a hash of it added where the whole would pass the file
// system's name limit; a replaced file kept aside during the commit is ".NAME.zoral-old-PID".
#pragma once

#include "zoral/Outputs.h"

#include <cstddef>
#include <string>

namespace zoral::tool
{

// The part of a temporary's name before the process number: the same for every run that
// writes `name` into a folder whose names hold at most `nameLimit` bytes. `mark` is
// temporaryMark or backupMark, both of the same length.
std::string temporaryStem(const std::string& name, size_t nameLimit, const char* mark = nullptr);

extern const char* const temporaryMark; // ".zoral-tmp-"
extern const char* const backupMark;    // ".zoral-old-"

struct OutputSystem
{
    using Output = OutputSet::Output;
    using Identity = OutputSet::Identity;

    // Removes the temporaries when the process is stopped by a signal or by the console;
    // installed once per process.
    static void installHandlers();

    // The identity of an existing file; false when there is none to compare with.
    static bool identify(const std::string& path, Identity& out);

    // Fills in the output's identity, target, folder, name, nameLimit, `replaces` and what a
    // replaced file keeps, and refuses (ToolError) a path that cannot become the output: not
    // a regular file, read-only, or one whose replacement the system would refuse at the
    // commit.
    static void locate(Output& o);

    // Removes stale temporaries of `stem` in the folder, creates the temporary (stem and the
    // process number), registers it for removal on signals and opens it as o.fd; sets
    // o.backup from backupStem. Throws ToolError.
    static void createTemporary(Output& o, const std::string& stem, const std::string& backupStem);

    // Writes all bytes. Throws ToolError.
    static void write(const Output& o, const void* data, size_t size);

    // Closes and removes the temporary, and forgets it.
    static void discard(Output& o);

    // Gives the temporary its final permissions or attributes and closes it. Throws ToolError.
    static void finish(Output& o);

    // Links the replaced file at o.backup; false when the file system cannot (no hard links).
    static bool keepAside(const Output& o);

    // Renames the temporary over the target and forgets the temporary: "" on success, else
    // the message.
    static std::string replace(Output& o);

    // Undoes a replace: the kept file back at the target (from o.backup), or, for a new
    // output, the new file removed. False when that fails.
    static bool putBack(const Output& o);

    static void removeBackup(const Output& o);

    // Held across the renames: no handled signal or console event is acted on meanwhile; one
    // that arrives waits until the section ends.
    class CommitSection
    {
      public:
        CommitSection();
        ~CommitSection();
        CommitSection(const CommitSection&) = delete;
        CommitSection& operator=(const CommitSection&) = delete;

      private:
        unsigned char saved[256]; // the system's own state (a signal mask)
    };
};

} // namespace zoral::tool
