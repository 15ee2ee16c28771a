// Reading a whole input file in one go, with a bound on its size. Regular files are sized
// first and refused before anything is read when they are too large; pipes are read up to the
// bound, into a block that grows in place (so an endless pipe holds at most the bound once).
// Folders and devices are refused without being opened, so an endless device such as
// /dev/zero costs nothing. A named pipe is opened without waiting for a writer: one that no
// program writes to is refused at once.
//
// A caller may let a large regular file be mapped instead of read (FileAccess::mapLarge, on
// POSIX systems): its bytes are then the system's cached pages of the file, with no copy and
// no fresh memory of their own (a 70 MB state: some 30 ms less here, and 17,000 fewer page
// faults). The bytes of a mapped file change if another program writes the file meanwhile, and
// reading them after it has cut the file short raises SIGBUS, so only a caller that turns that
// signal into a clean failure asks for a mapping (see the zoral tool's MappedInputGuard).
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>

namespace zoral
{

// A read-only mapping of a file, unmapped on destruction.
class FileMapping
{
  public:
    FileMapping() = default;
    FileMapping(const uint8_t* first, size_t size) : begin(first), length(size) {}
    FileMapping(FileMapping&& other) noexcept;
    FileMapping& operator=(FileMapping&& other) noexcept;
    ~FileMapping();

    const uint8_t* data() const { return begin; }
    size_t size() const { return length; }

  private:
    const uint8_t* begin = nullptr;
    size_t length = 0;
};

// The bytes of one file, held once (no terminating zero): read into `bytes`, or mapped.
struct FileData
{
    struct Free
    {
        void operator()(uint8_t* p) const;
    };
    std::unique_ptr<uint8_t, Free> bytes;
    FileMapping mapping;
    size_t size = 0;

    const uint8_t* data() const;
    const char* chars() const { return reinterpret_cast<const char*>(data()); }
    bool mapped() const { return mapping.data() != nullptr; }
};

enum class FileAccess
{
    read,     // always into memory
    mapLarge, // regular files of at least mapFromBytes mapped where the system allows it
};

// Below this, reading costs less than setting up a mapping.
constexpr size_t mapFromBytes = size_t{1} << 20;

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
                           int* systemError = nullptr, FileAccess access = FileAccess::read);

// Reads the file at `path` in pieces, after the same checks as readFileData: `begin` learns
// the size of a regular file before anything is read (-1 for a pipe), and `piece` takes the
// bytes as they come, at most pieceBytes at a time. Either may throw to stop the reading.
FileReadError readFilePieces(const std::string& path, size_t maxBytes, size_t pieceBytes,
                             const std::function<void(int64_t size)>& begin,
                             const std::function<void(const uint8_t* data, size_t size)>& piece,
                             int* systemError = nullptr);

} // namespace zoral
