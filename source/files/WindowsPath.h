// Paths on Windows. Zoral holds every path as UTF-8 text, as on other systems; the Win32 and C
// library calls that take a path get it as UTF-16 through these functions.
#pragma once

#ifdef _WIN32

#include <string>

namespace zoral::windows
{

// UTF-8 to UTF-16. False when the text is not UTF-8 or holds a zero byte.
bool toWide(const std::string& utf8, std::wstring& out);

// UTF-16 to UTF-8 (an unpaired surrogate becomes U+FFFD).
std::string toUtf8(const std::wstring& wide);

// The absolute form of a path as the system resolves it: "." and ".." applied, trailing dots
// and spaces of names dropped, and a DOS device name ("NUL", "con.txt", "COM1", in any folder)
// turned into its device path "\\.\NAME". Empty when the system cannot resolve it.
std::wstring fullPath(const std::wstring& path);

// Whether a full path leads to a device rather than to a file on a drive or a share: "\\.\"
// or "\\?\" followed by anything but a drive ("C:\") or a share ("UNC\").
bool isDevicePath(const std::wstring& full);

// The "\\?\" form of a full path, which the wide-character calls take beyond MAX_PATH (260)
// characters, so that a long target's temporary stays reachable.
std::wstring extendedPath(const std::wstring& full);

// The system's own text for an error of GetLastError(), in UTF-8, on one line.
std::string errorText(unsigned long error);

} // namespace zoral::windows

#endif
