#include "files/FileData.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace zoral
{

const uint8_t* FileData::data() const
{
    static const uint8_t empty = 0;
    return bytes ? bytes.get() : &empty;
}

namespace
{

FileReadError kindError(mode_t mode)
{
    if (S_ISDIR(mode))
        return FileReadError::folder;
    if (S_ISREG(mode) || S_ISFIFO(mode))
        return FileReadError::none;
    return FileReadError::device;
}

struct Descriptor
{
    int fd;
    ~Descriptor()
    {
        if (fd >= 0)
            ::close(fd);
    }
};

} // namespace

FileReadError readFileData(const std::string& path, size_t maxBytes, FileData& out,
                           int* systemError)
{
    out = FileData{};
    auto unreadable = [systemError](int error)
    {
        if (systemError != nullptr)
            *systemError = error;
        return FileReadError::unreadable;
    };

    // Looked at before opening: opening a device can have effects of its own.
    struct stat st
    {
    };
    if (::stat(path.c_str(), &st) != 0)
        return errno == ENOENT || errno == ENOTDIR ? FileReadError::missing : unreadable(errno);
    if (const FileReadError e = kindError(st.st_mode); e != FileReadError::none)
        return e;
    if (S_ISREG(st.st_mode) && static_cast<uint64_t>(st.st_size) > maxBytes)
        return FileReadError::tooLarge;

    const Descriptor file{::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY)};
    if (file.fd < 0)
        return errno == ENOENT ? FileReadError::missing : unreadable(errno);
    if (::fstat(file.fd, &st) != 0)
        return unreadable(errno);
    if (const FileReadError e = kindError(st.st_mode); e != FileReadError::none)
        return e; // replaced between the two looks

    // A regular file is read into a buffer of its size plus one byte, which only a file that
    // grew meanwhile fills; a pipe grows its buffer as it goes. Either way nothing past
    // maxBytes + 1 is ever held.
    size_t capacity = S_ISREG(st.st_mode) ? static_cast<size_t>(st.st_size) + 1 : size_t(1) << 16;
    capacity = std::min(capacity, maxBytes + 1);
    std::unique_ptr<uint8_t[]> buffer(new uint8_t[capacity]);
    size_t size = 0;
    for (;;)
    {
        if (size == capacity)
        {
            if (capacity > maxBytes)
                return FileReadError::tooLarge;
            const size_t grown = std::min(capacity * 2, maxBytes + 1);
            std::unique_ptr<uint8_t[]> larger(new uint8_t[grown]);
            std::memcpy(larger.get(), buffer.get(), size);
            buffer = std::move(larger);
            capacity = grown;
        }
        const ssize_t n = ::read(file.fd, buffer.get() + size, capacity - size);
        if (n < 0)
        {
            if (errno == EINTR)
                continue;
            return unreadable(errno);
        }
        if (n == 0)
            break;
        size += static_cast<size_t>(n);
    }
    if (size > maxBytes)
        return FileReadError::tooLarge;
    out.bytes = std::move(buffer);
    out.size = size;
    return FileReadError::none;
}

} // namespace zoral
