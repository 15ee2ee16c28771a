// The plug-in's editor opened the way a VST 2.4 host on Linux opens it: the host makes an X
// window, asks for the editor's size (effEditGetRect), hands the window's id to effEditOpen
// and from then on calls effEditIdle from the same thread, often, until effEditClose.
//
// Why the idle calls matter: JUCE's VST 2.4 wrapper on Linux runs its message loop on a thread
// of its own while no editor is open. While an editor is open it stops that thread and makes
// the thread that opened the editor the message thread; that thread must then call
// effEditIdle, which dispatches everything queued (X events, timers, repaints, asynchronous
// callbacks). Without those calls the editor neither draws nor sees any input. Closing the
// editor starts the wrapper's own thread again.
#pragma once

#include "VstHost.h"
#include "window/EditorSteps.h"
#include "window/XScreen.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>

namespace vsthost
{

class EditorWindow
{
  public:
    // Opens the editor in a new host window at (x, y) on the screen.
    EditorWindow(const Instance& plugin, xtest::Screen& screen, int x = 40, int y = 30);
    ~EditorWindow();
    EditorWindow(const EditorWindow&) = delete;
    EditorWindow& operator=(const EditorWindow&) = delete;

    // "" once the editor is open and mapped inside the host window, else what went wrong.
    const std::string& error() const { return failure; }

    // The size effEditGetRect reported, and the size of the window that appeared.
    int reportedWidth() const { return rectWidth; }
    int reportedHeight() const { return rectHeight; }
    int width() const { return mappedWidth; }
    int height() const { return mappedHeight; }

    // For a test that sends effEditClose itself: the destructor then sends none.
    void forgetOpened() { opened = false; }

    void idle() const { plugin.dispatch(effEditIdle); }
    xtest::Idle idler() const
    {
        return [this] { idle(); };
    }
    const xtest::HostWindow& window() const { return *hostWindow; }

    // Saves a picture of the screen as NAME.png in the test's build folder and returns a
    // line that names it (or says why there is none), for a failure message.
    std::string screenshot(const std::string& name) const;

  private:
    const Instance& plugin;
    std::unique_ptr<xtest::HostWindow> hostWindow;
    std::string failure;
    int rectWidth = 0;
    int rectHeight = 0;
    int mappedWidth = 0;
    int mappedHeight = 0;
    bool opened = false;
};

// The VST 2.4 harness's tests on the virtual screen.
class Vst2Window : public xtest::ScreenTest
{
};

} // namespace vsthost
