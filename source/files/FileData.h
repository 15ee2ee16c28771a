// Reading a whole input file in one go, with a bound on its size. Regular files are sized
// first and refused before anything is read when they are too large; pipes are read up to the
// bound, into a block that grows in place (so an endless pipe holds at most the bound once).
// Folders and devices are refused without being opened, so an endless device such as
// /dev/zero costs nothing. A named pipe is opened without waiting for a writer: one that no
// program writes to is refused at once.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>

namespace zoral
{

// The bytes of one file, held once (no terminating zero).
struct FileData
{
    struct Free
    {
        void operator()(uint8_t* p) const;
    };
    std::unique_ptr<uint8_t, Free> bytes;
    size_t size = 0;

    const uint8_t* data() const;
    const char* chars() const { return reinterpret_cast<const char*>(data()); }
};

enum class FileReadError
{
    none,
    missing,    // no such file (or a folder on the way is missing)
    folder,     // a folder, not a file
    device,     // a device or a socket, not a file
    tooLarge,   // more than the bound
    noWriter,   // a pipe that nothing writes to
    unreadable, // exists but cannot be opened or read; see the system error
};

// Reads the file at `path` whole into `out`. On failure `out` is left empty, and
// `systemError` (when given) receives the errno of an unreadable file.
FileReadError readFileData(const std::string& path, size_t maxBytes, FileData& out,
                           int* systemError = nullptr);

// Reads the file at `path` in pieces, after the same checks as readFileData: `begin` learns
// the size of a regular file before anything is read (-1 for a pipe), and `piece` takes the
// bytes as they come, at most pieceBytes at a time. Either may throw to stop the reading.
FileReadError readFilePieces(const std::string& path, size_t maxBytes, size_t pieceBytes,
                             const std::function<void(int64_t size)>& begin,
                             const std::function<void(const uint8_t* data, size_t size)>& piece,
                             int* systemError = nullptr);

} // namespace zoral
