// The audio callback allocates nothing while the editor is open in a real window: the host's
// thread idles the editor (its 50 ms refresh, repaints, real mouse and keyboard input through
// X) while an audio thread of its own calls processReplacing, with notes and controllers that
// move the parameters the editor then shows. Allocations are counted on the audio thread only.
#include "WindowHost.h"
#include "support/AllocationCounter.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>
#include <vector>

namespace
{

using testsupport::AllocationRegion;
using vsthost::EditorWindow;
using vsthost::Instance;
using vsthost::MidiAt;
using vsthost::Vst2Window;

TEST_F(Vst2Window, ProcessReplacingAllocatesNothingWhileTheEditorIsOpenAndInUse)
{
    constexpr int32_t blockSize = 256;
    // Blocks played before counting starts: the wrapper's first-callback set-up.
    constexpr long warmUpBlocks = 50;
    // Counted blocks at least: with the pacing below about three seconds, some 60 refreshes.
    constexpr long countedBlocks = 500;
    Instance plugin(44100.0, blockSize);
    EditorWindow editor(plugin, *screen);
    ASSERT_EQ(editor.error(), "") << editor.screenshot("Vst2WindowRealtime-open");

    // Notes, pitch bend, and controllers that change the instrument's volume (10), tone
    // switch (11) and tone period (14) and the modulation wheel (1): the editor's refresh
    // then has new values to copy into its controls.
    const std::vector<std::vector<MidiAt>> pattern = {
        {{0, {0x90, 69, 127}}, {10, {0xB0, 1, 127}}, {20, {0xE0, 0x00, 0x60}}},
        {{5, {0xB0, 10, 3}}, {6, {0xB0, 11, 0}}, {100, {0x90, 72, 40}}, {255, {0x80, 72, 0}}},
        {},
        {{0, {0xB0, 10, 12}}, {1, {0xB0, 11, 127}}, {2, {0xB0, 14, 90}}, {3, {0x80, 69, 0}}},
    };
    std::atomic<bool> stop{false};
    std::atomic<long> blocks{0};
    std::atomic<long> allocations{0};
    std::thread audio(
        [&]
        {
            vsthost::EventBlock events(64);
            std::vector<float> out(blockSize);
            // Paced like a host's audio thread: one block per block of time.
            const auto period = std::chrono::microseconds(1000000 * blockSize / 44100);
            auto next = std::chrono::steady_clock::now();
            for (long b = 0; !stop.load(); ++b)
            {
                const auto& list = pattern[static_cast<size_t>(b) % pattern.size()];
                VstEvents* e = events.fill(list.data(), list.size());
                long count = 0;
                {
                    AllocationRegion region;
                    if (!list.empty())
                        plugin.processEvents(e);
                    plugin.process(out.data(), blockSize);
                    count = region.count();
                }
                if (b >= warmUpBlocks)
                    allocations.fetch_add(count);
                blocks.store(b + 1);
                next += period;
                std::this_thread::sleep_until(next);
            }
        });

    const auto idle = editor.idler();
    ASSERT_TRUE(xtest::pollUntil([&] { return blocks.load() >= warmUpBlocks; }, idle, 20000));
    const long countFrom = blocks.load();

    // What a user does meanwhile: drags the master volume and the grid's scroll bar, ticks
    // the noise switch, steps the table length, and types a name.
    xtest::Input input(editor.window(), idle);
    bool acted = true;
    for (int round = 0; round < 2 && acted; ++round)
    {
        acted = input.drag(870, 20, 950, 20) && input.drag(950, 20, 860, 20) &&
                input.click(90, 250) && input.click(458, 180) && input.click(458, 180) &&
                input.drag(763, 290, 763, 500) && input.drag(763, 500, 763, 270) &&
                input.click(306, 52) && input.key("ctrl+a") && input.type("Realtime") &&
                input.key("Return");
    }
    EXPECT_TRUE(acted) << input.lastError();
    // Then the editor only follows the controllers for a while.
    EXPECT_TRUE(
        xtest::pollUntil([&] { return blocks.load() >= countFrom + countedBlocks; }, idle, 60000));
    stop.store(true);
    audio.join();

    RecordProperty("CountedBlocks", static_cast<int>(blocks.load() - warmUpBlocks));
    EXPECT_EQ(allocations.load(), 0);
}

} // namespace
