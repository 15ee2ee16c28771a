/*
 * Gives window tests a private Xvfb server, a window on it to host an editor, and input and
 * screenshots made by running xdotool and import. Screen::get comes first: it starts the server,
 * opens the one Xlib connection that HostWindow borrows, and sets DISPLAY, through which the
 * spawned tools find the same server. Input and screenshot go through runProgram, which keeps
 * calling the idle function while the tool runs, and the waits on a window go through pollUntil
 * for the same reason. Child output lands in unlinked scratch files that are read back for error
 * messages.
 */
#include "window/XScreen.h"

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>

#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <memory>
#include <poll.h>
#include <spawn.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

// POSIX leaves it to the program to declare this. runProgram passes it on, so a child sees the
// DISPLAY that Screen::get has set.
extern char** environ;

namespace xtest
{

namespace
{

using Clock = std::chrono::steady_clock;

// Tries each directory of PATH in turn. With "/usr/bin:/bin" (13 characters) the first entry ends
// at 8, the second starts at 9 and ends at 13, and start then becomes 14, which ends the loop.
bool onPath(const std::string& program)
{
    const char* path = std::getenv("PATH");
    std::string dirs = path != nullptr ? path : "/usr/bin:/bin";
    size_t start = 0;
    while (start <= dirs.size())
    {
        size_t end = dirs.find(':', start);
        if (end == std::string::npos)
            end = dirs.size();
        const std::string file = dirs.substr(start, end - start) + "/" + program;
        if (::access(file.c_str(), X_OK) == 0)
            return true;
        start = end + 1;
    }
    return false;
}

// The child wrote through a duplicate of this descriptor and so moved the shared file offset to
// the end; without the rewind the first read would return nothing. A read error ends the loop like
// the end of the file, leaving the text read so far.
std::string readAll(int fd)
{
    std::string text;
    ::lseek(fd, 0, SEEK_SET);
    char buffer[4096];
    ssize_t n;
    while ((n = ::read(fd, buffer, sizeof buffer)) > 0)
        text.append(buffer, static_cast<size_t>(n));
    return text;
}

// An unnamed scratch file for a child's output.
int scratchFile()
{
    // mkostemp writes the chosen name into this array, so it cannot be a pointer to a literal.
    // With the name unlinked at once, the file vanishes when its last descriptor closes, even
    // after a crash. Close-on-exec applies to this descriptor only, not to the copies that dup2
    // makes for a child.
    char name[] = "/tmp/zoral-xtest.XXXXXX";
    const int fd = ::mkostemp(name, O_CLOEXEC);
    if (fd >= 0)
        ::unlink(name);
    return fd;
}

// The result points into the strings of `args`, so `args` must stay alive and unchanged until the
// exec or spawn is done. The closing null pointer is what marks the end of the list for exec.
std::vector<char*> argvOf(const std::vector<std::string>& args)
{
    std::vector<char*> argv;
    for (const std::string& a : args)
        argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    return argv;
}

// ":N". (Written out: GCC 12 warns falsely about `":" + std::to_string(n)`.)
std::string displayOf(int number)
{
    std::string name = ":";
    name += std::to_string(number);
    return name;
}

// Either file is enough to rule a number out: for 1000 they are /tmp/.X1000-lock and
// /tmp/.X11-unix/X1000. A "free" answer can be outdated a moment later, which is why startServer
// checks again what the server reports.
bool displayInUse(int number)
{
    struct stat st;
    const std::string lock = "/tmp/.X" + std::to_string(number) + "-lock";
    const std::string socket = "/tmp/.X11-unix/X" + std::to_string(number);
    return ::stat(lock.c_str(), &st) == 0 || ::stat(socket.c_str(), &st) == 0;
}

// Starts Xvfb on this display number and waits until it accepts clients (it writes the
// number to -displayfd then). Returns its pid, or -1 when it did not come up (the number was
// taken meanwhile by another test program, or the server failed: `log` says why).
int startServer(int number, std::string& log)
{
    // The child gets the write end as descriptor 3, the number given to -displayfd below; the
    // parent reads from the other end.
    int ready[2];
    if (::pipe2(ready, O_CLOEXEC) != 0)
        return -1;
    const int logFd = scratchFile();
    const std::vector<std::string> args = {"Xvfb",
                                           displayOf(number),
                                           "-screen",
                                           "0",
                                           std::to_string(Screen::width) + "x" +
                                               std::to_string(Screen::height) + "x24",
                                           "-nolisten",
                                           "tcp",
                                           "-noreset",
                                           "-displayfd",
                                           "3"};
    // The argument list and the parent's pid are made before the fork, because allocating memory
    // in the child is not async-signal-safe.
    std::vector<char*> argv = argvOf(args);
    const pid_t parent = ::getpid();

    // fork rather than posix_spawn: the child must ask the kernel for SIGTERM when this
    // process dies, so that a crashed or killed test leaves no server behind. Only
    // async-signal-safe calls happen between fork and exec.
    const pid_t pid = ::fork();
    if (pid == 0)
    {
        ::prctl(PR_SET_PDEATHSIG, SIGTERM);
        // The death signal only covers a parent that dies after the prctl call. If it died before,
        // the child already has another parent, and it leaves here instead of starting a server
        // nobody would stop.
        if (::getppid() != parent)
            ::_exit(127);
        // dup2 onto another number gives a copy without close-on-exec, but dup2 of 3 onto 3
        // changes nothing, so in that case the flag has to be cleared by hand or exec would close
        // the pipe.
        if (ready[1] == 3)
            ::fcntl(3, F_SETFD, 0);
        else
            ::dup2(ready[1], 3);
        if (logFd >= 0)
        {
            ::dup2(logFd, 1);
            ::dup2(logFd, 2);
        }
        ::execvp(argv[0], argv.data());
        ::_exit(127);
    }
    ::close(ready[1]);
    if (pid < 0)
    {
        ::close(ready[0]);
        if (logFd >= 0)
            ::close(logFd);
        return -1;
    }

    std::string answer;
    const auto until = Clock::now() + std::chrono::seconds(30);
    // The answer may come in pieces, so only the newline counts as complete. The poll of 100 ms
    // makes sure the deadline is looked at even when the server stays silent.
    while (answer.find('\n') == std::string::npos && Clock::now() < until)
    {
        pollfd p{ready[0], POLLIN, 0};
        if (::poll(&p, 1, 100) <= 0)
            continue;
        char buffer[32];
        // The parent has closed its own write end, so once the child is gone the read returns 0
        // instead of waiting for more.
        const ssize_t n = ::read(ready[0], buffer, sizeof buffer);
        if (n <= 0)
            break; // the server exited before it was ready
        answer.append(buffer, static_cast<size_t>(n));
    }
    ::close(ready[0]);
    // For display 1005 the expected answer is "1005" and a newline. Timeout, early exit and a
    // wrong number all end here; SIGKILL cannot be ignored, so the wait that follows comes to an
    // end.
    if (answer.find('\n') == std::string::npos || std::atoi(answer.c_str()) != number)
    {
        ::kill(pid, SIGKILL);
        ::waitpid(pid, nullptr, 0);
        // Read only after the child has been reaped, so its last words are in the file.
        if (logFd >= 0)
            log = readAll(logFd);
        if (logFd >= 0)
            ::close(logFd);
        return -1;
    }
    if (logFd >= 0)
        ::close(logFd);
    // The caller now owns this process and has to signal it and wait for it.
    return pid;
}

// On a desktop the window manager has created the ICCCM and EWMH atoms long before a host
// opens a plug-in. A bare Xvfb has none of them, and JUCE only looks them up (it does not
// create them): it then sets and reads window properties named by atom 0, and Xlib's default
// error handler, which a plug-in inside a host keeps, ends the process. Creating the atoms
// here gives the editor the screen it would find on any desktop.
void createDesktopAtoms(Display* display)
{
    const char* names[] = {
        "WM_PROTOCOLS",
        "WM_TAKE_FOCUS",
        "WM_DELETE_WINDOW",
        "WM_CHANGE_STATE",
        "WM_STATE",
        "_NET_WM_PING",
        "_NET_WM_WINDOW_TYPE",
        "_NET_WM_WINDOW_TYPE_NORMAL",
        "_NET_WM_WINDOW_TYPE_COMBO",
        "_NET_WM_STATE",
        "_NET_WM_STATE_HIDDEN",
        "_NET_WM_STATE_FULLSCREEN",
        "_NET_FRAME_EXTENTS",
        "_NET_WM_ALLOWED_ACTIONS",
        "_NET_WORKAREA",
    };
    // False is the only-if-exists argument: an atom that is missing gets created, one that exists
    // is simply looked up.
    for (const char* name : names)
        XInternAtom(display, name, False);
    XSync(display, False);
}

// While it lives, an X error (a window that went between listing it and asking about it) is
// not fatal: Xlib's default handler would end the test program.
class IgnoreXErrors
{
  public:
    // The error handler belongs to the whole process, not to one display, so these objects must
    // end in the reverse order of their creation. Syncing first delivers errors of earlier
    // requests to the handler they were meant for.
    explicit IgnoreXErrors(Display* d) : display(d)
    {
        XSync(display, False);
        previous = XSetErrorHandler([](Display*, XErrorEvent*) { return 0; });
    }
    ~IgnoreXErrors()
    {
        // Xlib reports errors late. This round trip brings in those caused during the object's
        // life while they are still ignored; without it they could reach the restored handler and
        // end the program.
        XSync(display, False);
        XSetErrorHandler(previous);
    }
    IgnoreXErrors(const IgnoreXErrors&) = delete;
    IgnoreXErrors& operator=(const IgnoreXErrors&) = delete;

