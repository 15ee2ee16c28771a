// What the window tests need of X: a virtual screen (Xvfb) of the test program's own, a host
// window to put a plug-in's editor into, real input through xdotool at coordinates inside that
// window, and screenshots for diagnosis.
//
// A plug-in's editor only lives while its host keeps calling it (effEditIdle, an LV2 UI's idle
// function), so every wait here takes an `idle` function and calls it while it waits. No wait
// sleeps for a fixed time: each polls its condition and gives up after a bounded timeout.
#pragma once

#include <functional>
#include <string>
#include <vector>

typedef struct _XDisplay Display;

namespace xtest
{

using Idle = std::function<void()>;

// The programs the window tests run (Xvfb, xdotool, import): "" when all are there, else which
// are missing and which Debian packages hold them.
std::string missingPrograms();

// Whether a test that cannot run must fail instead of skipping (CI sets ZORAL_REQUIRE_HOSTS=1).
bool windowsRequired();

// Runs a program to its end, calling `idle` about every millisecond while it runs. Returns its
// exit status, or -1 when it cannot be started or runs past the timeout (it is then killed).
// Its standard output and error are kept in `output` if given.
int runProgram(const std::vector<std::string>& argv, const Idle& idle, int timeoutMs = 20000,
               std::string* output = nullptr);

// The test program's own X server: an Xvfb on a display number that no other server uses
// (never :0), started on first use. DISPLAY is set in this process, so a plug-in loaded after
// it and the programs started from here use it. The server is stopped when the program exits,
// and the kernel stops it when the program dies, so it never outlives the test.
class Screen
{
  public:
    // The screen, or nullptr with the reason in `error`. Call it before anything loads JUCE:
    // JUCE opens its display once, when its first window system object is made.
    static Screen* get(std::string* error);

    const std::string& name() const { return displayName; }
    Display* display() const { return connection; }

    static constexpr int width = 1280;
    static constexpr int height = 800;

    // How many top-level windows are on the screen (mapped and viewable): the test hosts'
    // windows, and any window a plug-in opens of its own (a dialog, a menu).
    int topLevelWindows() const;

    // Sets the X resource database (what xrdb loads, for example "Xft.dpi:\t192\n") that
    // programs read from the root window; "" removes it. The server runs with -noreset, so
    // the setting stays until changed.
    void setResources(const std::string& resources) const;

    ~Screen();
    Screen(const Screen&) = delete;
    Screen& operator=(const Screen&) = delete;

  private:
    Screen(int serverPid, std::string name, Display* connection);

    int pid;
    std::string displayName;
    Display* connection;
};

// X resources set for as long as it lives (see Screen::setResources).
class ScopedResources
{
  public:
    ScopedResources(const Screen& s, const std::string& resources) : screen(s)
    {
        screen.setResources(resources);
    }
    ~ScopedResources() { screen.setResources(""); }
    ScopedResources(const ScopedResources&) = delete;
    ScopedResources& operator=(const ScopedResources&) = delete;

  private:
    const Screen& screen;
};

// A top-level window of the test host, at a fixed place on the screen (there is no window
// manager to move it). A plug-in's editor is put into it by its window id.
class HostWindow
{
  public:
    HostWindow(Screen& screen, int x, int y, int width, int height);
    ~HostWindow();
    HostWindow(const HostWindow&) = delete;
    HostWindow& operator=(const HostWindow&) = delete;

    unsigned long id() const { return window; }

    // Waits until a window inside this one is mapped and viewable with at least this size,
    // calling `idle` meanwhile; false on timeout. Its size is returned in width/height.
    bool waitForEditor(const Idle& idle, int minWidth, int minHeight, int timeoutMs, int* width,
                       int* height) const;

    // The colours (0xRRGGBB) of an area of the window as it is on the screen, the windows
    // inside it included, row by row.
    std::vector<unsigned> pixels(int x, int y, int width, int height) const;

    // Whether a window is mapped inside this one (a plug-in's editor).
    bool hasChildWindow() const;

    // Asks every window inside to draw its top left pixel again: new X traffic for a plug-in
    // whose drawing waits for some (see pollUntilDrawn), without drawing anything else anew.
    void nudge() const;

    // Asks every window inside to draw all of itself again (an Expose of its whole area):
    // without a window manager nothing repaints an area that a closed popup uncovered.
    void exposeAll() const;

  private:
    Display* display;
    unsigned long window;
    int left;
    int top;
};

// Real pointer and keyboard input (the XTEST extension, through xdotool), at coordinates
// relative to a host window. Each call waits for xdotool to finish while idling the editor.
// On failure lastError() says what xdotool reported.
class Input
{
  public:
    Input(const HostWindow& window, Idle idle);

    bool click(int x, int y, int button = 1);
    // Presses at the first point, moves in `steps` even steps to the second, releases there.
    bool drag(int x0, int y0, int x1, int y1, int steps = 8);
    // Types text into the window that has the keyboard focus.
    bool type(const std::string& text);
    // Presses keys by their X names, for example "ctrl+a" or "Return".
    bool key(const std::string& keys);
    bool moveTo(int x, int y);

    const std::string& lastError() const { return error; }

  private:
    bool xdotool(std::vector<std::string> args);

    std::string windowId;
    Idle idle;
    std::string error;
};

// Writes a PNG of the whole screen after asking the window to draw itself again; idles the
// editor meanwhile so that it can. False (with the reason in `error`) when it could not.
bool screenshot(const HostWindow& window, const std::string& path, const Idle& idle,
                std::string* error = nullptr);

// Calls `idle` and then `done` until `done` is true or the timeout has passed; returns done().
bool pollUntil(const std::function<bool()>& done, const Idle& idle, int timeoutMs);

// The same for a condition on what the window shows. JUCE on Xvfb now and then leaves a
// requested repaint undone until more X traffic arrives for the window (on a desktop there is
// always some); so while waiting, the window is nudged every 200 ms.
bool pollUntilDrawn(const HostWindow& window, const std::function<bool()>& done, const Idle& idle,
                    int timeoutMs);

} // namespace xtest
