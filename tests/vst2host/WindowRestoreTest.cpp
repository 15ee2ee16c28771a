// The host restores a session while the editor is open: at the next timer tick the live window
// shows the restored state exactly as `zoral screenshot` draws it, and a click on a header
// control right after the restore acts on the restored value, not on the one shown before.
#include "WindowHost.h"

#include <gtest/gtest.h>

#include <fstream>
#include <sstream>
#include <vector>

namespace
{

using vsthost::EditorWindow;
using vsthost::Instance;
using vsthost::Vst2Window;
using xtest::StateLines;

// The demo state with instrument 3 ("Noise drums", 12 rows looping from 11) edited and playing.
std::string demoWithInstrument3()
{
    std::ifstream in(std::string(ZORAL_SOURCE_DIR) + "/examples/demo.aystate", std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    std::istringstream lines(text.str());
    std::string out;
    int number = 0;
    for (std::string line; std::getline(lines, line); ++number)
        out += (number == 34 || number == 35 ? std::string("3 0") : line) + "\n";
    return out;
}

// `zoral screenshot` of a state, as 0xRRGGBB pixels row by row; empty when it failed.
std::vector<unsigned> screenshotOf(const std::string& state, const xtest::Idle& idle,
                                   std::string& why)
{
    const std::string base = std::string(ZORAL_SCREENSHOT_DIR) + "/restore-expected";
    std::ofstream(base + ".aystate", std::ios::binary) << state;
    std::string output;
    if (xtest::runProgram(
            {ZORAL_TOOL, "screenshot", "-o", base + ".png", "--state", base + ".aystate"}, idle,
            30000, &output) != 0 ||
        xtest::runProgram({"convert", base + ".png", "-depth", "8", "rgb:" + base + ".rgb"}, idle,
                          30000, &output) != 0)
    {
        why = output;
        return {};
    }
    std::ifstream raw(base + ".rgb", std::ios::binary);
    std::vector<unsigned> pixels;
    for (unsigned char rgb[3]; raw.read(reinterpret_cast<char*>(rgb), 3);)
        pixels.push_back(static_cast<unsigned>(rgb[0]) << 16 | static_cast<unsigned>(rgb[1]) << 8 |
                         rgb[2]);
    return pixels;
}

size_t differingPixels(const std::vector<unsigned>& a, const std::vector<unsigned>& b)
{
    if (a.size() != b.size())
        return std::max(a.size(), b.size());
    size_t n = 0;
    for (size_t i = 0; i < a.size(); ++i)
        n += a[i] != b[i];
    return n;
}

TEST_F(Vst2Window, ARestoreShowsAtTheNextTickAndAClickActsOnTheRestoredValue)
{
    const std::string restored = demoWithInstrument3();
    ASSERT_EQ(StateLines(restored).instrument(3).length, 12);
    Instance plugin(44100.0, 256);
    EditorWindow editor(plugin, *screen);
    ASSERT_EQ(editor.error(), "") << editor.screenshot("restore-open");
    const xtest::Idle idle = editor.idler();
    const std::string initial = plugin.chunk();
    std::string why;
    const std::vector<unsigned> expected = screenshotOf(restored, idle, why);
    ASSERT_EQ(expected.size(), static_cast<size_t>(xtest::layout::width * xtest::layout::height))
        << why;
    // The editor has shown the initial state (its one row, the tone switch on).
    ASSERT_TRUE(xtest::pollUntilDrawn(
        editor.window(),
        [&]
        {
            return xtest::drawnTicked(editor.window(), xtest::layout::toneToggleX,
                                      xtest::layout::toneToggleY);
        },
        idle, 10000));

    // The restore, then at once, before the editor has run again, a click on "Ins. length +"
    // (the editor still shows 1): the instrument's 12 rows become 13, looping from 12.
    plugin.setChunk(restored);
    xtest::Input unidled(editor.window(), nullptr);
    ASSERT_TRUE(unidled.click(461, 180)) << unidled.lastError();
    std::vector<float> block(256);
    EXPECT_TRUE(xtest::pollUntil(
        [&]
        {
            plugin.process(block.data(), static_cast<int32_t>(block.size()));
            const StateLines now(plugin.chunk());
            return now.valid() && now.instrument(3).length == 13 && now.instrument(3).loop == 12;
        },
        idle, 5000))
        << "instrument 3 is " << StateLines(plugin.chunk()).instrument(3).length << "/"
        << StateLines(plugin.chunk()).instrument(3).loop << "\n"
        << editor.screenshot("restore-click");

    // Back to the initial state, then the restore again: once the editor has run a tick, the
    // window is what zoral screenshot draws of the restored state, pixel for pixel.
    plugin.setChunk(initial);
    ASSERT_TRUE(xtest::pollUntil([&] { return StateLines(plugin.chunk()).editedInstrument() == 0; },
                                 idle, 5000));
    xtest::Input input(editor.window(), idle);
    ASSERT_TRUE(input.moveTo(xtest::layout::width + 100, xtest::layout::height + 50));
    plugin.setChunk(restored);
    size_t differing = 0;
    const bool same = xtest::pollUntilDrawn(
        editor.window(),
        [&]
        {
            differing = differingPixels(
                editor.window().pixels(0, 0, xtest::layout::width, xtest::layout::height),
                expected);
            return differing == 0;
        },
        idle, 2000);
    EXPECT_TRUE(same) << differing << " pixels differ from zoral screenshot\n"
                      << editor.screenshot("restore-live");
}

} // namespace