  private:
    Display* display;
    XErrorHandler previous;
};

} // namespace

// Builds a message such as "not installed: xdotool (Debian package xdotool), import (Debian
// package imagemagick)"; the comma is put in only once something precedes it.
std::string missingPrograms()
{
    const struct
    {
        const char* program;
        const char* package;
    } needed[] = {{"Xvfb", "xvfb"}, {"xdotool", "xdotool"}, {"import", "imagemagick"}};
    std::string missing;
    for (const auto& n : needed)
        if (!onPath(n.program))
            missing += std::string(missing.empty() ? "" : ", ") + n.program + " (Debian package " +
                       n.package + ")";
    return missing.empty() ? "" : "not installed: " + missing;
}

// Only the exact value "1" counts; unset, empty or "true" all give false.
bool windowsRequired()
{
    const char* require = std::getenv("ZORAL_REQUIRE_HOSTS");
    return require != nullptr && std::strcmp(require, "1") == 0;
}

// Spawns the program, then alternates between a waitpid that does not block and `idle`, so an
// editor in this process can go on answering while the tool acts on it.
int runProgram(const std::vector<std::string>& args, const Idle& idle, int timeoutMs,
               std::string* output)
{
    const int outFd = scratchFile();
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    if (outFd >= 0)
    {
        // Both streams share one open file and thus one offset, so they append after each other
        // instead of overwriting.
        posix_spawn_file_actions_adddup2(&actions, outFd, 1);
        posix_spawn_file_actions_adddup2(&actions, outFd, 2);
    }
    std::vector<char*> argv = argvOf(args);
    pid_t pid = -1;
    // posix_spawnp returns the error number itself, which is why strerror gets `spawned` and not
    // errno.
    const int spawned = ::posix_spawnp(&pid, argv[0], &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    if (spawned != 0)
    {
        if (output != nullptr)
            *output = args[0] + ": " + std::strerror(spawned);
        if (outFd >= 0)
            ::close(outFd);
        return -1;
    }

    int status = 0;
    int result = -1;
    const auto until = Clock::now() + std::chrono::milliseconds(timeoutMs);
    for (;;)
    {
        const pid_t done = ::waitpid(pid, &status, WNOHANG);
        if (done == pid)
        {
            // An exit status lies between 0 and 255, so -1 cannot be mistaken for one; it also
            // stands for a program ended by a signal.
            result = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
            break;
        }
        // Checked after waitpid, so a program that has already ended is not counted as late. The
        // second waitpid reaps the killed child.
        if (Clock::now() >= until)
        {
            ::kill(pid, SIGKILL);
            ::waitpid(pid, &status, 0);
            break;
        }
        // An empty std::function would throw when called, so callers may pass one to mean no
        // idling.
        if (idle)
            idle();
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    if (outFd >= 0)
    {
        if (output != nullptr)
            *output = readAll(outFd);
        ::close(outFd);
    }
    if (result == -1 && output != nullptr)
        *output += "\n(" + args[0] + " did not finish within " + std::to_string(timeoutMs) +
                   " ms or was killed)";
    return result;
}

Screen::Screen(int serverPid, std::string name, Display* display)
    : pid(serverPid), displayName(std::move(name)), connection(display)
{
}

Screen::~Screen()
{
    // The connection is closed while the server still runs: if Xlib uses a broken connection, its
    // I/O error handler ends the process.
    if (connection != nullptr)
        XCloseDisplay(connection);
    ::kill(pid, SIGTERM);
    ::waitpid(pid, nullptr, 0);
}

// The lambda runs on the first call only, and its outcome is kept, failure included: later calls
// do not try again but report the same reason.
Screen* Screen::get(std::string* error)
{
    static std::string failure;
    static const std::unique_ptr<Screen> screen = []() -> std::unique_ptr<Screen>
    {
        if (std::string missing = missingPrograms(); !missing.empty())
        {
            failure = missing;
            return nullptr;
        }
        // Numbers from a range no other part of the tests uses (the Ardour checks point JUCE
        // at :32757, a number on which nothing may run), starting at a place that differs
        // between test programs running side by side.
        constexpr int first = 1000;
        constexpr int span = 20000;
        std::string log;
        // Process 45678 starts at 1000 + 5678 = 6678 and goes on to 6685, 6692 and so on. Numbers
        // wrap within 1000 to 20999: after 20998 comes 1005.
        int number = first + static_cast<int>(::getpid()) % span;
        for (int attempt = 0; attempt < 50; ++attempt, number = first + (number - first + 7) % span)
        {
            // A number in use takes up one of the 50 attempts too.
            if (displayInUse(number))
                continue;
            const int pid = startServer(number, log);
            if (pid < 0)
                continue;
            const std::string name = displayOf(number);
            Display* display = XOpenDisplay(name.c_str());
            if (display == nullptr)
            {
                ::kill(pid, SIGTERM);
                ::waitpid(pid, nullptr, 0);
                log = "XOpenDisplay(" + name + ") failed";
                continue;
            }
            createDesktopAtoms(display);
            ::setenv("DISPLAY", name.c_str(), 1);
            // The constructor is private, so std::make_unique could not call it. From here the
            // Screen owns both the process and the connection.
            return std::unique_ptr<Screen>(new Screen(pid, name, display));
        }
        // `log` stays empty if every number tried was already in use, and then only this sentence
        // is reported.
        failure = "Xvfb did not start on any free display number";
        if (!log.empty())
            failure += "; it said: " + log;
        return nullptr;
    }();
    if (screen == nullptr && error != nullptr)
        *error = failure;
    return screen.get();
}

// Counts the direct children of the root window. A window that disappears after the listing makes
// XGetWindowAttributes return 0 and is left out; a failed query counts as no windows.
int Screen::topLevelWindows() const
{
    Window root = 0;
    Window parent = 0;
    Window* children = nullptr;
    unsigned count = 0;
    const IgnoreXErrors ignore(connection);
    if (XQueryTree(connection, DefaultRootWindow(connection), &root, &parent, &children, &count) ==
        0)
        return 0;
    int viewable = 0;
    for (unsigned i = 0; i < count; ++i)
    {
        XWindowAttributes a;
        if (XGetWindowAttributes(connection, children[i], &a) != 0 && a.map_state == IsViewable)
            ++viewable;
    }
    if (children != nullptr)
        XFree(children);
    return viewable;
}

// The sync matters because other programs read the property over connections of their own: on
// return the server already has the new value.
void Screen::setResources(const std::string& resources) const
{
    const Atom property = XInternAtom(connection, "RESOURCE_MANAGER", False);
    if (resources.empty())
        XDeleteProperty(connection, DefaultRootWindow(connection), property);
    else
        XChangeProperty(connection, DefaultRootWindow(connection), property, XA_STRING, 8,
                        PropModeReplace, reinterpret_cast<const unsigned char*>(resources.data()),
                        static_cast<int>(resources.size()));
    XSync(connection, False);
}

HostWindow::HostWindow(Screen& screen, int x, int y, int width, int height)
    : display(screen.display()), left(x), top(y)
{
    const int s = DefaultScreen(display);
    window =
        XCreateSimpleWindow(display, RootWindow(display, s), x, y, static_cast<unsigned>(width),
                            static_cast<unsigned>(height), 0, BlackPixel(display, s), 0x404040);
    XStoreName(display, window, "Zoral test host");
    // Must come before the map request, or the MapNotify awaited below would not be sent to this
    // client and the loop would block for good.
    XSelectInput(display, window, StructureNotifyMask);
    XMapWindow(display, window);
    // Without a window manager the map happens at once; wait for its notification so that the
    // editor is put into a window that is already on the screen, as in a real host.
    XEvent event;
    do
        XWindowEvent(display, window, StructureNotifyMask, &event);
    while (event.type != MapNotify);
    // Later structure events are no longer wanted; deselecting them keeps them from piling up in a
    // queue.
    XSelectInput(display, window, NoEventMask);
    XSync(display, False);
}

HostWindow::~HostWindow()
{
    // Destroying a window also destroys the windows inside it. The sync makes sure they are gone
    // when the destructor returns.
    XDestroyWindow(display, window);
    XSync(display, False);
}

// Lists the direct children anew on every round and takes the first that fits. `width` and
// `height` may be null, and on a timeout they keep their old values.
bool HostWindow::waitForEditor(const Idle& idle, int minWidth, int minHeight, int timeoutMs,
                               int* width, int* height) const
{
    return pollUntil(
        [&]
        {
            Window root = 0;
            Window parent = 0;
            Window* children = nullptr;
            unsigned count = 0;
            if (XQueryTree(display, window, &root, &parent, &children, &count) == 0)
                return false;
            bool found = false;
            for (unsigned i = 0; i < count && !found; ++i)
            {
                XWindowAttributes a;
                if (XGetWindowAttributes(display, children[i], &a) != 0 &&
                    a.map_state == IsViewable && a.width >= minWidth && a.height >= minHeight)
                {
                    found = true;
                    if (width != nullptr)
                        *width = a.width;
                    if (height != nullptr)
                        *height = a.height;
                }
            }
            if (children != nullptr)
                XFree(children);
            return found;
        },
        idle, timeoutMs);
}

std::vector<unsigned> HostWindow::pixels(int x, int y, int width, int height) const
{
    // From the root window: its image holds what is shown, whichever window drew it.
    std::vector<unsigned> result;
    // Window coordinates become screen coordinates: with the host at 100,50, the point 10,20 is
    // read at 110,70. The area has to lie on the screen, since X answers a request beyond it with
    // an error. A null image gives an empty vector.
    XImage* image =
        XGetImage(display, DefaultRootWindow(display), left + x, top + y,
                  static_cast<unsigned>(width), static_cast<unsigned>(height), AllPlanes, ZPixmap);
    if (image == nullptr)
        return result;
    // The pixel at col,row ends up at index row * width + col; the mask keeps the 24 colour bits.
    for (int row = 0; row < height; ++row)
        for (int col = 0; col < width; ++col)
            result.push_back(static_cast<unsigned>(XGetPixel(image, col, row) & 0xffffff));
    XDestroyImage(image);
    return result;
}

bool HostWindow::hasChildWindow() const
{
    Window root = 0;
    Window parent = 0;
    Window* children = nullptr;
    unsigned count = 0;
    const IgnoreXErrors ignore(display);
    if (XQueryTree(display, window, &root, &parent, &children, &count) == 0)
        return false;
    bool mapped = false;
    for (unsigned i = 0; i < count && !mapped; ++i)
    {
        XWindowAttributes a;
        // Looser than waitForEditor: any size counts, and so does a mapped window that is not
        // viewable because an ancestor is unmapped.
        mapped = XGetWindowAttributes(display, children[i], &a) != 0 && a.map_state != IsUnmapped;
    }
    if (children != nullptr)
        XFree(children);
    return mapped;
}

void HostWindow::nudge() const
{
    Window root = 0;
    Window parent = 0;
    Window* children = nullptr;
    unsigned count = 0;
    const IgnoreXErrors ignore(display);
    if (XQueryTree(display, window, &root, &parent, &children, &count) != 0)
    {
        // Clearing with exposures on makes the server send an Expose for that one pixel. No sync
        // is needed here, as the one in the destructor of `ignore` sends the requests off.
        for (unsigned i = 0; i < count; ++i)
            XClearArea(display, children[i], 0, 0, 1, 1, True);
        if (children != nullptr)
            XFree(children);
    }
}

void HostWindow::exposeAll() const
{
    Window root = 0;
    Window parent = 0;
    Window* children = nullptr;
    unsigned count = 0;
    if (XQueryTree(display, window, &root, &parent, &children, &count) != 0)
    {
        // A width and height of 0 mean up to the right and bottom edges, hence the whole window.
        for (unsigned i = 0; i < count; ++i)
            XClearArea(display, children[i], 0, 0, 0, 0, True);
        if (children != nullptr)
            XFree(children);
    }
    XSync(display, False);
}

// Only the window's id is kept, as decimal text for xdotool's --window, so the host window must
// still exist when input is sent.
Input::Input(const HostWindow& window, Idle idleFunction)
    : windowId(std::to_string(window.id())), idle(std::move(idleFunction))
{
}

// Joins the commands into one xdotool run with a limit of 20 s. A success leaves the previous
// error text in place, so lastError() means something only after a call that returned false.
bool Input::xdotool(std::vector<std::string> args)
{
    args.insert(args.begin(), "xdotool");
    std::string output;
    const int status = runProgram(args, idle, 20000, &output);
    if (status == 0)
        return true;
    error = "xdotool";
    for (size_t i = 1; i < args.size(); ++i)
        error += " " + args[i];
    error += " exited with " + std::to_string(status) + ": " + output;
    return false;
}

bool Input::moveTo(int x, int y)
{
    return xdotool({"mousemove", "--window", windowId, std::to_string(x), std::to_string(y)});
}

bool Input::click(int x, int y, int button)
{
    // Move and click are chained in a single run, so no second process has to start between them.
    return xdotool({"mousemove", "--window", windowId, std::to_string(x), std::to_string(y),
                    "click", std::to_string(button)});
}

bool Input::drag(int x0, int y0, int x1, int y1, int steps)
{
    std::vector<std::string> args = {"mousemove",        "--window",  windowId, std::to_string(x0),
                                     std::to_string(y0), "mousedown", "1"};
    for (int i = 1; i <= steps; ++i)
    {
        // Multiplying before dividing makes the last step land exactly on the target: from 10 to
        // 50 in 8 steps gives 15, 20 and so on up to 50. With 0 steps the button is pressed and
        // released at the first point. The pauses add 20 ms per step and count towards the limit
        // in xdotool().
        const int x = x0 + (x1 - x0) * i / steps;
        const int y = y0 + (y1 - y0) * i / steps;
        // xdotool's own pause between the moves, so that they arrive as a hand's would.
        args.insert(args.end(), {"sleep", "0.02", "mousemove", "--window", windowId,
                                 std::to_string(x), std::to_string(y)});
    }
    args.insert(args.end(), {"mouseup", "1"});
    return xdotool(args);
}

bool Input::type(const std::string& text)
{
    // The text is one argument and passes through no shell, so spaces and quotes need no escaping.
    return xdotool({"type", "--delay", "20", text});
}

bool Input::key(const std::string& keys)
{
    // Without --window the keys go through XTEST to the focused window; with it xdotool would send
    // synthetic events, which programs can tell apart and ignore.
    return xdotool({"key", keys});
}

bool screenshot(const HostWindow& window, const std::string& path, const Idle& idle,
                std::string* error)
{
    window.exposeAll();
    // Give the editor a few rounds of its message loop to answer the expose with a paint.
    const auto until = Clock::now() + std::chrono::milliseconds(300);
    // The condition is just that 300 ms have passed, so this serves to call `idle` repeatedly; the
    // 1000 ms limit is only an upper bound and the result is not needed.
    pollUntil([&] { return Clock::now() >= until; }, idle, 1000);
    std::string output;
    const int status = runProgram({"import", "-window", "root", path}, idle, 30000, &output);
    if (status != 0 && error != nullptr)
        *error = "import exited with " + std::to_string(status) + ": " + output;
    return status == 0;
}

// `idle` runs before `done`, so a change it causes is seen in the same round. The deadline is
// checked last, so even a timeout of 0 gives the condition one try.
bool pollUntil(const std::function<bool()>& done, const Idle& idle, int timeoutMs)
{
    const auto until = Clock::now() + std::chrono::milliseconds(timeoutMs);
    for (;;)
    {
        if (idle)
            idle();
        if (done())
            return true;
        if (Clock::now() >= until)
            return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
}

} // namespace xtest

namespace xtest
{

// Wraps the condition so that a nudge goes out between checks. With a timeout of 1000 ms the
// nudges come at about 200, 400, 600 and 800 ms; a condition met earlier causes none.
bool pollUntilDrawn(const HostWindow& window, const std::function<bool()>& done, const Idle& idle,
                    int timeoutMs)
{
    auto nextNudge = Clock::now() + std::chrono::milliseconds(200);
    return pollUntil(
        [&]
        {
            if (done())
                return true;
            if (Clock::now() >= nextNudge)
            {
                window.nudge();
                // Counted from this nudge and not from the planned time, so a slow round is not
                // followed by a burst of nudges.
                nextNudge = Clock::now() + std::chrono::milliseconds(200);
            }
            return false;
        },
        idle, timeoutMs);
}

} // namespace xtest
