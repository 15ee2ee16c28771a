// The editor's size follows the desktop's scale when the host gives none: with the X
// resource Xft.dpi at 192 (a desktop at 2x, as xrdb sets it) the editor opens at 1960 x 1400
// and is drawn at that scale, not at 1x in a quarter of its window. A scale the host sends
// holds over the desktop's.
#include "WindowHost.h"

#include <gtest/gtest.h>

namespace
{

using vsthost::EditorWindow;
using vsthost::Instance;
using vsthost::Vst2Window;

// The name label's grey at (900, 100): at 2x it covers x 272..952, y 80..128; at 1x nothing
// stands there but the white panel.
constexpr unsigned nameGrey = 0xd3d3d3;

TEST_F(Vst2Window, WithNoScaleFromTheHostTheEditorTakesTheDesktopsXftDpi)
{
    const struct
    {
        const char* resources;
        int width;
        int height;
    } cases[] = {
        {"Xft.dpi:\t192\n", 1960, 1400},
        {"Xft.antialias:\t1\nXft.dpi:\t96\n", 980, 700},
        {"", 980, 700},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.resources);
        const xtest::ScopedResources resources(*screen, c.resources);
        Instance plugin(44100.0, 256);
        EditorWindow editor(plugin, *screen);
        ASSERT_EQ(editor.error(), "") << editor.screenshot("scale-open");
        EXPECT_EQ(editor.reportedWidth(), c.width);
        EXPECT_EQ(editor.reportedHeight(), c.height);
        EXPECT_EQ(editor.width(), c.width);
        EXPECT_EQ(editor.height(), c.height);
        const bool at2x = c.width == 1960;
        EXPECT_TRUE(xtest::pollUntilDrawn(
            editor.window(),
            [&]
            {
                const auto p = editor.window().pixels(900, 100, 1, 1);
                return !p.empty() && (p[0] == nameGrey) == at2x && (at2x || p[0] == 0xffffff);
            },
            editor.idler(), 5000))
            << editor.screenshot("scale-drawn");
    }
}

TEST_F(Vst2Window, AScaleFromTheHostHoldsOverTheDesktops)
{
    const xtest::ScopedResources resources(*screen, "Xft.dpi:\t192\n");
    Instance plugin(44100.0, 256);
    EditorWindow editor(plugin, *screen);
    ASSERT_EQ(editor.error(), "");
    // The scale message of VST 2.4 hosts (effVendorSpecific 'PreS' 'AeCs').
    plugin.dispatch(effVendorSpecific, 0x50726553, 0x41654373, nullptr, 1.5f);
    ERect* rect = nullptr;
    plugin.dispatch(effEditGetRect, 0, 0, &rect);
    ASSERT_NE(rect, nullptr);
    EXPECT_EQ(rect->right - rect->left, 1470);
    EXPECT_EQ(rect->bottom - rect->top, 1050);
}

} // namespace
