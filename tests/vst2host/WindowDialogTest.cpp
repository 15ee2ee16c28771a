// The host closes the plug-in while one of the editor's dialogs or boxes is open and has been
// used: effEditClose, effMainsChanged 0 and effClose, as hosts tear a plug-in down. The dialog
// goes with the editor's window, nothing is left on the screen, and nothing runs afterwards on
// what was closed: the program goes on and the next plug-in opens its editor as usual.
#include "WindowHost.h"
#include "window/DialogSteps.h"

#include <gtest/gtest.h>

#include <memory>

namespace
{

using vsthost::EditorWindow;
using vsthost::Instance;
using xtest::DialogCase;

class Vst2Dialog : public xtest::ScreenTest, public ::testing::WithParamInterface<DialogCase>
{
};

TEST_P(Vst2Dialog, ClosingThePlugInWithItOpenLeavesNothingBehind)
{
    constexpr int runs = 10;
    const xtest::DialogFiles files;
    const int windowsBefore = screen->topLevelWindows();
    for (int run = 0; run < runs; ++run)
    {
        SCOPED_TRACE("run " + std::to_string(run));
        auto plugin = std::make_unique<Instance>(44100.0, 256);
        auto editor = std::make_unique<EditorWindow>(*plugin, *screen);
        ASSERT_EQ(editor->error(), "") << editor->screenshot("dialog-open");
        xtest::Input input(editor->window(), editor->idler());
        const std::string failed =
            xtest::openAndUse(editor->window(), input, editor->idler(), GetParam(), files);
        ASSERT_EQ(failed, "") << editor->screenshot(std::string("dialog-") + GetParam().name);

        // effEditClose: the editor's window, and the dialog with it, are gone at once.
        plugin->dispatch(effEditClose);
        EXPECT_FALSE(editor->window().hasChildWindow());
        EXPECT_EQ(screen->topLevelWindows(), windowsBefore + 1); // the host window alone
        editor->forgetOpened();
        plugin.reset(); // effMainsChanged 0, effClose
        editor.reset();
        EXPECT_EQ(screen->topLevelWindows(), windowsBefore);
    }
    // The plug-in still works: a new instance opens its editor.
    Instance plugin(44100.0, 256);
    EditorWindow editor(plugin, *screen);
    EXPECT_EQ(editor.error(), "");
}

INSTANTIATE_TEST_SUITE_P(EachDialogAndBox, Vst2Dialog, ::testing::ValuesIn(xtest::dialogCases),
                         xtest::dialogCaseName);

} // namespace
