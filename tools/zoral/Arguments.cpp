/*
 * Lists the program's arguments and tells whether standard error is a terminal, with one body for
 * Windows and one for other systems. Windows splits the process command line anew and uses argc
 * and argv only if that fails; elsewhere argv is copied unchanged.
 */
#include "zoral/Arguments.h"

#ifdef _WIN32
#include "files/WindowsPath.h"

#include <cstdio>
#include <io.h>
#include <windows.h>
// After windows.h, which it needs.
#include <shellapi.h>
#else
#include <unistd.h>
#endif

namespace zoral::tool
{

#ifdef _WIN32

std::vector<std::string> utf8Arguments(int argc, char** argv)
{
    int count = 0;
    LPWSTR* wide = ::CommandLineToArgvW(::GetCommandLineW(), &count);
    // The fallback text stays in whatever encoding main() received.
    if (wide == nullptr)
        return std::vector<std::string>(argv, argv + argc);
    std::vector<std::string> out;
    for (int i = 0; i < count; ++i)
        out.push_back(windows::toUtf8(wide[i]));
    ::LocalFree(wide);
    return out;
}

bool standardErrorIsTerminal()
{
    return ::_isatty(::_fileno(stderr)) != 0;
}

#else

std::vector<std::string> utf8Arguments(int argc, char** argv)
{
    return std::vector<std::string>(argv, argv + argc);
}

bool standardErrorIsTerminal()
{
    return ::isatty(STDERR_FILENO) != 0;
}

#endif

} // namespace zoral::tool
