// What the core hands out beside the recorded track: the frames in which the envelope
// restarted, and the frame grid.
#include "CoreFixture.h"

#include "files/TrackFile.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <thread>
#include <vector>

namespace zoral
{
namespace
{

std::vector<int64_t> restartsOf(Instance& inst)
{
    std::string track;
    std::vector<int64_t> restarts;
    inst.core->writeTrackFile(track, restarts);
    return restarts;
}

TEST(CoreTrack, EnvelopeRestartsAreRecordedInTheFrameTheyTakeEffect)
{
    // A message takes effect in the first frame that starts at or after it (882 samples a
    // frame). The cases play after two frames; frame 0 follows the reset, which applies
    // EnvShape.
    struct Case
    {
        int sample;
        std::vector<uint8_t> bytes;
        int64_t frame; // counted from the case's first; -1: none
    };
    const Case cases[] = {
        {0, {0xC0, 5}, 0},          // a program change at a frame's sample: that frame
        {1, {0xC3, 5}, 1},          // just after: the next one
        {882, {0xB0, 19, 0}, 1},    // EnvShape by its controller, to the shape it has
        {883, {0xB2, 0, 3}, 2},     // an instrument by controller
        {900, {0xB0, 20, 64}, 2},   // another controller assigned to EnvShape
        {1000, {0xB0, 1, 127}, -1}, // a controller for something else
        {1000, {0xB0, 14, 16}, -1},
        {1000, {0xB0, 7, 16}, -1},   // an unassigned controller
        {1000, {0x90, 69, 127}, -1}, // a note never restarts the envelope
        {1000, {0xC0, 0x80}, -1},    // a data byte the engine drops
        {1000, {0xB0, 19, 0xFF}, -1},
        {1764, {0xC0}, -1}, // cut short
    };
    for (const Case& c : cases)
    {
        Instance inst;
        CoreTestAccess::withEngine(
            *inst.core,
            [](Synth& s)
            {
                s.ccMap.assignments[20] = {CcAction::SetNormalized, pEnvShape};
                return 0;
            });
        inst.block(2 * 882);
        inst.block(3 * 882, {{c.sample, c.bytes}});
        const std::vector<int64_t> expected =
            c.frame < 0 ? std::vector<int64_t>{0} : std::vector<int64_t>{0, 2 + c.frame};
        EXPECT_EQ(restartsOf(inst), expected)
            << "sample " << c.sample << " status " << int(c.bytes[0]);
    }
}

// Hosts resend stepped values every block. A host write that leaves EnvShape's plain value
// as it is does not restart the envelope, on any of the host's paths; a new shape does, and
// so do the engine's own paths with the same shape.
TEST(CoreTrack, OnlyTheEnginesPathsRestartTheEnvelopeWithAnUnchangedShape)
{
    const float shape3 = normalizeParameter(pEnvShape, 3);
    struct Case
    {
        const char* name;
        std::function<void(Instance&)> write;
        bool restarts;
    };
    const auto fromOtherThread = [](Instance& inst, float v)
    { std::thread([&] { inst.core->setParameter(pEnvShape, v); }).join(); };
    const Case cases[] = {
        {"the audio thread between blocks",
         [&](Instance& inst) { inst.core->setParameter(pEnvShape, shape3); }, false},
        {"another thread", [&](Instance& inst) { fromOtherThread(inst, shape3); }, false},
        {"another thread, a value that rounds to the same shape",
         [&](Instance& inst) { fromOtherThread(inst, shape3 + 0.01f); }, false},
        {"a thread that holds the engine",
         [&](Instance& inst)
         {
             CoreTestAccess::withEngine(*inst.core,
                                        [&](Synth&)
                                        {
                                            inst.core->setParameter(pEnvShape, shape3);
                                            return 0;
                                        });
         },
         false},
        {"a new shape from another thread",
         [&](Instance& inst) { fromOtherThread(inst, normalizeParameter(pEnvShape, 4)); }, true},
        {"a new shape between blocks",
         [&](Instance& inst) { inst.core->setParameter(pEnvShape, 0.0f); }, true},
        {"its controller",
         [&](Instance& inst) {
             inst.block(1, {{0, {0xB0, 19, 3}}});
         },
         true},
        {"a program change",
         [&](Instance& inst) {
             inst.block(1, {{0, {0xC0, 0}}});
         },
         true},
        {"an editor selection", [&](Instance& inst) { inst.core->selectInstrument(0); }, true},
    };
    for (const Case& c : cases)
    {
        Instance inst;
        inst.core->storeInstrumentParameter(0, pEnvShape, shape3);
        inst.core->selectInstrument(0);
        inst.block(2 * 882);
        c.write(inst);
        inst.block(2 * 882 - 1); // frame 2 starts at sample 1764
        const std::vector<int64_t> restarts = restartsOf(inst);
        ASSERT_FALSE(restarts.empty()) << c.name;
        EXPECT_EQ(restarts.back() == 2, c.restarts) << c.name;
    }

    // What a host that resends the value every block is heard to play: the envelope runs on
    // as if nothing had been sent.
    std::vector<float> quiet, resent;
    for (std::vector<float>* out : {&quiet, &resent})
    {
        Instance inst;
        inst.core->setInstrumentCell(0, 0, 2, 1); // the row's envelope on
        inst.core->setParameter(pEnvPeriod, normalizeParameter(pEnvPeriod, 3000));
        inst.core->setParameter(pEnvShape, shape3);
        inst.block(64, {{0, {0x90, 60, 127}}});
        for (int32_t b = 0; b < 200; ++b)
        {
            if (out == &resent)
                inst.core->setParameter(pEnvShape, shape3);
            const std::vector<float> block = inst.block(64);
            out->insert(out->end(), block.begin(), block.end());
        }
    }
    EXPECT_EQ(quiet, resent);
}

TEST(CoreTrack, RestartsAfterAWrapAreCountedFromTheFilesFirstFrame)
{
    // At 50 Hz every sample starts a frame: 100,005 frames, the last 5 kept.
    Instance inst;
    inst.core->prepare(50.0);
    inst.block(100002);
    inst.block(3, {{0, {0xC0, 1}}});
    std::string track;
    std::vector<int64_t> restarts;
    inst.core->writeTrackFile(track, restarts);
    ASSERT_EQ(track.size() / trackFrameBytes, 5u);
    // Frame 0 of the recording restarted, but its slot has been recorded over since.
    EXPECT_EQ(restarts, std::vector<int64_t>{2});
}

TEST(CoreTrack, TimingIsTheFrameGridOfTheSampleRate)
{
    struct Case
    {
        double sampleRate;
        double playRate;
        int32_t samplesPerFrame;
        double framesPerSecond;
    };
    const Case cases[] = {
        {44100.0, 50.0, 882, 50.0},
        {48000.0, 50.0, 960, 50.0},
        {44100.0, 70.0, 630, 70.0},
        {44100.0, 47.0, 938, 44100.0 / 938.0}, // 938.3 samples rounded: not quite 47
    };
    for (const Case& c : cases)
    {
        Instance inst;
        inst.core->prepare(c.sampleRate);
        inst.core->setParameter(pPlayRate, normalizeParameter(pPlayRate, c.playRate));
        inst.block(1);
        const TrackTiming t = inst.core->trackTiming();
        EXPECT_EQ(t.samplesPerFrame, c.samplesPerFrame) << c.sampleRate << " " << c.playRate;
        EXPECT_EQ(t.framesPerSecond, c.framesPerSecond) << c.sampleRate << " " << c.playRate;
    }
}

} // namespace
} // namespace zoral
