// What the harness needs of the operating system: loading the plug-in binary, finding its
// entry point, letting the plug-in's message thread work, and running the zoral tool.
#pragma once

#include <string>

namespace vsthost::platform
{

// Loads a shared library (a .so with dlopen, a .dll with LoadLibrary); nullptr on failure,
// with the system's reason in `error`.
void* loadLibrary(const char* path, std::string& error);
void* findSymbol(void* library, const char* name);

// On Windows a plug-in's framework posts work to the thread that created it, which must run a
// message loop: this dispatches whatever is waiting. Elsewhere the framework has a thread of
// its own and this does nothing.
void dispatchPendingMessages();

// `text` as one argument of a command for runCommand.
std::string quoted(const std::string& text);
// Runs a command line through the system's shell; its exit status (0 on success).
int runCommand(const std::string& command);

} // namespace vsthost::platform
