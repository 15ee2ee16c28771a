// The register track: one record per frame in a ring of 100,000 frames; its first ten words
// are the one-voice frame.

#include "EngineFixture.h"

#include "engine/Recorder.h"

#include <array>

namespace zoral::test
{
namespace
{

using Record = std::array<int, trackFrameWords>;
using ChannelWords = std::array<int, trackChannelWords>;

// The one-voice frame of frame f's record.
Record recordAt(const Synth& s, int64_t frame)
{
    const uint16_t* p = s.trackRing.words + (frame % trackRingFrames) * trackRecordWords;
    Record r{};
    for (int i = 0; i < trackFrameWords; ++i)
        r[i] = p[i];
    return r;
}

// Channel B's (1) or C's (2) words of frame f's record.
ChannelWords channelAt(const Synth& s, int64_t frame, int channel)
{
    const uint16_t* p = s.trackRing.words + (frame % trackRingFrames) * trackRecordWords +
                        trackFrameWords + (channel - 1) * trackChannelWords;
    ChannelWords c{};
    for (int i = 0; i < trackChannelWords; ++i)
        c[i] = p[i];
    return c;
}

int flagsAt(const Synth& s, int64_t frame)
{
    return s.trackRing.words[(frame % trackRingFrames) * trackRecordWords + trackFlagsWord];
}

TEST_F(EngineTest, EveryFrameAppendsOneRecord)
{
    EXPECT_EQ(s.trackRing.framesRecorded, 0);
    for (int t = 0; t < 3 * 882; ++t)
        tick(s);
    EXPECT_EQ(s.trackRing.framesRecorded, 3);
    resetEngine(s, 44100.0);
    EXPECT_EQ(s.trackRing.framesRecorded, 0);
}

TEST_F(EngineTest, DefaultNoteRecordsItsChipSettings)
{
    press(69, 127);
    tick(s);
    // tone 279, noise 0, envelope 1, shape 0, tone on, noise off, envelope off, volume 15,
    // pulse width 4095 + 1, sync 0.
    EXPECT_EQ(recordAt(s, 0), (Record{279, 0, 1, 0, 1, 0, 0, 15, 4096, 0}));
    // B and C as the reset chip has them; one voice; the reset applied EnvShape, which
    // restarted the envelope.
    for (int c : {1, 2})
        EXPECT_EQ(channelAt(s, 0, c), (ChannelWords{0, 1, 1, 0, 0, 4096, 0}));
    EXPECT_EQ(flagsAt(s, 0), trackRestartFlag);
    for (int t = 1; t < 882; ++t)
        tick(s);
    runFrame();
    EXPECT_EQ(flagsAt(s, 1), 0);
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

TEST_F(EngineTest, ThreeVoicesRecordEveryChannelAndSaySo)
{
    setPlain(pVoices, 3);
    setPlain(pLFO2Target, 0);
    row(0).pulseWidth = -95; // 4095 + 16 - 95, plus 1
    row(0).s = 7;
    press(69, 127);
    press(57, 64);
    press(81, 8);
    tick(s);
    EXPECT_EQ(recordAt(s, 0), (Record{284, 0, 1, 0, 1, 0, 0, 15, 4017, 1}));
    EXPECT_EQ(channelAt(s, 0, 1), (ChannelWords{568, 1, 0, 0, 8, 4017, 1}));
    EXPECT_EQ(channelAt(s, 0, 2), (ChannelWords{142, 1, 0, 0, 1, 4017, 1}));
    EXPECT_EQ(flagsAt(s, 0), trackThreeVoicesFlag | trackRestartFlag); // the reset's restart
    // A shape applied is a restart, recorded with the next frame.
    for (int t = 1; t < 882; ++t)
        tick(s);
    setPlain(pEnvShape, 3);
    runFrames(2);
    EXPECT_EQ(flagsAt(s, 1), trackThreeVoicesFlag | trackRestartFlag);
    EXPECT_EQ(flagsAt(s, 2), trackThreeVoicesFlag);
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
    const Record silent = recordAt(s, 2);
    EXPECT_EQ(silent[0], 279); // the last periods stay
    EXPECT_EQ(silent[2], 1);
    for (int word = 4; word < 8; ++word)
        EXPECT_EQ(silent[word], 0) << "word " << word + 1;
}

TEST_F(EngineTest, RingRecordsOverTheOldestAfterOneHundredThousandFrames)
{
    // At 50 Hz with 50 frames per second every sample is a frame.
    resetEngine(s, 50.0);
    ASSERT_EQ(samplesPerFrame(s), 1);
    press(69);
    for (int frame = 0; frame < 100000; ++frame)
        tick(s);
    EXPECT_EQ(s.trackRing.framesRecorded, 100000);
    release(69);
    tick(s);
    EXPECT_EQ(s.trackRing.framesRecorded, 100001);
    EXPECT_EQ(recordAt(s, 100000)[7], 0); // the silent frame took the oldest record's slot
    EXPECT_EQ(recordAt(s, 1)[7], 15);
}

TEST(Recorder, WordsKeepTheLowSixteenBits)
{
    std::unique_ptr<Synth> s(new Synth);
    initEngine(*s, nullptr);
    s->registers.channels[0].sync = 0x10000; // on: the flag is recorded as 1, not as 0
    s->registers.channels[0].tonePeriod = 4095;
    s->registers.channels[2].sync = 0x10000;
    s->trackRing.framesRecorded = trackRingFrames - 1;
    recordFrame(*s);
    EXPECT_EQ(s->trackRing.framesRecorded, trackRingFrames);
    EXPECT_EQ(recordAt(*s, trackRingFrames - 1)[9], 1);
    EXPECT_EQ(recordAt(*s, trackRingFrames - 1)[0], 4095);
    EXPECT_EQ(channelAt(*s, trackRingFrames - 1, 2)[6], 1);
}

} // namespace
} // namespace zoral::test
