// Skipping the idle samples between frames must be exactly what ticking through them does.
#include "EngineFixture.h"

namespace zoral::test
{
namespace
{

TEST_F(EngineTest, IdleSamplesAreExactlyTheTicksWithoutAFrame)
{
    press(69);
    FakeHost twinHost;
    auto twin = makeSynth(twinHost);
    handleMidi(*twin, std::vector<uint8_t>{0x90, 69, 127}.data(), 3);
    const int32_t spf = samplesPerFrame(s);
    // Through a whole 128-frame cycle and its wrap, from every kind of position.
    for (int32_t step = 0; step < 130 * spf;)
    {
        tick(s);
        const int32_t idle = idleSamplesAfterTick(s);
        ASSERT_LT(idle, spf);
        // The twin ticks through them one by one; none of those ticks may run a frame.
        tick(*twin);
        const int64_t written = twin->trackRing.framesRecorded;
        for (int32_t k = 0; k < idle; ++k)
            tick(*twin);
        ASSERT_EQ(twin->trackRing.framesRecorded, written) << step;
        ASSERT_EQ(twin->sampleCounter % spf, 0) << step; // the next sample starts a frame
        skipIdleSamples(s, idle);
        ASSERT_EQ(s.sampleCounter, twin->sampleCounter) << step;
        step += 1 + idle;
    }
    // Part of a run: skipping fewer than the idle samples also matches.
    tick(s);
    tick(*twin);
    skipIdleSamples(s, 3);
    for (int k = 0; k < 3; ++k)
        tick(*twin);
    EXPECT_EQ(s.sampleCounter, twin->sampleCounter);
}

} // namespace
} // namespace zoral::test
