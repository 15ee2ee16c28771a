// The output set's file system calls on Windows: the same promises as elsewhere, kept with
// Win32 calls on UTF-16 paths. Files are told apart by volume serial number and file ID; a
// temporary is marked for deletion from the moment it is created until the commit, so the
// system removes it whenever the process ends first, even when it is killed.
#include "zoral/OutputsShared.h"
#include "zoral/ToolError.h"

#include "files/WindowsPath.h"

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdint>
#include <fcntl.h>
#include <io.h>
#include <mutex>
#include <windows.h>

namespace zoral::tool
{

namespace
{

using windows::extendedPath;
using windows::fullPath;
using windows::isDevicePath;
using windows::toUtf8;
using windows::toWide;

[[noreturn]] void throwWindowsError(const std::string& path, const char* what, DWORD error)
{
    throw ToolError{shown(path) + ": " + what + " (" + windows::errorText(error) + ")"};
}

// --- Removal on Ctrl-C, Ctrl-Break and console close ------------------------------------------
// The console runs its control handler on a thread of its own while the main thread goes on.
// The handler takes the lock that the commit holds, so it neither interrupts a commit half
// done nor lets one start; it removes the temporaries and ends the process at once, with the
// status Windows gives a process ended by Ctrl-C. The commit takes the lock again to forget a
// renamed temporary, hence a recursive one.

std::recursive_mutex temporariesLock;
std::vector<std::wstring>& liveTemporaries()
{
    static std::vector<std::wstring> paths;
    return paths;
}

BOOL WINAPI removeTemporariesAndExit(DWORD event)
{
    if (event != CTRL_C_EVENT && event != CTRL_BREAK_EVENT && event != CTRL_CLOSE_EVENT &&
        event != CTRL_LOGOFF_EVENT && event != CTRL_SHUTDOWN_EVENT)
        return FALSE;
    temporariesLock.lock(); // held until the process is gone
    for (const std::wstring& path : liveTemporaries())
        ::DeleteFileW(path.c_str());
    ::TerminateProcess(::GetCurrentProcess(), STATUS_CONTROL_C_EXIT);
    return TRUE;
}

int registerTemporary(const std::wstring& path)
{
    std::lock_guard<std::recursive_mutex> lock(temporariesLock);
    liveTemporaries().push_back(path);
    return 0;
}

void forgetTemporary(const std::wstring& path)
{
    std::lock_guard<std::recursive_mutex> lock(temporariesLock);
    auto& paths = liveTemporaries();
    paths.erase(std::remove(paths.begin(), paths.end(), path), paths.end());
}

// --- Files ------------------------------------------------------------------------------------

struct Handle
{
    HANDLE h = INVALID_HANDLE_VALUE;
    Handle() = default;
    explicit Handle(HANDLE handle) : h(handle) {}
    Handle(const Handle&) = delete;
    Handle& operator=(const Handle&) = delete;
    ~Handle()
    {
        if (valid())
            ::CloseHandle(h);
    }
    bool valid() const { return h != INVALID_HANDLE_VALUE; }
};

constexpr DWORD shareAll = FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE;

// Opens a file or a folder (through symbolic links) to look at, with no access to its data.
HANDLE openToLookAt(const std::wstring& path)
{
    return ::CreateFileW(path.c_str(), FILE_READ_ATTRIBUTES, shareAll, nullptr, OPEN_EXISTING,
                         FILE_FLAG_BACKUP_SEMANTICS, nullptr);
}

// Whether the file at `path` can take a replacement now: writable, and held open by nobody
// who would keep it from being replaced.
DWORD replaceableError(const std::wstring& path)
{
    Handle h(::CreateFileW(path.c_str(), GENERIC_WRITE | DELETE, shareAll, nullptr, OPEN_EXISTING,
                           0, nullptr));
    return h.valid() ? ERROR_SUCCESS : ::GetLastError();
}

std::wstring upperCase(const std::wstring& name)
{
    if (name.empty())
        return name;
    std::wstring out(name.size() * 2 + 8, L'\0');
    const int n = ::LCMapStringEx(LOCALE_NAME_INVARIANT, LCMAP_UPPERCASE, name.c_str(),
                                  static_cast<int>(name.size()), out.data(),
                                  static_cast<int>(out.size()), nullptr, nullptr, 0);
    if (n <= 0)
        return name;
    out.resize(static_cast<size_t>(n));
    return out;
}

size_t nameLimitOf(HANDLE folder)
{
    DWORD limit = 0;
    if (::GetVolumeInformationByHandleW(folder, nullptr, 0, nullptr, &limit, nullptr, nullptr, 0) &&
        limit > 0)
        return limit;
    return 255;
}

bool processIsGone(DWORD pid)
{
    Handle process(::OpenProcess(SYNCHRONIZE, FALSE, pid));
    if (process.h == nullptr)
    {
        process.h = INVALID_HANDLE_VALUE;
        return ::GetLastError() == ERROR_INVALID_PARAMETER; // no such process
    }
    return ::WaitForSingleObject(process.h, 0) == WAIT_OBJECT_0;
}

// Removes temporaries of this stem in the folder whose process is gone (left by a run on a
// machine that lost its power: a killed process takes its temporaries with it).
void removeStaleTemporaries(const std::wstring& folder, const std::wstring& stem)
{
    WIN32_FIND_DATAW found{};
    const std::wstring pattern = folder + L"\\" + stem + L"*";
    HANDLE search = ::FindFirstFileExW(pattern.c_str(), FindExInfoBasic, &found,
                                       FindExSearchNameMatch, nullptr, 0);
    if (search == INVALID_HANDLE_VALUE)
        return;
    do
    {
        const std::wstring name = found.cFileName;
        if (name.size() <= stem.size() || name.compare(0, stem.size(), stem) != 0)
            continue;
        const std::wstring digits = name.substr(stem.size());
        if (digits.size() > 10 || digits.find_first_not_of(L"0123456789") != std::wstring::npos)
            continue;
        const unsigned long long pid = std::wcstoull(digits.c_str(), nullptr, 10);
        if (pid == 0 || pid > UINT32_MAX || !processIsGone(static_cast<DWORD>(pid)))
            continue;
        ::DeleteFileW((folder + L"\\" + name).c_str());
    } while (::FindNextFileW(search, &found));
    ::FindClose(search);
}

// The folder part of a path as the user wrote it, for messages.
std::string folderAsGiven(const std::string& path)
{
    const size_t slash = path.find_last_of("/\\");
    if (slash != std::string::npos)
        return slash == 0 ? path.substr(0, 1) : path.substr(0, slash);
    if (path.size() >= 2 && path[1] == ':')
        return path.substr(0, 2);
    return ".";
}

// The attributes a finished file takes: a replaced file's own (hidden, system, not indexed),
// and "archive", which says that it changed since the last backup.
DWORD finalAttributes(bool replaces, DWORD old)
{
    constexpr DWORD kept =
        FILE_ATTRIBUTE_HIDDEN | FILE_ATTRIBUTE_SYSTEM | FILE_ATTRIBUTE_NOT_CONTENT_INDEXED;
    return (replaces ? old & kept : 0) | FILE_ATTRIBUTE_ARCHIVE;
}

bool setDeleteOnClose(HANDLE h, bool remove)
{
    FILE_DISPOSITION_INFO disposition{};
    disposition.DeleteFile = remove ? TRUE : FALSE;
    return ::SetFileInformationByHandle(h, FileDispositionInfo, &disposition, sizeof disposition) !=
           0;
}

} // namespace

void OutputSystem::installHandlers()
{
    static bool installed = false;
    if (installed)
        return;
    installed = true;
    ::SetConsoleCtrlHandler(removeTemporariesAndExit, TRUE);
}

bool OutputSystem::identify(const std::string& path, Identity& out)
{
    std::wstring wide;
    if (!toWide(path, wide))
        return false;
    const std::wstring full = fullPath(wide);
    if (full.empty() || isDevicePath(full))
        return false;
    Handle h(openToLookAt(extendedPath(full)));
    BY_HANDLE_FILE_INFORMATION info{};
    if (!h.valid() || !::GetFileInformationByHandle(h.h, &info))
        return false;
    out = {
        info.dwVolumeSerialNumber, (uint64_t(info.nFileIndexHigh) << 32) | info.nFileIndexLow, {}};
    return true;
}

void OutputSystem::locate(Output& o)
{
    const std::string& path = o.path;
    auto refuse = [&path](const std::string& why) { return ToolError{shown(path) + ": " + why}; };

    std::wstring wide;
    if (!toWide(path, wide))
        throw refuse("is not a UTF-8 file name");
    const std::wstring full = fullPath(wide);
    if (full.empty())
        throw refuse("is not a file name");
    // NUL, CON, COM1 and their kind, in any folder and with any extension where the system
    // takes them so, or a \\.\ path: the system's own spelling of the full path says so.
    if (isDevicePath(full))
        throw refuse("is a device, not a file");
    const std::wstring given = extendedPath(full);
    const size_t slash = full.find_last_of(L'\\');
    const std::wstring fullName = slash == std::wstring::npos ? full : full.substr(slash + 1);
    if (fullName.empty())
    {
        // A folder written with its trailing separator ("somedir\" or "somedir/").
        const DWORD attributes = ::GetFileAttributesW(given.c_str());
        if (attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0)
            throw refuse("is a folder, not a file");
    }
    // A colon in a name reaches a stream inside another file ("x.wav:s" is part of x.wav).
    if (fullName.empty() || fullName == L"." || fullName == L".." ||
        fullName.find(L':') != std::wstring::npos)
        throw refuse("is not a file name");

    std::wstring target = given;
    Handle existing(openToLookAt(given));
    const bool exists = existing.valid();
    if (!exists)
    {
        const DWORD error = ::GetLastError();
        if (error == ERROR_FILE_NOT_FOUND)
        {
            const DWORD attributes = ::GetFileAttributesW(given.c_str());
            if (attributes != INVALID_FILE_ATTRIBUTES &&
                (attributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0)
                throw refuse("is a symbolic link to a missing file");
        }
        else if (error != ERROR_PATH_NOT_FOUND)
        {
            throwWindowsError(path, "cannot be written", error);
        }
    }
    if (exists)
    {
        if (::GetFileType(existing.h) != FILE_TYPE_DISK)
            throw refuse("is a device, not a file");
        BY_HANDLE_FILE_INFORMATION info{};
        if (!::GetFileInformationByHandle(existing.h, &info))
            throwWindowsError(path, "cannot be written", ::GetLastError());
        if ((info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0)
            throw refuse("is a folder, not a file");
        if ((info.dwFileAttributes & FILE_ATTRIBUTE_READONLY) != 0)
            throw refuse("is read-only");
        o.identity = {info.dwVolumeSerialNumber,
                      (uint64_t(info.nFileIndexHigh) << 32) | info.nFileIndexLow,
                      {}};
        o.replaces = true;
        o.attributes = info.dwFileAttributes;
        // Through symbolic links: the file they lead to is replaced, the links stay.
        std::wstring finalPath(MAX_PATH, L'\0');
        for (;;)
        {
            const DWORD n = ::GetFinalPathNameByHandleW(existing.h, finalPath.data(),
                                                        static_cast<DWORD>(finalPath.size()),
                                                        FILE_NAME_NORMALIZED | VOLUME_NAME_DOS);
            if (n == 0)
            {
                finalPath.clear();
                break;
            }
            if (n < finalPath.size())
            {
                finalPath.resize(n);
                break;
            }
            finalPath.assign(n, L'\0');
        }
        if (!finalPath.empty())
            target = extendedPath(finalPath);
        const DWORD error = replaceableError(target);
        if (error == ERROR_ACCESS_DENIED)
            throw refuse("is read-only");
        if (error != ERROR_SUCCESS)
            throwWindowsError(path, "cannot be written", error);
    }

    const size_t cut = target.find_last_of(L'\\');
    const std::wstring folder = target.substr(0, cut);
    const std::wstring name = target.substr(cut + 1);
    Handle folderHandle(openToLookAt(folder));
    if (!folderHandle.valid())
        throw refuse("its folder " + shown(folderAsGiven(path)) + " does not exist");
    BY_HANDLE_FILE_INFORMATION folderInfo{};
    if (!::GetFileInformationByHandle(folderHandle.h, &folderInfo))
        throwWindowsError(path, "cannot be written", ::GetLastError());
    if ((folderInfo.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) == 0)
        throw refuse(shown(folderAsGiven(path)) + " is not a folder");
    if (!exists)
        o.identity = {folderInfo.dwVolumeSerialNumber,
                      (uint64_t(folderInfo.nFileIndexHigh) << 32) | folderInfo.nFileIndexLow,
                      toUtf8(upperCase(name))};
    o.target = target;
    o.folder = folder;
    o.name = toUtf8(name);
    o.nameLimit = nameLimitOf(folderHandle.h);
}

void OutputSystem::createTemporary(Output& o, const std::string& stemText,
                                   const std::string& backupStemText)
{
    std::wstring stem, backupStem;
    if (!toWide(stemText, stem) || !toWide(backupStemText, backupStem))
        throw ToolError{shown(o.path) + ": is not a file name"};
    removeStaleTemporaries(o.folder, stem);
    const std::wstring pid = std::to_wstring(::GetCurrentProcessId());
    o.temporary = o.folder + L"\\" + stem + pid;
    o.backup = o.folder + L"\\" + backupStem + pid;
    o.slot = registerTemporary(o.temporary);
    auto create = [&o]()
    {
        return ::CreateFileW(o.temporary.c_str(), GENERIC_READ | GENERIC_WRITE | DELETE,
                             FILE_SHARE_READ | FILE_SHARE_DELETE, nullptr, CREATE_NEW,
                             FILE_ATTRIBUTE_HIDDEN, nullptr);
    };
    HANDLE h = create();
    if (h == INVALID_HANDLE_VALUE && ::GetLastError() == ERROR_FILE_EXISTS)
    {
        // Left by an earlier process with our number.
        ::DeleteFileW(o.temporary.c_str());
        h = create();
    }
    if (h == INVALID_HANDLE_VALUE)
    {
        const DWORD error = ::GetLastError();
        forgetTemporary(o.temporary);
        o.temporary.clear();
        throwWindowsError(o.path, "cannot be written", error);
    }
    // From here until the commit the system deletes the temporary when the process ends.
    setDeleteOnClose(h, true);
    o.fd = ::_open_osfhandle(reinterpret_cast<intptr_t>(h), _O_BINARY);
    if (o.fd < 0)
    {
        const int error = errno;
        ::CloseHandle(h);
        forgetTemporary(o.temporary);
        o.temporary.clear();
        throwSystemError(o.path, "cannot be written", error);
    }
}

void OutputSystem::write(const Output& o, const void* data, size_t size)
{
    const auto* p = static_cast<const char*>(data);
    while (size > 0)
    {
        const int n = ::_write(o.fd, p, static_cast<unsigned>(std::min<size_t>(size, 1u << 30)));
        if (n < 0)
            throwSystemError(o.path, "cannot be written", errno);
        p += n;
        size -= static_cast<size_t>(n);
    }
}

void OutputSystem::discard(Output& o)
{
    if (o.fd >= 0)
        ::_close(o.fd); // still marked for deletion: this removes it
    o.fd = -1;
    if (!o.temporary.empty())
    {
        ::DeleteFileW(o.temporary.c_str());
        forgetTemporary(o.temporary);
    }
    o.temporary.clear();
    o.slot = -1;
}

void OutputSystem::finish(Output& o)
{
    // Every replaced file must still take its replacement before the first is made: a rename
    // refused half-way would leave some outputs new and some old.
    if (o.replaces)
    {
        const DWORD attributes = ::GetFileAttributesW(o.target.c_str());
        if (attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_READONLY) != 0)
            throw ToolError{shown(o.path) + ": is read-only"};
        if (const DWORD error = replaceableError(o.target); error != ERROR_SUCCESS)
            throwWindowsError(o.path, "cannot be written", error);
    }
    const HANDLE h = reinterpret_cast<HANDLE>(::_get_osfhandle(o.fd));
    FILE_BASIC_INFO basic{};
    basic.FileAttributes = finalAttributes(o.replaces, o.attributes);
    if (!setDeleteOnClose(h, false) ||
        !::SetFileInformationByHandle(h, FileBasicInfo, &basic, sizeof basic))
        throwWindowsError(o.path, "cannot be written", ::GetLastError());
    const int fd = o.fd;
    o.fd = -1;
    if (::_close(fd) != 0)
        throwSystemError(o.path, "cannot be written", errno);
}

bool OutputSystem::keepAside(const Output& o)
{
    ::DeleteFileW(o.backup.c_str()); // left by an earlier process with our number
    return ::CreateHardLinkW(o.backup.c_str(), o.target.c_str(), nullptr) != 0;
}

std::string OutputSystem::replace(Output& o)
{
    if (!::MoveFileExW(o.temporary.c_str(), o.target.c_str(),
                       MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH))
        return shown(o.path) + ": cannot be written (" + windows::errorText(::GetLastError()) + ")";
    forgetTemporary(o.temporary);
    o.temporary.clear();
    o.slot = -1;
    return "";
}

bool OutputSystem::putBack(const Output& o)
{
    if (!o.replaces)
        return ::DeleteFileW(o.target.c_str()) != 0;
    return !o.backup.empty() &&
           ::MoveFileExW(o.backup.c_str(), o.target.c_str(),
                         MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH) != 0;
}

void OutputSystem::removeBackup(const Output& o)
{
    ::DeleteFileW(o.backup.c_str());
}

// The console's handler waits for the lock, so a Ctrl-C during the renames takes effect once
// they are over.
OutputSystem::CommitSection::CommitSection()
{
    temporariesLock.lock();
}

OutputSystem::CommitSection::~CommitSection()
{
    temporariesLock.unlock();
}

// Files are never mapped here (see readFileData): nothing to watch.
MappedInputGuard::MappedInputGuard(const FileData&, const std::string&) {}

MappedInputGuard::~MappedInputGuard() = default;

} // namespace zoral::tool
