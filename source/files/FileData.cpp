#include "files/FileData.h"

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/types.h>
#ifdef _WIN32
#include "files/WindowsPath.h"

#include <io.h>
#include <windows.h>
#else
#include <sys/mman.h>
#include <unistd.h>
#endif

namespace zoral
{

void FileData::Free::operator()(uint8_t* p) const
{
    std::free(p);
}

const uint8_t* FileData::data() const
{
    static const uint8_t empty = 0;
    if (mapping.data() != nullptr)
        return mapping.data();
    return bytes ? bytes.get() : &empty;
}

FileMapping::FileMapping(FileMapping&& other) noexcept : begin(other.begin), length(other.length)
{
    other.begin = nullptr;
    other.length = 0;
}

FileMapping& FileMapping::operator=(FileMapping&& other) noexcept
{
    if (this != &other)
    {
        FileMapping old(std::move(*this));
        begin = other.begin;
        length = other.length;
        other.begin = nullptr;
        other.length = 0;
    }
    return *this;
}

FileMapping::~FileMapping()
{
#ifndef _WIN32
    if (begin != nullptr)
        ::munmap(const_cast<uint8_t*>(begin), length);
#endif
}

namespace
{

// The C library's file calls with 64-bit sizes, in binary mode, on both kinds of system. On
// Windows the UTF-8 path goes to the wide-character calls in its "\\?\" form, and a DOS
// device name (NUL, CON, COM1...) is found by name, so it is never opened.
#ifdef _WIN32
using FileStatus = struct _stat64;
int statPath(const std::string& path, FileStatus& st)
{
    std::wstring wide;
    if (!windows::toWide(path, wide))
    {
        errno = EILSEQ;
        return -1;
    }
    const std::wstring full = windows::fullPath(wide);
    if (full.empty())
    {
        errno = ENOENT;
        return -1;
    }
    st = FileStatus{};
    if (windows::isDevicePath(full))
    {
        st.st_mode = _S_IFCHR;
        return 0;
    }
    WIN32_FILE_ATTRIBUTE_DATA data{};
    if (!::GetFileAttributesExW(windows::extendedPath(full).c_str(), GetFileExInfoStandard, &data))
    {
        const DWORD error = ::GetLastError();
        errno = error == ERROR_FILE_NOT_FOUND || error == ERROR_PATH_NOT_FOUND ||
                        error == ERROR_INVALID_NAME || error == ERROR_BAD_NETPATH
                    ? ENOENT
                : error == ERROR_ACCESS_DENIED || error == ERROR_SHARING_VIOLATION ? EACCES
                                                                                   : EIO;
        return -1;
    }
    const bool folder = (data.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0;
    st.st_mode = folder ? _S_IFDIR : _S_IFREG;
    st.st_size = static_cast<int64_t>((uint64_t(data.nFileSizeHigh) << 32) | data.nFileSizeLow);
    return 0;
}
int statOpen(int fd, FileStatus& st)
{
    return ::_fstat64(fd, &st);
}
int openForReading(const std::string& path)
{
    std::wstring wide;
    if (!windows::toWide(path, wide))
    {
        errno = EILSEQ;
        return -1;
    }
    const std::wstring full = windows::fullPath(wide);
    return ::_wopen(windows::extendedPath(full).c_str(), _O_RDONLY | _O_BINARY | _O_NOINHERIT);
}
long long readSome(int fd, void* to, size_t n)
{
    return ::_read(fd, to, static_cast<unsigned>(std::min<size_t>(n, 1u << 30)));
}
long long readFirst(int fd, void* to, size_t n)
{
    return readSome(fd, to, n);
}
void closeFile(int fd)
{
    ::_close(fd);
}
#ifndef S_ISFIFO
#define S_ISFIFO(m) (((m)&_S_IFMT) == _S_IFIFO)
#endif
#else
using FileStatus = struct stat;
int statPath(const std::string& path, FileStatus& st)
{
    return ::stat(path.c_str(), &st);
}
int statOpen(int fd, FileStatus& st)
{
    return ::fstat(fd, &st);
}
// Without waiting: opening a named pipe blocks until a writer opens it, which may be never.
int openForReading(const std::string& path)
{
    return ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK);
}
// The first read of a pipe, still without waiting: 0 when no program holds it open for
// writing, -1 with EAGAIN when one does but has written nothing yet. Then reads wait again.
long long readFirst(int fd, void* to, size_t n)
{
    long long got;
    do
        got = ::read(fd, to, n);
    while (got < 0 && errno == EINTR);
    const int error = errno;
    const int flags = ::fcntl(fd, F_GETFL);
    if (flags >= 0)
        ::fcntl(fd, F_SETFL, flags & ~O_NONBLOCK);
    errno = error;
    return got;
}
long long readSome(int fd, void* to, size_t n)
{
    return ::read(fd, to, n);
}
void closeFile(int fd)
{
    ::close(fd);
}
#endif

FileReadError kindError(unsigned mode)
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
            closeFile(fd);
    }
};

