// The track file: the ring's words up to writeIndex, low byte first, and reading it back.

#include "FilesTestSupport.h"

#include "files/TrackFile.h"

namespace zoral::test
{
namespace
{

TEST(TrackFile, WritesTheWordsBeforeWriteIndexLittleEndian)
{
    auto ring = std::make_unique<TrackRing>();
    for (int32_t i = 0; i < trackRingWords; ++i)
        ring->words[i] = static_cast<uint16_t>(i * 7919 + 0x1234);

    std::string out = "x";
    ring->writeIndex = 0; // right after a reset: nothing
    writeTrack(out, *ring);
    EXPECT_EQ(out, "x");

    out.clear();
    ring->writeIndex = 1000 * trackFrameWords;
    writeTrack(out, *ring);
    ASSERT_EQ(out.size(), 20000u);
    for (int32_t i = 0; i < ring->writeIndex; ++i)
    {
        const auto lo = static_cast<uint8_t>(out[2 * static_cast<size_t>(i)]);
        const auto hi = static_cast<uint8_t>(out[2 * static_cast<size_t>(i) + 1]);
        ASSERT_EQ(lo | (hi << 8), ring->words[i]) << "word " << i;
    }

    out.clear();
    ring->writeIndex = 5 * trackFrameWords; // after a wrap: only the frames since then
    writeTrack(out, *ring);
    EXPECT_EQ(out.size(), 100u);
}

TEST(TrackFile, ReadsFramesBackAndReportsAPartialFrame)
{
    auto ring = std::make_unique<TrackRing>();
    const uint16_t frame[trackFrameWords] = {4095, 31, 65535, 9, 1, 0, 1, 15, 4096, 1};
    for (int32_t f = 0; f < 3; ++f)
        for (int32_t w = 0; w < trackFrameWords; ++w)
            ring->words[f * trackFrameWords + w] =
                static_cast<uint16_t>(frame[w] - (w == 7 ? f : 0));
    ring->writeIndex = 3 * trackFrameWords + 3; // a save that caught the recorder mid-frame
    std::string out;
    writeTrack(out, *ring);

    const auto* data = reinterpret_cast<const uint8_t*>(out.data());
    const TrackFileInfo info = inspectTrackFile(out.size());
    EXPECT_EQ(info.frameCount, 3);
    EXPECT_EQ(info.trailingBytes, 6);

    TrackFrame f{};
    ASSERT_TRUE(readTrackFrame(data, out.size(), 2, f));
    EXPECT_EQ(f.tonePeriod, 4095);
    EXPECT_EQ(f.noisePeriod, 31);
    EXPECT_EQ(f.envPeriod, 65535);
    EXPECT_EQ(f.envShape, 9);
    EXPECT_EQ(f.toneOn, 1);
    EXPECT_EQ(f.noiseOn, 0);
    EXPECT_EQ(f.envOn, 1);
    EXPECT_EQ(f.volume, 13);
    EXPECT_EQ(f.pulseWidth, 4096);
    EXPECT_EQ(f.sync, 1);
    EXPECT_FALSE(readTrackFrame(data, out.size(), 3, f)); // the partial frame is not one
    EXPECT_FALSE(readTrackFrame(data, out.size(), -1, f));
    EXPECT_EQ(inspectTrackFile(0).frameCount, 0);
}

} // namespace
} // namespace zoral::test
