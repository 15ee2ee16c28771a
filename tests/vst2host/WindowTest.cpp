// The editor in a real X window of the host's, driven with real pointer and keyboard input at
// the editor's own coordinates: each action must show in the state the host saves
// (effGetChunk), and parameter changes must reach the host as automation. The voice selectors
// last: their choice boxes open menus of their own.
#include "WindowHost.h"
#include "window/EditorSteps.h"

#include <gtest/gtest.h>

#include <vector>

namespace
{

using vsthost::EditorWindow;
using vsthost::hostLog;
using vsthost::Instance;
using vsthost::Vst2Window;
using xtest::StateLines;

TEST_F(Vst2Window, RealInputInTheEditorReachesTheSavedState)
{
    Instance plugin(44100.0, 256);
    const StateLines initial(plugin.chunk());
    ASSERT_TRUE(initial.valid());
    plugin.setChunk(initial.withTable(initial.editedInstrument(), xtest::scrollTableRows, 0));

    EditorWindow editor(plugin, *screen);
    ASSERT_EQ(editor.error(), "") << editor.screenshot("vst2-open");
    EXPECT_EQ(editor.reportedWidth(), xtest::layout::width);
    EXPECT_EQ(editor.reportedHeight(), xtest::layout::height);
    EXPECT_EQ(editor.width(), xtest::layout::width);
    EXPECT_EQ(editor.height(), xtest::layout::height);

    std::vector<float> block(256);
    xtest::EditorHost host{
        editor.window(),
        editor.idler(),
        [&] { return plugin.chunk(); },
        [&] { plugin.process(block.data(), static_cast<int32_t>(block.size())); },
        [] { hostLog().clear(); },
        [](const xtest::Parameter& p, float value)
        {
            for (const auto& c : hostLog().calls(audioMasterAutomate))
                if (c.index == p.index && c.opt == value)
                    return true;
            return false;
        },
        [&](const std::string& name) { return editor.screenshot("vst2-" + name); },
    };
    xtest::runEditorSteps(host);

    // The edited instrument is the playing one: the host shows its new name as the program's.
    EXPECT_EQ(plugin.text(effGetProgramName), "Typed in X");

    xtest::runVoiceSelectorSteps(host, *screen);
}

} // namespace
