// The track file: the ring's words up to writeIndex, low byte first, and reading it back.

#include "FilesTestSupport.h"

#include "engine/Recorder.h"
#include "files/TrackFile.h"

#include <array>
#include <climits>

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

std::string frameBytes(const std::array<uint16_t, trackFrameWords>& words)
{
    std::string out;
    for (uint16_t w : words)
        out += {static_cast<char>(w & 0xFF), static_cast<char>(w >> 8)};
    return out;
}

const std::array<uint16_t, trackFrameWords> topFrame = {4095, 31, 65535, 9, 1, 0, 1, 15, 4096, 1};

TEST(TrackFile, ReadsFramesBack)
{
    const std::string bytes = frameBytes(topFrame) + frameBytes({0, 0, 0, 0, 0, 1, 0, 0, 1, 0});
    const auto* data = reinterpret_cast<const uint8_t*>(bytes.data());
    TrackFrame f{};
    ASSERT_TRUE(readTrackFrame(data, bytes.size(), 0, f));
    EXPECT_EQ(f.tonePeriod, 4095);
    EXPECT_EQ(f.noisePeriod, 31);
    EXPECT_EQ(f.envPeriod, 65535);
    EXPECT_EQ(f.envShape, 9);
    EXPECT_EQ(f.toneOn, 1);
    EXPECT_EQ(f.noiseOn, 0);
    EXPECT_EQ(f.envOn, 1);
    EXPECT_EQ(f.volume, 15);
    EXPECT_EQ(f.pulseWidth, 4096);
    EXPECT_EQ(f.sync, 1);
    ASSERT_TRUE(readTrackFrame(data, bytes.size(), 1, f));
    EXPECT_EQ(f.noiseOn, 1);
    EXPECT_FALSE(readTrackFrame(data, bytes.size(), 2, f));
    EXPECT_FALSE(readTrackFrame(data, bytes.size(), -1, f));
    EXPECT_TRUE(checkTrackFrames(data, bytes.size(), 0));
}

TEST(TrackFile, RefusesFilesThatAreNotWholeFrames)
{
    TrackLayout layout;
    TrackError e;
    EXPECT_TRUE(readTrackLayout(nullptr, 0, 60, layout, &e));
    EXPECT_EQ(layout.frameCount, 3);
    EXPECT_EQ(layout.headerBytes, 0u);
    for (uint64_t size : {uint64_t(0), uint64_t(19), uint64_t(41), (uint64_t(1) << 30) + 2})
    {
        EXPECT_FALSE(readTrackLayout(nullptr, 0, size, layout, &e)) << size;
        EXPECT_EQ(e.frame, -1);
    }
    EXPECT_EQ(describeTrackError(e), "the size is not a whole number of 20-byte frames (a track "
                                     "file cut short, or not a track file)");
    readTrackLayout(nullptr, 0, 0, layout, &e);
    EXPECT_EQ(describeTrackError(e), "the track holds no frames");
}

// A word outside what the recorder writes is refused with its frame and word; the edges of
// every range pass.
TEST(TrackFile, RefusesWordsTheRecorderNeverWrites)
{
    const struct
    {
        int32_t word;
        uint16_t value;
        const char* message;
    } cases[] = {
        {0, 4096, "word 0 (tone period) is 4096: expected 0..4095"},
        {0, 5000, "word 0 (tone period) is 5000: expected 0..4095"},
        {1, 32, "word 1 (noise period) is 32: expected 0..31"},
        {3, 10, "word 3 (envelope shape) is 10: expected 0..9"},
        {3, 30840, "word 3 (envelope shape) is 30840: expected 0..9"},
        {4, 2, "word 4 (tone on) is 2: expected 0 or 1"},
        {5, 65535, "word 5 (noise on) is 65535: expected 0 or 1"},
        {6, 2, "word 6 (envelope on) is 2: expected 0 or 1"},
        {7, 16, "word 7 (volume) is 16: expected 0..15"},
        {8, 0, "word 8 (pulse width) is 0: expected 1..4096"},
        {8, 4097, "word 8 (pulse width) is 4097: expected 1..4096"},
        {9, 2, "word 9 (sync) is 2: expected 0 or 1"},
    };
    const std::array<uint16_t, trackFrameWords> lowFrame = {0, 0, 0, 0, 0, 0, 0, 0, 1, 0};
    for (const auto& c : cases)
    {
        auto bad = topFrame;
        bad[static_cast<size_t>(c.word)] = c.value;
        const std::string bytes = frameBytes(lowFrame) + frameBytes(topFrame) + frameBytes(bad);
        TrackError e;
        EXPECT_FALSE(
            checkTrackFrames(reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size(), 7, &e));
        EXPECT_EQ(describeTrackError(e), std::string("frame 9, ") + c.message);
    }
}

// What the recorder writes from any chip the setters leave, before the first note too, reads
// back: the checks and the recorder agree.
TEST(TrackFile, EveryRecordedFrameReadsBack)
{
    auto synth = newDefaultSynth();
    Chip& chip = synth->chip;
    const int32_t extremes[] = {INT32_MIN, -1,   0,    1,     2,     15,
                                16,        4095, 4096, 65535, 65536, INT32_MAX};
    resetEngine(*synth, 44100.0);
    recordFrame(*synth); // right after a reset: periods 0
    for (int32_t v : extremes)
    {
        setTonePeriod(chip, v);
        setNoisePeriod(chip, v);
        setEnvelopePeriod(chip, v);
        setEnvelopeShape(chip, v);
        setMixer(chip, v, v, v != 0 ? 1 : 0, v);
        setPulseWidth(chip, v);
        setSync(chip, v); // a row's "S" as any number a file gave it
        recordFrame(*synth);
    }
    std::string bytes;
    writeTrack(bytes, synth->trackRing);
    ASSERT_EQ(bytes.size(), (std::size(extremes) + 1) * trackFrameBytes);
    TrackError e;
    EXPECT_TRUE(
        checkTrackFrames(reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size(), 0, &e))
        << describeTrackError(e);
}

} // namespace
} // namespace zoral::test
