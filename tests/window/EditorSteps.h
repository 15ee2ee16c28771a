// What a user does in the editor's window, with real input at the editor's coordinates, and
// what each action must change in the state the host saves. The same steps run in every host
// harness (the VST 2.4 one and the LV2 one), each supplying its own ways to save the state,
// render a block and learn what the plug-in told the host.
#pragma once

#include "window/StateLines.h"
#include "window/XScreen.h"

#include <gtest/gtest.h>

#include <functional>
#include <sstream>
#include <string>
#include <vector>

namespace xtest
{

// The editor's geometry (logical pixels at scale 1, relative to its window).
namespace layout
{
constexpr int width = 980;
constexpr int height = 700;
// A visible grid row K lies at y = 284 + 24 K and is 20 high.
constexpr int rowCentreY(int visibleRow)
{
    return 284 + 24 * visibleRow + 10;
}
constexpr int tColumnX = 66;    // the instrument grid's T toggles, 20 wide at x 56
constexpr int toneToggleX = 56; // the instrument's tone switch above the grid
constexpr int toneToggleY = 240;
constexpr int scrollBarX = 763;   // the middle of the instrument grid's scroll bar
constexpr int masterVolumeY = 20; // the master volume bar, x 856 to 956
constexpr int nameX = 306;        // the middle of the name label
constexpr int nameY = 52;
} // namespace layout

struct Parameter
{
    int index;
    const char* name; // its ID, as the LV2 build names its property
};
constexpr Parameter toneParameter{4, "Tone"};
constexpr Parameter masterVolumeParameter{3, "MasterVolume"};

// Whether the 20 x 20 toggle at (x, y) is drawn with its tick: the middle of its box holds
// both the tick's dark strokes and the light box behind them. (Before the editor has painted,
// the area shows the host window's plain dark background; an empty box is all light.)
inline bool drawnTicked(const HostWindow& window, int x, int y)
{
    bool dark = false;
    bool light = false;
    for (const unsigned c : window.pixels(x + 6, y + 6, 8, 8))
    {
        const unsigned sum = (c >> 16 & 0xff) + (c >> 8 & 0xff) + (c & 0xff);
        dark = dark || sum < 3 * 100;
        light = light || sum > 3 * 200;
    }
    return dark && light;
}

// A fixture for tests that need the virtual screen: they skip with the reason when it cannot
// be had, or fail when ZORAL_REQUIRE_HOSTS=1. The screen comes up in SetUp, before the test
// loads the plug-in.
class ScreenTest : public ::testing::Test
{
  protected:
    void SetUp() override
    {
        std::string why;
        screen = Screen::get(&why);
        if (screen != nullptr)
            return;
        if (windowsRequired())
            FAIL() << "no X screen for the editor (ZORAL_REQUIRE_HOSTS=1): " << why;
        else
            GTEST_SKIP() << "no X screen for the editor: " << why;
    }
    Screen* screen = nullptr;
};

// One host's side of the steps.
struct EditorHost
{
    const HostWindow& window;
    Idle idle;
    // The state text the host would save now.
    std::function<std::string()> state;
    // Runs the audio callback once, so that changes queued for the audio thread arrive.
    std::function<void()> render;
    // Forgets what the plug-in has told the host so far.
    std::function<void()> forgetHostCalls;
    // Whether the plug-in has told the host that the parameter now has this normalized value.
    std::function<bool(const Parameter&, float)> hostWasTold;
    // Saves a screenshot under this name and returns a line naming it, for failure messages.
    std::function<std::string(const std::string&)> screenshot;
};

// The number of rows the edited instrument's table must have for the scroll step.
constexpr int scrollTableRows = 64;

// Clicks the tone switch, drags the master volume past both ends, drags the instrument grid's
// scroll bar to the end, turns the wheel over the grid and clicks in the bar's track, ticking T
// in the row at the top after each, and types a new name. Needs an
// editor just opened on a state whose edited instrument is the playing one, with the tone
// switch on and a table of scrollTableRows rows whose last row has T off.
inline void runEditorSteps(EditorHost& host)
{
    const StateLines initial(host.state());
    ASSERT_TRUE(initial.valid());
    const int edited = initial.editedInstrument();
    ASSERT_EQ(edited, initial.playingInstrument());
    ASSERT_EQ(initial.instrument(edited).length, scrollTableRows);
    ASSERT_EQ(initial.parameter(toneParameter.index), 1.0f);

    // A new editor shows its controls' construction values (toggles off) until its first
    // 50 ms refresh. A user acts on what the window shows, so wait until it shows the tone
    // switch on, as the state has it.
    ASSERT_TRUE(pollUntilDrawn(
        host.window,
        [&] { return drawnTicked(host.window, layout::toneToggleX, layout::toneToggleY); },
        host.idle, 10000))
        << "the editor does not show the tone switch on\n"
        << host.screenshot("editor-refresh");

    using Check = std::function<bool(const StateLines&, const StateLines&, std::string&)>;
    const auto parameterBecomes = [&](const Parameter& p, float value, bool told) -> Check
    {
        return [&host, p, value, told](const StateLines&, const StateLines& after, std::string& why)
        {
            why = std::string(p.name) + " is " + std::to_string(after.parameter(p.index));
            return after.parameter(p.index) == value && (!told || host.hostWasTold(p, value));
        };
    };
    const int lastRow = scrollTableRows - 1;
    // Exactly one row of the edited table changed, and now has T on.
    const auto onlyRowTicked = [&](int row) -> Check
    {
        return [edited, row](const StateLines& before, const StateLines& after, std::string& why)
        {
            const auto& was = before.instrument(edited).rows;
            const auto& now = after.instrument(edited).rows;
            std::vector<size_t> changed;
            std::ostringstream seen;
            seen << "rows changed:";
            for (size_t r = 0; r < now.size() && r < was.size(); ++r)
                if (now[r] != was[r])
                {
                    changed.push_back(r);
                    seen << " " << r;
                }
            why = seen.str();
            return now.size() == was.size() && now[static_cast<size_t>(row)][0] == 1 &&
                   changed == std::vector<size_t>{static_cast<size_t>(row)};
        };
    };
    const struct
    {
        const char* what;
        std::function<bool(Input&)> act;
        // Whether the state after the action shows its effect; `why` says what it shows.
        Check shows;
    } steps[] = {
        {"click the instrument's tone switch",
         [](Input& in) { return in.click(layout::toneToggleX + 10, layout::toneToggleY + 10); },
         [&](const StateLines&, const StateLines& after, std::string& why)
         {
             const float now = after.parameter(toneParameter.index);
             const float stored = after.instrument(edited).values[0];
             why =
                 "Tone is " + std::to_string(now) + ", in the instrument " + std::to_string(stored);
             return now == 0.0f && stored == 0.0f && host.hostWasTold(toneParameter, 0.0f);
         }},
        {"drag the master volume past its left end",
         [](Input& in) { return in.drag(930, layout::masterVolumeY, 820, layout::masterVolumeY); },
         parameterBecomes(masterVolumeParameter, 0.0f, true)},
        {"drag the master volume past its right end",
         [](Input& in) { return in.drag(870, layout::masterVolumeY, 975, layout::masterVolumeY); },
         parameterBecomes(masterVolumeParameter, 1.0f, false)},
        // Scrolled to the end, only the last row is left, at the top.
        {"drag the grid's scroll bar to the end and tick T in the top row",
         [](Input& in)
         {
             return in.drag(layout::scrollBarX, 290, layout::scrollBarX, 760) &&
                    in.click(layout::tColumnX, layout::rowCentreY(0));
         },
         onlyRowTicked(lastRow)},
        // A wheel notch over the grid moves it three rows.
        {"turn the wheel up three notches over the grid and tick T in the top row",
         [](Input& in)
         {
             for (int notch = 0; notch < 3; ++notch)
                 if (!in.click(layout::tColumnX, layout::rowCentreY(5), 4))
                     return false;
             return in.click(layout::tColumnX, layout::rowCentreY(0));
         },
         onlyRowTicked(lastRow - 9)},
        // The thumb now lies low in the track; a click above it pages up by 16 rows.
        {"click in the scroll bar's track above the thumb and tick T in the top row",
         [](Input& in) {
             return in.click(layout::scrollBarX, 400) &&
                    in.click(layout::tColumnX, layout::rowCentreY(0));
         },
         onlyRowTicked(lastRow - 9 - 16)},
        {"click the name, type a new one and press Return",
         [](Input& in)
         {
             return in.click(layout::nameX, layout::nameY) && in.key("ctrl+a") &&
                    in.type("Typed in X") && in.key("Return");
         },
         [&](const StateLines&, const StateLines& after, std::string& why)
         {
             why = "the name is \"" + after.instrument(edited).name + "\"";
             return after.instrument(edited).name == "Typed in X";
         }},
    };

    Input input(host.window, host.idle);
    int number = 0;
    for (const auto& step : steps)
    {
        ++number;
        SCOPED_TRACE(step.what);
        const StateLines before(host.state());
        ASSERT_TRUE(before.valid());
        host.forgetHostCalls();
        ASSERT_TRUE(step.act(input)) << input.lastError();
        std::string why;
        const bool shown = pollUntil(
            [&]
            {
                host.render();
                const StateLines after(host.state());
                return after.valid() && step.shows(before, after, why);
            },
            host.idle, 5000);
        EXPECT_TRUE(shown) << why << "\n"
                           << host.screenshot(std::string("step") + std::to_string(number) +
                                              "-failed");
    }
}

} // namespace xtest
