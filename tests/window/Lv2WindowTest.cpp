// The LV2 build's editor in a real X window, through our LV2 host: the same real input as in
// the VST 2.4 harness, each action checked in the state the host saves through the state
// interface, and parameter changes in the plug-in's patch:Set messages to the host.
#include "window/DialogSteps.h"
#include "window/EditorSteps.h"
#include "window/Lv2Host.h"

#include <gtest/gtest.h>

namespace
{

using lv2host::Host;
using xtest::StateLines;

class Lv2Window : public xtest::ScreenTest
{
};

TEST_F(Lv2Window, RealInputInTheEditorReachesTheSavedState)
{
    constexpr int32_t blockSize = 256;
    Host plugin(ZORAL_LV2_BUNDLE, 44100.0, blockSize);
    ASSERT_EQ(plugin.error(), "");
    plugin.run(blockSize);
    const StateLines initial(plugin.saveState());
    ASSERT_TRUE(initial.valid());
    // A restored state comes back when saved: the state text travels both ways through
    // JUCE's text form of a memory block.
    ASSERT_TRUE(plugin.restoreState(
        initial.withTable(initial.editedInstrument(), xtest::scrollTableRows, 0)));
    ASSERT_EQ(StateLines(plugin.saveState()).instrument(initial.editedInstrument()).length,
              xtest::scrollTableRows);

    xtest::HostWindow window(*screen, 40, 30, xtest::layout::width, xtest::layout::height);
    const xtest::Idle idle = [&] { plugin.idleUi(); };
    const auto screenshot = [&](const std::string& name)
    {
        const std::string path = std::string(ZORAL_SCREENSHOT_DIR) + "/lv2-" + name + ".png";
        std::string why;
        return xtest::screenshot(window, path, idle, &why) ? "screenshot: " + path
                                                           : "no screenshot: " + why;
    };
    ASSERT_EQ(plugin.openUi(window.id()), "");
    EXPECT_EQ(plugin.uiWidth(), xtest::layout::width);
    EXPECT_EQ(plugin.uiHeight(), xtest::layout::height);
    int width = 0;
    int height = 0;
    ASSERT_TRUE(window.waitForEditor(idle, xtest::layout::width, xtest::layout::height, 20000,
                                     &width, &height))
        << screenshot("open");
    EXPECT_EQ(width, xtest::layout::width);
    EXPECT_EQ(height, xtest::layout::height);

    const std::string propertyPrefix = plugin.pluginUri() + ":";
    xtest::EditorHost host{
        window,
        idle,
        [&] { return plugin.saveState(); },
        [&] { plugin.run(blockSize); },
        [&] { plugin.clearParameterMessages(); },
        [&](const xtest::Parameter& p, float value)
        {
            for (const auto& m : plugin.parameterMessages())
                if (m.property == propertyPrefix + p.name && m.value == value)
                    return true;
            return false;
        },
        screenshot,
    };
    xtest::runEditorSteps(host);
    plugin.closeUi();
}

// A host that passes no ui:scaleFactor (jalv 1.6, this one) on a desktop at 2x, as xrdb sets
// it with Xft.dpi 192: the UI asks for 1960 x 1400 and its window has that size.
TEST_F(Lv2Window, WithNoScaleFromTheHostTheUiTakesTheDesktopsXftDpi)
{
    const xtest::ScopedResources resources(*screen, "Xft.dpi:\t192\n");
    Host plugin(ZORAL_LV2_BUNDLE, 44100.0, 256);
    ASSERT_EQ(plugin.error(), "");
    xtest::HostWindow window(*screen, 40, 30, 2 * xtest::layout::width, 2 * xtest::layout::height);
    ASSERT_EQ(plugin.openUi(window.id()), "");
    int width = 0;
    int height = 0;
    EXPECT_TRUE(window.waitForEditor([&] { plugin.idleUi(); }, 2 * xtest::layout::width,
                                     2 * xtest::layout::height, 20000, &width, &height));
    EXPECT_EQ(plugin.uiWidth(), 1960);
    EXPECT_EQ(plugin.uiHeight(), 1400);
    EXPECT_EQ(width, 1960);
    EXPECT_EQ(height, 1400);
    plugin.closeUi();
}

// The host closes the UI and then the plug-in while one of the editor's dialogs or boxes is
// open and has been used: the dialog goes with the UI's window, nothing is left on the screen,
// and nothing runs afterwards on what was closed.
class Lv2Dialog : public xtest::ScreenTest, public ::testing::WithParamInterface<xtest::DialogCase>
{
};

TEST_P(Lv2Dialog, ClosingThePlugInWithItOpenLeavesNothingBehind)
{
    constexpr int runs = 10;
    constexpr int32_t blockSize = 256;
    const xtest::DialogFiles files;
    const int windowsBefore = screen->topLevelWindows();
    for (int run = 0; run < runs; ++run)
    {
        SCOPED_TRACE("run " + std::to_string(run));
        auto plugin = std::make_unique<Host>(ZORAL_LV2_BUNDLE, 44100.0, blockSize);
        ASSERT_EQ(plugin->error(), "");
        plugin->run(blockSize);
        xtest::HostWindow window(*screen, 40, 30, xtest::layout::width, xtest::layout::height);
        const xtest::Idle idle = [&] { plugin->idleUi(); };
        ASSERT_EQ(plugin->openUi(window.id()), "");
        ASSERT_TRUE(window.waitForEditor(idle, xtest::layout::width, xtest::layout::height, 20000,
                                         nullptr, nullptr));
        xtest::Input input(window, idle);
        const std::string failed = xtest::openAndUse(window, input, idle, GetParam(), files);
        if (!failed.empty())
        {
            const std::string path =
                std::string(ZORAL_SCREENSHOT_DIR) + "/lv2-dialog-" + GetParam().name + ".png";
            xtest::screenshot(window, path, idle);
            FAIL() << failed << "\nscreenshot: " << path;
        }

        plugin->closeUi();
        EXPECT_FALSE(window.hasChildWindow());
        EXPECT_EQ(screen->topLevelWindows(), windowsBefore + 1); // the host window alone
        plugin.reset();
    }
    // The plug-in still works: a new instance opens its UI.
    Host plugin(ZORAL_LV2_BUNDLE, 44100.0, blockSize);
    xtest::HostWindow window(*screen, 40, 30, xtest::layout::width, xtest::layout::height);
    ASSERT_EQ(plugin.openUi(window.id()), "");
    EXPECT_TRUE(window.waitForEditor([&] { plugin.idleUi(); }, xtest::layout::width,
                                     xtest::layout::height, 20000, nullptr, nullptr));
    plugin.closeUi();
}

INSTANTIATE_TEST_SUITE_P(EachDialogAndBox, Lv2Dialog, ::testing::ValuesIn(xtest::dialogCases),
                         xtest::dialogCaseName);

} // namespace
