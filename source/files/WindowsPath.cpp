/*
 * Converts path text between UTF-8 and UTF-16 and classifies and rewrites full paths for Win32
 * calls. The two conversions ask for the needed length first and then fill a buffer of that size.
 * isDevicePath and extendedPath look just at the prefix, so they expect a path already resolved,
 * as fullPath returns it.
 */
#include "files/WindowsPath.h"

#ifdef _WIN32

#include <cwctype>
#include <windows.h>

namespace zoral::windows
{

bool toWide(const std::string& utf8, std::wstring& out)
{
    out.clear();
    if (utf8.empty())
        return true;
    // A zero byte would end the path early in calls that take a terminated string, and the length
    // must fit the int passed below.
    if (utf8.find('\0') != std::string::npos || utf8.size() > 0x7FFFFFFF)
        return false;
    const int size = static_cast<int>(utf8.size());
    // Without a buffer the call returns the length needed. The flag makes malformed UTF-8 yield 0
    // rather than replacement characters.
    const int n =
        ::MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, utf8.data(), size, nullptr, 0);
    if (n <= 0)
        return false;
    out.resize(static_cast<size_t>(n));
    return ::MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, utf8.data(), size, out.data(), n) ==
           n;
}

std::string toUtf8(const std::wstring& wide)
{
    if (wide.empty() || wide.size() > 0x7FFFFFFF)
        return {};
    const int size = static_cast<int>(wide.size());
    const int n =
        ::WideCharToMultiByte(CP_UTF8, 0, wide.data(), size, nullptr, 0, nullptr, nullptr);
    if (n <= 0)
        return {};
    std::string out(static_cast<size_t>(n), '\0');
    ::WideCharToMultiByte(CP_UTF8, 0, wide.data(), size, out.data(), n, nullptr, nullptr);
    return out;
}

std::wstring fullPath(const std::wstring& path)
{
    if (path.empty())
        return {};
    std::wstring out(MAX_PATH, L'\0');
    for (;;)
    {
        // On success n excludes the terminating zero and is below the buffer size. Otherwise it is
        // the size required, and the loop tries again, since the current directory can change
        // between calls.
        const DWORD n =
            ::GetFullPathNameW(path.c_str(), static_cast<DWORD>(out.size()), out.data(), nullptr);
        if (n == 0)
            return {};
        if (n < out.size())
        {
            out.resize(n);
            return out;
        }
        out.assign(n, L'\0'); // n counts the terminating zero when the buffer was too small
    }
}

namespace
{

bool startsWith(const std::wstring& s, const wchar_t* prefix)
{
    return s.compare(0, std::wcslen(prefix), prefix) == 0;
}

bool isDriveRoot(const std::wstring& s, size_t at)
{
    // The size test comes first and guards the three indexed reads.
    return s.size() >= at + 3 && std::iswalpha(s[at]) && s[at + 1] == L':' && s[at + 2] == L'\\';
}

} // namespace

bool isDevicePath(const std::wstring& full)
{
    if (!startsWith(full, L"\\\\.\\") && !startsWith(full, L"\\\\?\\"))
        return false;
    // Offset 4 is just behind either prefix. "\\.\NUL" is a device, "\\?\C:\a" is not; a share
    // needs at least one character after "UNC\".
    return !isDriveRoot(full, 4) &&
           !(full.size() > 8 && _wcsnicmp(full.c_str() + 4, L"UNC\\", 4) == 0);
}

std::wstring extendedPath(const std::wstring& full)
{
    // The longer prefixes are tested first because they also begin with two backslashes and would
    // otherwise be taken for shares. A share "\\srv\dir" becomes "\\?\UNC\srv\dir".
    if (startsWith(full, L"\\\\?\\"))
        return full;
    if (startsWith(full, L"\\\\.\\"))
        return L"\\\\?\\" + full.substr(4);
    if (startsWith(full, L"\\\\"))
        return L"\\\\?\\UNC\\" + full.substr(2);
    return L"\\\\?\\" + full;
}

std::string errorText(unsigned long error)
{
    wchar_t* text = nullptr;
    // With ALLOCATE_BUFFER the system allocates the text and stores its address in the pointer
    // passed, hence the cast; it is copied before LocalFree releases it.
    const DWORD n = ::FormatMessageW(
        FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS,
        nullptr, error, 0, reinterpret_cast<wchar_t*>(&text), 0, nullptr);
    std::wstring message = n > 0 && text != nullptr ? std::wstring(text, n) : std::wstring();
    if (text != nullptr)
        ::LocalFree(text);
    for (wchar_t& c : message)
        if (c == L'\r' || c == L'\n')
            c = L' ';
    // Line breaks are blanks by now, so "Access is denied." with its line end is trimmed to
    // "Access is denied".
    while (!message.empty() && (message.back() == L' ' || message.back() == L'.'))
        message.pop_back();
    if (message.empty())
        return "Windows error " + std::to_string(error);
    return toUtf8(message);
}

} // namespace zoral::windows

#endif
