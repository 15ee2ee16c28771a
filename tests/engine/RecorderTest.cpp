// The register track: ten words per frame in a ring of 100,000 frames.

#include "EngineFixture.h"

#include "engine/Recorder.h"

#include <array>

namespace zoral::test
{
namespace
{

using Record = std::array<int, trackFrameWords>;

Record recordAt(const Synth& s, int start)
{
    Record r{};
    for (int i = 0; i < trackFrameWords; ++i)
        r[i] = s.trackRing.words[start + i];
    return r;
}

TEST_F(EngineTest, EveryFrameAppendsTenWords)
{
    EXPECT_EQ(s.trackRing.writeIndex, 0);
    for (int t = 0; t < 3 * 882; ++t)
        tick(s);
    EXPECT_EQ(s.trackRing.writeIndex, 30);
    resetEngine(s, 44100.0);
    EXPECT_EQ(s.trackRing.writeIndex, 0);
}

TEST_F(EngineTest, DefaultNoteRecordsItsChipSettings)
{
    press(69, 127);
    tick(s);
    // tone 279, noise 0, envelope 1, shape 0, tone on, noise off, envelope off, volume 15,
    // pulse width 4095 + 1, sync 0.
    EXPECT_EQ(recordAt(s, 0), (Record{279, 0, 1, 0, 1, 0, 0, 15, 4096, 0}));
}

TEST_F(EngineTest, RecordsFollowTheRowsAndParameters)
{
    row(0).n = 1;
    row(0).e = 1;
    row(0).s = 1;
    row(0).nPeriod = 9;
    row(0).pulseWidth = -1000; // 4095 + 16 - 1000 = 3111, plus 1
    setPlain(pEnvShape, 7);
    setPlain(pEnvPeriod, 500);
    press(69, 64); // velocity level 8
    tick(s);
    EXPECT_EQ(recordAt(s, 0), (Record{279, 9, 500, 7, 1, 1, 1, 8, 3112, 1}));
}

TEST_F(EngineTest, SilentFramesRecordMixerAndVolumeOff)
{
    // Before any note: the periods are still those of the reset chip.
    tick(s);
    EXPECT_EQ(recordAt(s, 0), (Record{0, 0, 0, 0, 0, 0, 0, 0, 4096, 0}));

    for (int t = 1; t < 882; ++t)
        tick(s);
    row(0).n = 1;
    row(0).e = 1;
    press(69);
    runFrame();
    release(69);
    tick(s);
    const Record silent = recordAt(s, 20);
    EXPECT_EQ(silent[0], 279); // the last periods stay
    EXPECT_EQ(silent[2], 1);
    for (int word = 4; word < 8; ++word)
        EXPECT_EQ(silent[word], 0) << "word " << word + 1;
}

TEST_F(EngineTest, RingWrapsAfterOneHundredThousandFrames)
{
    // At 50 Hz with 50 frames per second every sample is a frame.
    resetEngine(s, 50.0);
    ASSERT_EQ(samplesPerFrame(s), 1);
    press(69);
    for (int frame = 0; frame < 100000; ++frame)
        tick(s);
    EXPECT_EQ(s.trackRing.writeIndex, 0);
    release(69);
    tick(s);
    EXPECT_EQ(s.trackRing.writeIndex, 10);
    const Record newest = recordAt(s, 0);
    EXPECT_EQ(newest[7], 0); // the silent frame overwrote the oldest record
    EXPECT_EQ(recordAt(s, 10)[7], 15);
}

TEST(Recorder, WordsKeepTheLowSixteenBits)
{
    std::unique_ptr<Synth> s(new Synth);
    initEngine(*s, nullptr);
    s->chip.sync = 0x10000; // on: the flag is recorded as 1, not as its low 16 bits (0)
    s->chip.tonePeriod = 4095;
    s->trackRing.writeIndex = trackRingWords - trackFrameWords;
    recordFrame(*s);
    EXPECT_EQ(s->trackRing.writeIndex, 0);
    EXPECT_EQ(s->trackRing.words[trackRingWords - 1], 1);
    EXPECT_EQ(s->trackRing.words[trackRingWords - trackFrameWords], 4095);
}

} // namespace
} // namespace zoral::test