// Opens `path` for reading after looking at what it is: on success `file` is open and `st`
// describes it, a regular file of at most maxBytes or a pipe.
FileReadError openChecked(const std::string& path, size_t maxBytes, Descriptor& file,
                          FileStatus& st, int* systemError)
{
    auto unreadable = [systemError](int error)
    {
        if (systemError != nullptr)
            *systemError = error;
        return FileReadError::unreadable;
    };

    // Looked at before opening: opening a device can have effects of its own.
    if (statPath(path, st) != 0)
        return errno == ENOENT || errno == ENOTDIR ? FileReadError::missing : unreadable(errno);
    if (const FileReadError e = kindError(st.st_mode); e != FileReadError::none)
        return e;
    if (S_ISREG(st.st_mode) && static_cast<uint64_t>(st.st_size) > maxBytes)
        return FileReadError::tooLarge;

    file.fd = openForReading(path);
    if (file.fd < 0)
        return errno == ENOENT ? FileReadError::missing : unreadable(errno);
    if (statOpen(file.fd, st) != 0)
        return unreadable(errno);
    if (const FileReadError e = kindError(st.st_mode); e != FileReadError::none)
        return e; // replaced between the two looks
    if (S_ISREG(st.st_mode) && static_cast<uint64_t>(st.st_size) > maxBytes)
        return FileReadError::tooLarge;
    return FileReadError::none;
}

} // namespace

FileReadError readFileData(const std::string& path, size_t maxBytes, FileData& out,
                           int* systemError, FileAccess access)
{
    out = FileData{};
    auto unreadable = [systemError](int error)
    {
        if (systemError != nullptr)
            *systemError = error;
        return FileReadError::unreadable;
    };
    Descriptor file{-1};
    FileStatus st{};
    if (const FileReadError e = openChecked(path, maxBytes, file, st, systemError);
        e != FileReadError::none)
        return e;

#ifndef _WIN32
    if (access == FileAccess::mapLarge && S_ISREG(st.st_mode) &&
        static_cast<uint64_t>(st.st_size) >= mapFromBytes)
    {
        // All pages at once where the system can (MAP_POPULATE), not one fault per page.
        // Where the file cannot be mapped, it is read.
#ifdef MAP_POPULATE
        constexpr int populate = MAP_POPULATE;
#else
        constexpr int populate = 0;
#endif
        const auto size = static_cast<size_t>(st.st_size);
        void* const p = ::mmap(nullptr, size, PROT_READ, MAP_PRIVATE | populate, file.fd, 0);
        if (p != MAP_FAILED)
        {
            out.mapping = FileMapping(static_cast<const uint8_t*>(p), size);
            out.size = size;
            return FileReadError::none;
        }
    }
#else
    (void)access;
#endif

    // A regular file is read into a buffer of its size plus one byte, which only a file that
    // grew meanwhile fills; a pipe's buffer grows as it goes, by realloc, which moves the
    // pages of a large block (mremap) instead of copying them. Either way nothing past
    // maxBytes + 1 is ever held.
    const bool pipe = S_ISFIFO(st.st_mode);
    size_t capacity = pipe ? size_t(1) << 16 : static_cast<size_t>(st.st_size) + 1;
    capacity = std::min(capacity, maxBytes + 1);
    std::unique_ptr<uint8_t, FileData::Free> buffer(static_cast<uint8_t*>(std::malloc(capacity)));
    if (!buffer)
        return unreadable(ENOMEM);
    size_t size = 0;
    for (bool first = true;; first = false)
    {
        if (size == capacity)
        {
            if (capacity > maxBytes)
                return FileReadError::tooLarge;
            const size_t grown = std::min(capacity * 2, maxBytes + 1);
            auto* larger = static_cast<uint8_t*>(std::realloc(buffer.get(), grown));
            if (larger == nullptr)
                return unreadable(ENOMEM);
            buffer.release();
            buffer.reset(larger);
            capacity = grown;
        }
        const long long n = first && pipe ? readFirst(file.fd, buffer.get(), capacity)
                                          : readSome(file.fd, buffer.get() + size, capacity - size);
        if (n < 0)
        {
            if (errno == EINTR)
                continue;
            if (first && pipe && (errno == EAGAIN || errno == EWOULDBLOCK))
                continue; // a writer is there: wait for it from now on
            return unreadable(errno);
        }
        if (n == 0)
        {
            if (first && pipe)
                return FileReadError::noWriter;
            break;
        }
        size += static_cast<size_t>(n);
    }
    out.bytes = std::move(buffer);
    out.size = size;
    return FileReadError::none;
}

FileReadError readFilePieces(const std::string& path, size_t maxBytes, size_t pieceBytes,
                             const std::function<void(int64_t size)>& begin,
                             const std::function<void(const uint8_t* data, size_t size)>& piece,
                             int* systemError)
{
    auto unreadable = [systemError](int error)
    {
        if (systemError != nullptr)
            *systemError = error;
        return FileReadError::unreadable;
    };
    Descriptor file{-1};
    FileStatus st{};
    if (const FileReadError e = openChecked(path, maxBytes, file, st, systemError);
        e != FileReadError::none)
        return e;
    const bool pipe = S_ISFIFO(st.st_mode);
    begin(pipe ? -1 : static_cast<int64_t>(st.st_size));
    std::unique_ptr<uint8_t[]> buffer(new uint8_t[pieceBytes]);
    uint64_t total = 0;
    for (bool first = true;; first = false)
    {
        const long long n = first && pipe ? readFirst(file.fd, buffer.get(), pieceBytes)
                                          : readSome(file.fd, buffer.get(), pieceBytes);
        if (n < 0)
        {
            if (errno == EINTR)
                continue;
            if (first && pipe && (errno == EAGAIN || errno == EWOULDBLOCK))
                continue; // a writer is there: wait for it from now on
            return unreadable(errno);
        }
        if (n == 0)
        {
            if (first && pipe)
                return FileReadError::noWriter;
            return FileReadError::none;
        }
        total += static_cast<uint64_t>(n);
        if (total > maxBytes)
            return FileReadError::tooLarge;
        piece(buffer.get(), static_cast<size_t>(n));
    }
}

} // namespace zoral
