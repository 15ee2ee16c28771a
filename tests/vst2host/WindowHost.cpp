/*
 * Takes an editor through its opening sequence and keeps the reason it stopped, if it did, as text
 * for the test to report. The size has to be known before the host window is made, and that window
 * has to exist before effEditOpen can be given its id. A screenshot can still be asked for after a
 * failure, and answers with a reason if the host window was not made.
 */
#include "WindowHost.h"

#include <cstdint>

namespace vsthost
{

EditorWindow::EditorWindow(const Instance& p, xtest::Screen& screen, int x, int y) : plugin(p)
{
    AEffect* fx = plugin.effect();
    if (fx == nullptr)
    {
        failure = "no plug-in instance";
        return;
    }
    if ((fx->flags & effFlagsHasEditor) == 0)
    {
        failure = "the plug-in does not announce an editor (effFlagsHasEditor)";
        return;
    }
    ERect* rect = nullptr;
    plugin.dispatch(effEditGetRect, 0, 0, &rect);
    if (rect == nullptr)
    {
        failure = "effEditGetRect gave no rectangle";
        return;
    }
    rectWidth = rect->right - rect->left;
    rectHeight = rect->bottom - rect->top;
    if (rectWidth <= 0 || rectHeight <= 0)
    {
        failure = "effEditGetRect gave an empty rectangle";
        return;
    }
    hostWindow = std::make_unique<xtest::HostWindow>(screen, x, y, rectWidth, rectHeight);
    void* parent = reinterpret_cast<void*>(static_cast<uintptr_t>(hostWindow->id()));
    if (plugin.dispatch(effEditOpen, 0, 0, parent) == 0)
    {
        failure = "effEditOpen failed";
        return;
    }
    // Set before the wait, so an editor whose window does not appear in time still gets its
    // effEditClose.
    opened = true;
    if (!hostWindow->waitForEditor(idler(), rectWidth, rectHeight, 20000, &mappedWidth,
                                   &mappedHeight))
        failure = "no editor window of " + std::to_string(rectWidth) + " x " +
                  std::to_string(rectHeight) + " appeared in the host window within 20 s";
}

EditorWindow::~EditorWindow()
{
    // Runs before the members are destroyed, so the host window still exists while the editor
    // closes.
    if (opened)
        plugin.dispatch(effEditClose);
}

std::string EditorWindow::screenshot(const std::string& name) const
{
    if (hostWindow == nullptr)
        return "no screenshot: no host window";
    const std::string path = std::string(ZORAL_SCREENSHOT_DIR) + "/" + name + ".png";
    std::string why;
    if (!xtest::screenshot(*hostWindow, path, idler(), &why))
        return "no screenshot: " + why;
    return "screenshot: " + path;
}

} // namespace vsthost
