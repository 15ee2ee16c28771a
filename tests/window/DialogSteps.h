// The editor's file dialog and boxes in a real window: each is opened from its button, used a
// little with real input, and left open while the host tears the plug-in down. The same steps
// run in the VST 2.4 and the LV2 harness.
#pragma once

#include "window/XScreen.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <functional>
#include <string>
#include <unistd.h>

namespace xtest
{

namespace layout
{
// A corner of the editor where nothing but its white background is: the veil over the editor
// while a dialog or box is open dims it.
constexpr int cornerX = 975;
constexpr int cornerY = 695;

// The file dialog (640 x 480) and the boxes (380 x 150) are centred in the editor; each has a
// dark outline, whose left edge is checked.
struct PanelPlace
{
    int left;
    int top;
    int height;
};
constexpr PanelPlace fileDialog{170, 110, 480};
constexpr PanelPlace messageBox{300, 275, 150};
} // namespace layout

inline bool veilShown(const HostWindow& window)
{
    const std::vector<unsigned> p = window.pixels(layout::cornerX, layout::cornerY, 1, 1);
    if (p.empty())
        return false;
    const unsigned c = p[0];
    const unsigned sum = (c >> 16 & 0xff) + (c >> 8 & 0xff) + (c & 0xff);
    return sum < 3 * 254 && sum > 3 * 200;
}

// How many pixels of the panel's left outline, a dark grey column from near its top to near
// its bottom, are drawn.
inline int outlinePixels(const HostWindow& window, const layout::PanelPlace& place)
{
    int grey = 0;
    for (const unsigned c : window.pixels(place.left, place.top + 20, 1, place.height - 40))
    {
        const unsigned r = c >> 16 & 0xff;
        const unsigned g = c >> 8 & 0xff;
        const unsigned b = c & 0xff;
        grey += r == g && g == b && r >= 0x50 && r <= 0x90;
    }
    return grey;
}

inline bool panelShown(const HostWindow& window, const layout::PanelPlace& place)
{
    return outlinePixels(window, place) == place.height - 40;
}

// What the window shows of the panels, for a failure message.
inline std::string panelsSeen(const HostWindow& window, const Idle& idle = nullptr)
{
    if (idle)
    {
        const std::string before = panelsSeen(window);
        window.exposeAll();
        const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(300);
        pollUntil([&] { return std::chrono::steady_clock::now() >= until; }, idle, 1000);
        return before + ", after an expose" + panelsSeen(window);
    }
    const std::vector<unsigned> corner = window.pixels(layout::cornerX, layout::cornerY, 1, 1);
    char text[160];
    std::snprintf(text, sizeof text,
                  " (corner #%06x; outline pixels: file dialog %d of %d, box %d of %d)",
                  corner.empty() ? 0u : corner[0], outlinePixels(window, layout::fileDialog),
                  layout::fileDialog.height - 40, outlinePixels(window, layout::messageBox),
                  layout::messageBox.height - 40);
    return text;
}

struct DialogCase
{
    const char* name;
    // The middle of the button that opens the file dialog.
    int buttonX;
    int buttonY;
    // Dialog: the file dialog itself, Return pressed with nothing chosen. ErrorBox: a file that
    // does not load chosen in "Load instrument". Question: an existing file chosen in "Save
    // state", which asks before replacing it.
    enum Reach
    {
        Dialog,
        ErrorBox,
        Question
    } reach;
};

inline const DialogCase dialogCases[] = {
    {"LoadInstrument", 600, 52, DialogCase::Dialog},
    {"SaveInstrument", 840, 52, DialogCase::Dialog},
    {"LoadState", 600, 116, DialogCase::Dialog},
    {"SaveState", 840, 116, DialogCase::Dialog},
    {"ImportSample", 840, 148, DialogCase::Dialog},
    {"ImportOrnament", 840, 180, DialogCase::Dialog},
    {"ImportEffect", 840, 212, DialogCase::Dialog},
    {"SaveTrack", 350, 84, DialogCase::Dialog},
    {"ErrorBox", 600, 52, DialogCase::ErrorBox},
    {"ReplaceQuestion", 840, 116, DialogCase::Question},
};

inline std::string dialogCaseName(const ::testing::TestParamInfo<DialogCase>& info)
{
    return info.param.name;
}

// Short paths, since each is typed with real keys: a file that is no instrument, and one that
// exists for a save to replace.
struct DialogFiles
{
    DialogFiles()
        : bad("/tmp/zd" + std::to_string(::getpid()) + ".ayins"),
          existing("/tmp/zd" + std::to_string(::getpid()) + ".aystate")
    {
        write(bad, "not an instrument");
        write(existing, "an older state");
    }
    ~DialogFiles()
    {
        ::unlink(bad.c_str());
        ::unlink(existing.c_str());
    }
    DialogFiles(const DialogFiles&) = delete;
    DialogFiles& operator=(const DialogFiles&) = delete;

    static void write(const std::string& path, const std::string& text)
    {
        if (FILE* f = std::fopen(path.c_str(), "w"))
        {
            std::fputs(text.c_str(), f);
            std::fclose(f);
        }
    }

    std::string bad;
    std::string existing;
};

// In a file dialog that has the keyboard: the path, then Return twice (the first goes to the
// file's folder and selects it, the second chooses it).
inline bool chooseInDialog(Input& input, const std::string& path)
{
    return input.type(path) && input.key("Return") && input.key("Return");
}

// Opens the case's dialog or box in an editor just opened, and uses it: Return in the file
// dialog with nothing chosen, or a file chosen that leads to the box; then a click on the
// editor beside the panel. Returns "" when all of it showed as expected, else what did not.
inline std::string openAndUse(const HostWindow& window, Input& input, const Idle& idle,
                              const DialogCase& c, const DialogFiles& files)
{
    if (!input.click(c.buttonX, c.buttonY))
        return input.lastError();
    if (!pollUntilDrawn(
            window, [&] { return veilShown(window) && panelShown(window, layout::fileDialog); },
            idle, 10000))
        return "the file dialog did not appear" + panelsSeen(window, idle);
    if (c.reach == DialogCase::Dialog)
    {
        if (!input.key("Return"))
            return input.lastError();
    }
    else
    {
        if (!chooseInDialog(input, c.reach == DialogCase::ErrorBox ? files.bad : files.existing))
            return input.lastError();
        if (!pollUntilDrawn(
                window, [&] { return panelShown(window, layout::messageBox); }, idle, 10000))
            return "the box did not appear" + panelsSeen(window);
    }
    if (!input.click(layout::cornerX, layout::cornerY))
        return input.lastError();
    // Still open: the click beside the panel went to the veil.
    const layout::PanelPlace& open =
        c.reach == DialogCase::Dialog ? layout::fileDialog : layout::messageBox;
    if (!veilShown(window) || !panelShown(window, open))
        return "the dialog or box closed before the host closed the editor" + panelsSeen(window);
    return "";
}

} // namespace xtest
