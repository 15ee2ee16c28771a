#include "Platform.h"

#include <cstdlib>

#if defined(_WIN32)
#include <windows.h>
#else
#include <dlfcn.h>
#endif

namespace vsthost::platform
{

#if defined(_WIN32)

void* loadLibrary(const char* path, std::string& error)
{
    HMODULE module = ::LoadLibraryA(path);
    if (module == nullptr)
        error = "LoadLibrary failed with error " + std::to_string(::GetLastError());
    return reinterpret_cast<void*>(module);
}

void* findSymbol(void* library, const char* name)
{
    return reinterpret_cast<void*>(::GetProcAddress(static_cast<HMODULE>(library), name));
}

void dispatchPendingMessages()
{
    MSG message;
    while (::PeekMessageA(&message, nullptr, 0, 0, PM_REMOVE))
    {
        ::TranslateMessage(&message);
        ::DispatchMessageA(&message);
    }
}

// cmd.exe: double quotes around each argument (the paths here hold no quotes).
std::string quoted(const std::string& text)
{
    return "\"" + text + "\"";
}

// std::system hands the line to "cmd /c", which strips the first and the last quote of a line
// that starts with one; one more pair keeps the quoted program name intact.
int runCommand(const std::string& command)
{
    return std::system(("\"" + command + "\"").c_str());
}

#else

void* loadLibrary(const char* path, std::string& error)
{
    void* handle = ::dlopen(path, RTLD_NOW | RTLD_LOCAL);
    if (handle == nullptr)
        error = ::dlerror();
    return handle;
}

void* findSymbol(void* library, const char* name)
{
    return ::dlsym(library, name);
}

void dispatchPendingMessages() {}

// sh: single quotes around the argument, each single quote inside closed, escaped, reopened.
std::string quoted(const std::string& text)
{
    std::string result = "'";
    for (const char c : text)
        result += c == '\'' ? std::string("'\\''") : std::string(1, c);
    return result + "'";
}

int runCommand(const std::string& command)
{
    return std::system(command.c_str());
}

#endif

} // namespace vsthost::platform
