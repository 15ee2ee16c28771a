// The audio callback allocates nothing: effProcessEvents and processReplacing, with notes,
// controllers that change parameters (and so call back into the host), pitch bend, program
// changes and instrument and arpeggio selections, counted on the calling thread.
#include "VstHost.h"
#include "support/AllocationCounter.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <thread>
#include <vector>

namespace
{

using testsupport::AllocationRegion;
using vsthost::Instance;
using vsthost::MidiAt;

TEST(Vst2Realtime, CounterSeesAllocationsOfTheHostAndOfThePlugin)
{
    {
        AllocationRegion region;
        void* p = std::malloc(64);
        asm volatile("" : : "g"(p) : "memory");
        std::free(p);
        EXPECT_EQ(region.count(), 1);
    }
    Instance plugin;
    AllocationRegion region;
    plugin.chunk(); // writes the state text into a new block inside the plug-in
    EXPECT_GT(region.count(), 0) << "allocations inside the plug-in are not seen";
}

TEST(Vst2Realtime, ProcessEventsAndProcessReplacingAllocateNothing)
{
    constexpr int32_t block = 256;
    constexpr int blocks = 120;
    Instance plugin(44100.0, block);

    // One list of events per block, built before anything is measured.
    const std::vector<std::vector<MidiAt>> pattern = {
        {{0, {0x90, 69, 127}}, {10, {0xB0, 1, 127}}, {20, {0xE0, 0x00, 0x60}}},
        {{0, {0xC0, 7, 0}}, {3, {0xB0, 0, 9}}, {4, {0xB0, 32, 3}}},
        {{5, {0xB0, 10, 12}}, {6, {0xB0, 19, 8}}, {100, {0x90, 72, 40}}, {255, {0x80, 72, 0}}},
        {{0, {0xB0, 14, 30}}, {1, {0xB0, 11, 10}}, {2, {0x90, 69, 0}}, {3, {0x93, 40, 90}}},
        {},
        {{128, {0x80, 40, 0}}, {128, {0xC0, 0, 0}}},
    };
    vsthost::EventBlock events(64);
    std::vector<float> out(block);

    auto run = [&](bool measure) -> long
    {
        long total = 0;
        for (int b = 0; b < blocks; ++b)
        {
            const auto& list = pattern[static_cast<size_t>(b) % pattern.size()];
            VstEvents* e = events.fill(list.data(), list.size());
            AllocationRegion region;
            if (!list.empty())
                plugin.processEvents(e);
            plugin.process(out.data(), block);
            if (measure)
                total += region.count();
        }
        return total;
    };

    // Like a host, play on a thread of its own. The first pass lets one-time set-up happen
    // (the wrapper's first-callback work and its per-thread flag for parameter callbacks);
    // the second pass is the steady state.
    long firstPass = -1;
    long steadyState = -1;
    std::thread audio(
        [&]
        {
            firstPass = run(true);
            steadyState = run(true);
        });
    audio.join();
    RecordProperty("FirstPassAllocations", static_cast<int>(firstPass));
    EXPECT_EQ(steadyState, 0);
}

} // namespace
