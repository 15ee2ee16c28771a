// The editor's changes that the host must show reach a VST 2.4 host as a display refresh with
// the opcode's real number (42): a name typed in, "Load state", "Load instrument" and each
// import, each done with real input in the editor's window and its file dialog.
#include "WindowHost.h"
#include "window/DialogSteps.h"

#include <gtest/gtest.h>

#include <fstream>
#include <functional>
#include <vector>

namespace
{

using vsthost::EditorWindow;
using vsthost::hostLog;
using vsthost::Instance;
using vsthost::Vst2Window;

struct ScratchFile
{
    ScratchFile(const std::string& extension, const std::string& bytes = {})
        : path("/tmp/zr" + std::to_string(::getpid()) + extension)
    {
        if (!bytes.empty())
            std::ofstream(path, std::ios::binary) << bytes;
    }
    ~ScratchFile() { ::unlink(path.c_str()); }
    bool exists() const { return ::access(path.c_str(), F_OK) == 0; }
    std::string path;
};

TEST_F(Vst2Window, EditorChangesReachTheHostAsADisplayRefresh)
{
    Instance plugin(44100.0, 256);
    EditorWindow editor(plugin, *screen);
    ASSERT_EQ(editor.error(), "") << editor.screenshot("refresh-open");
    const xtest::Idle idle = editor.idler();
    xtest::Input input(editor.window(), idle);
    std::vector<float> block(256);
    const auto render = [&] { plugin.process(block.data(), static_cast<int32_t>(block.size())); };

    // Through the file dialog: click the button, then the path typed into its name box.
    const auto viaDialog = [&](int x, int y, const std::string& path)
    {
        return input.click(x, y) &&
               xtest::pollUntil(
                   [&] { return xtest::panelShown(editor.window(), xtest::layout::fileDialog); },
                   idle, 10000) &&
               xtest::chooseInDialog(input, path) &&
               xtest::pollUntilDrawn(
                   editor.window(), [&] { return !xtest::veilShown(editor.window()); }, idle,
                   10000);
    };
    // Files to load: an instrument and a state saved through the editor itself, and the
    // importers' formats.
    const ScratchFile instrument(".ayins");
    const ScratchFile state(".aystate");
    ASSERT_TRUE(viaDialog(840, 52, instrument.path)) << editor.screenshot("refresh-save");
    ASSERT_TRUE(viaDialog(840, 116, state.path)) << editor.screenshot("refresh-save");
    ASSERT_TRUE(instrument.exists() && state.exists());
    const ScratchFile sample(".vts", "[Sample]\nT.. +001_ +00_ F_\nT.. +002_ +00_ E_ L\n");
    const ScratchFile ornament(".vto", "[Ornament]\n0,\n12,\nL-12\n");
    const ScratchFile effect(".afx", std::string("\x2f\x34\x12\xd0\x20", 5));

    const struct
    {
        const char* what;
        std::function<bool()> act;
    } changes[] = {
        {"a name typed in",
         [&]
         {
             return input.click(xtest::layout::nameX, xtest::layout::nameY) &&
                    input.key("ctrl+a") && input.type("Renamed") && input.key("Return");
         }},
        {"Load state", [&] { return viaDialog(600, 116, state.path); }},
        {"Load instrument", [&] { return viaDialog(600, 52, instrument.path); }},
        {"Import VT2 sample", [&] { return viaDialog(840, 148, sample.path); }},
        {"Import VT2 ornament", [&] { return viaDialog(840, 180, ornament.path); }},
        {"Import AYFXEdit effect", [&] { return viaDialog(840, 212, effect.path); }},
    };
    for (const auto& c : changes)
    {
        SCOPED_TRACE(c.what);
        // What the step before asked for has all arrived once a block has applied its queued
        // selection: this thread is the plug-in's message thread while the editor is open.
        render();
        hostLog().clear();
        ASSERT_TRUE(c.act()) << input.lastError() << "\n" << editor.screenshot("refresh-step");
        EXPECT_TRUE(xtest::pollUntil(
            [&] { return !hostLog().calls(vsthost::updateDisplayOpcode).empty(); }, idle, 5000));
        // JUCE's own refresh, under the header's placeholder number that no host knows, is
        // not sent.
        EXPECT_TRUE(hostLog().calls(audioMasterUpdateDisplay).empty());
    }
}

} // namespace
