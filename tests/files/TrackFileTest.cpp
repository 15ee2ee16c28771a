// The track file: the last 100,000 frames of the ring in order, in the one-voice or the
// three-channel layout, low byte first, and reading it back.

#include "FilesTestSupport.h"

#include "engine/ChipWrites.h"
#include "engine/Parameters.h"
#include "engine/Recorder.h"
#include "files/TrackFile.h"

#include <array>
#include <climits>

namespace zoral::test
{
namespace
{

// The word of frame f's record at `word` in the ring below.
uint16_t wordOf(int64_t frame, int32_t word)
{
    return static_cast<uint16_t>(frame * 7919 + word * 31 + 0x1234);
}

// A ring whose slots hold wordOf(f, w) for the frames f recorded (the flags word without the
// three-voice flag unless `three`).
std::unique_ptr<TrackRing> filledRing(int64_t frames, bool three)
{
    auto ring = std::make_unique<TrackRing>();
    for (int64_t f = std::max<int64_t>(0, frames - trackRingFrames); f < frames; ++f)
        for (int32_t w = 0; w < trackRecordWords; ++w)
        {
            uint16_t v = wordOf(f, w);
            if (w == trackFlagsWord)
                v = static_cast<uint16_t>((v & trackRestartFlag) |
                                          (three ? trackThreeVoicesFlag : 0));
            ring->words[(f % trackRingFrames) * trackRecordWords + w] = v;
        }
    ring->framesRecorded = frames;
    ring->framesBegun = frames;
    return ring;
}

uint16_t wordAt(const std::string& bytes, size_t at)
{
    return static_cast<uint16_t>(static_cast<uint8_t>(bytes[at]) |
                                 (static_cast<uint8_t>(bytes[at + 1]) << 8));
}

TEST(TrackFile, WritesTheLastHundredThousandFramesInOrderLittleEndian)
{
    const struct
    {
        int64_t recorded;
        int64_t first; // the file's first frame
        int64_t frames;
    } cases[] = {
        {0, 0, 0},                // right after a reset: nothing
        {3, 0, 3},                //
        {1000, 0, 1000},          //
        {100000, 0, 100000},      // the ring full
        {100005, 5, 100000},      // after a wrap: the newest 100,000, oldest first
        {250017, 150017, 100000}, // and after many
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.recorded);
        const auto ring = filledRing(c.recorded, false);
        std::string out = "x";
        std::vector<int64_t> restarts;
        writeTrack(out, *ring, &restarts);
        ASSERT_EQ(out.size(), 1 + static_cast<size_t>(c.frames) * trackFrameBytes);
        for (int64_t f = 0; f < c.frames; f += 997)
        {
            for (int32_t w = 0; w < trackFrameWords; ++w)
            {
                ASSERT_EQ(wordAt(out, 1 + static_cast<size_t>(f * trackFrameBytes + 2 * w)),
                          wordOf(c.first + f, w))
                    << "frame " << f << " word " << w;
            }
        }
        // Every restart of the written frames, in order and counted from the file's first
        // frame.
        std::vector<int64_t> expected;
        for (int64_t f = 0; f < c.frames; ++f)
            if ((wordOf(c.first + f, trackFlagsWord) & trackRestartFlag) != 0)
                expected.push_back(f);
        EXPECT_EQ(restarts, expected);
        if (c.frames > 2)
        {
            EXPECT_GT(restarts.size(), 0u);
        }
    }
}

TEST(TrackFile, AThreeVoiceRecordingWritesTheHeaderAndWholeRecords)
{
    const auto ring = filledRing(100003, true);
    // One frame in the middle that played one voice changes nothing: any three-voice frame
    // makes the file three-channel.
    ring->words[500 * trackRecordWords + trackFlagsWord] = 0;
    std::string out;
    writeTrack(out, *ring);
    ASSERT_EQ(out.size(), trackHeaderBytes + 100000u * trackRecordBytes);
    EXPECT_EQ(out.substr(0, 8), "ZORALTRK");
    EXPECT_EQ(wordAt(out, 8), 1);
    EXPECT_EQ(wordAt(out, 10), 3);
    EXPECT_EQ(wordAt(out, 12), trackRecordWords);
    EXPECT_EQ(wordAt(out, 14), 0);
    for (int64_t f = 0; f < 100000; f += 4999)
    {
        for (int32_t w = 0; w < trackFlagsWord; ++w)
        {
            ASSERT_EQ(
                wordAt(out, trackHeaderBytes + static_cast<size_t>(f * trackRecordBytes + 2 * w)),
                wordOf(3 + f, w));
        }
    }

    TrackLayout layout;
    ASSERT_TRUE(readTrackLayout(reinterpret_cast<const uint8_t*>(out.data()), out.size(),
                                out.size(), layout));
    EXPECT_EQ(layout.channels, 3);
    EXPECT_EQ(layout.headerBytes, 16u);
    EXPECT_EQ(layout.frameCount, 100000);
}

// A copy made while the recorder goes on keeps only the records that nothing recorded over.
TEST(TrackFile, RecordsCopiedWhileTheRecorderGoesOnAreWhole)
{
    auto synth = newDefaultSynth();
    resetEngine(*synth, 44100.0);
    for (int f = 0; f < 10; ++f)
        recordFrame(*synth);
    std::vector<uint16_t> records;
    EXPECT_EQ(copyRecords(synth->trackRing, 4, records), 4);
    EXPECT_EQ(records.size(), 6u * trackRecordWords);
    records.clear();
    // Frames that the ring no longer holds are skipped: the copy starts at the oldest it holds.
    synth->trackRing.framesRecorded = trackRingFrames + 20;
    synth->trackRing.framesBegun = trackRingFrames + 20;
    EXPECT_EQ(copyRecords(synth->trackRing, 7, records), 20);
    EXPECT_EQ(records.size(), static_cast<size_t>(trackRingFrames) * trackRecordWords);
    records.clear();
    // While a record is being written its slot's old frame is not copied.
    synth->trackRing.framesBegun = trackRingFrames + 21;
    EXPECT_EQ(copyRecords(synth->trackRing, 0, records), 21);
    EXPECT_EQ(records.size(), static_cast<size_t>(trackRingFrames - 1) * trackRecordWords);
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

std::string headerBytes(uint16_t version, uint16_t channels, uint16_t words, uint16_t reserved)
{
    std::string h = "ZORALTRK";
    for (uint16_t w : {version, channels, words, reserved})
        h += {static_cast<char>(w & 0xFF), static_cast<char>(w >> 8)};
    return h;
}

TEST(TrackFile, TellsTheHeaderFromFramesAndRefusesOneItCannotRead)
{
    const std::string good = headerBytes(1, 3, 25, 0);
    const struct
    {
        const char* what;
        std::string head;
        uint64_t size;
        bool ok;
        int32_t channels;
        int64_t frames;
        const char* message;
    } cases[] = {
        {"three channels", good, 16 + 2 * 50, true, 3, 2, ""},
        {"the header alone", good, 16, false, 0, 0, "the track holds no frames"},
        {"a frame cut short", good, 16 + 49, false, 0, 0,
         "the size after the header is not a whole number of 50-byte frames (a track file cut "
         "short)"},
        {"a header cut short", good.substr(0, 10), 10, false, 0, 0,
         "the track header is cut short"},
        {"another version", headerBytes(2, 3, 25, 0), 66, false, 0, 0,
         "a track file of another version (this one reads 1)"},
        {"two channels", headerBytes(1, 2, 25, 0), 66, false, 0, 0,
         "the track header does not say three channels of 25 words a frame"},
        {"other frames", headerBytes(1, 3, 24, 0), 64, false, 0, 0,
         "the track header does not say three channels of 25 words a frame"},
        // Bytes that only start like the magic word are one-voice frames (and then refused word
        // by word, as a tone period of 0x4F5A is no period).
        {"almost the magic word", "ZORALTRX" + std::string(12, '\0'), 40, true, 1, 2, ""},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.what);
        TrackLayout layout;
        TrackError e;
        EXPECT_EQ(readTrackLayout(reinterpret_cast<const uint8_t*>(c.head.data()), c.head.size(),
                                  c.size, layout, &e),
                  c.ok);
        if (c.ok)
        {
            EXPECT_EQ(layout.channels, c.channels);
            EXPECT_EQ(layout.frameCount, c.frames);
            EXPECT_EQ(layout.headerBytes, c.channels == 3 ? 16u : 0u);
        }
        else
            EXPECT_EQ(describeTrackError(e), c.message);
    }
    // The header is never a one-voice frame the recorder could write.
    const std::string asFrame = good + std::string(4, '\0');
    TrackError e;
    EXPECT_FALSE(checkTrackFrames(reinterpret_cast<const uint8_t*>(asFrame.data()), 20, 0, &e));
    EXPECT_EQ(e.word, 0);
}

TEST(TrackFile, ChecksEveryWordOfAThreeChannelFrame)
{
    std::array<uint16_t, trackRecordWords> record{};
    for (int32_t c = 0; c < 3; ++c)
        record[c == 0 ? 8 : trackFrameWords + (c - 1) * trackChannelWords + 5] = 4096;
    const struct
    {
        int32_t word;
        uint16_t value;
        const char* message;
    } cases[] = {
        {10, 4096, "word 10 (B tone period) is 4096: expected 0..4095"},
        {14, 16, "word 14 (B volume) is 16: expected 0..15"},
        {15, 0, "word 15 (B pulse width) is 0: expected 1..4096"},
        {20, 2, "word 20 (C envelope on) is 2: expected 0 or 1"},
        {23, 2, "word 23 (C sync) is 2: expected 0 or 1"},
        {24, 8, "word 24 (flags) is 8: expected 0..7"},
    };
    const auto bytesOf = [](const std::array<uint16_t, trackRecordWords>& words)
    {
        std::string out;
        for (uint16_t w : words)
            out += {static_cast<char>(w & 0xFF), static_cast<char>(w >> 8)};
        return out;
    };
    const std::string whole = bytesOf(record);
    EXPECT_TRUE(checkTrackFrames(reinterpret_cast<const uint8_t*>(whole.data()), whole.size(), 0,
                                 nullptr, 3));
    for (const auto& c : cases)
    {
        auto bad = record;
        bad[static_cast<size_t>(c.word)] = c.value;
        const std::string bytes = whole + bytesOf(bad);
        TrackError e;
        EXPECT_FALSE(checkTrackFrames(reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size(),
                                      3, &e, 3));
        EXPECT_EQ(describeTrackError(e), std::string("frame 4, ") + c.message);
    }
    // Read back, the record's channels land where they belong.
    record[trackFrameWords + trackChannelWords] = 1234; // C's tone period
    record[trackFlagsWord] = 3;
    const std::string one = bytesOf(record);
    RecordedFrame f;
    ASSERT_TRUE(
        readRecordedFrame(reinterpret_cast<const uint8_t*>(one.data()), one.size(), 0, 3, f));
    EXPECT_EQ(f.channels[2].tonePeriod, 1234);
    EXPECT_EQ(f.channels[1].pulseWidth, 4096);
    EXPECT_EQ(f.flags, 3);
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
    const int32_t extremes[] = {INT32_MIN, -1,   0,    1,     2,     15,
                                16,        4095, 4096, 65535, 65536, INT32_MAX};
    for (int32_t voices : {1, 3})
    {
        SCOPED_TRACE(voices);
        auto synth = newDefaultSynth();
        resetEngine(*synth, 44100.0);
        applyParameter(*synth, pVoices, normalizeParameter(pVoices, voices));
        recordFrame(*synth); // right after a reset: periods 0
        for (int32_t v : extremes)
        {
            // A row's "S" as any number a file gave it, the same on every channel.
            const ChannelSettings c{v, v, v, v != 0 ? 1 : 0, v, v, v};
            for (int32_t channel = 0; channel < voices; ++channel)
                writeChannel(*synth, channel, c);
            writeNoisePeriod(*synth, v);
            writeEnvelopePeriod(*synth, v);
            writeEnvelopeShape(*synth, v);
            recordFrame(*synth);
        }
        std::string bytes;
        writeTrack(bytes, synth->trackRing);
        const auto* data = reinterpret_cast<const uint8_t*>(bytes.data());
        TrackLayout layout;
        ASSERT_TRUE(readTrackLayout(data, bytes.size(), bytes.size(), layout));
        EXPECT_EQ(layout.channels, voices);
        EXPECT_EQ(layout.frameCount, static_cast<int64_t>(std::size(extremes) + 1));
        TrackError e;
        EXPECT_TRUE(checkTrackFrames(data + layout.headerBytes, bytes.size() - layout.headerBytes,
                                     0, &e, layout.channels))
            << describeTrackError(e);
    }
}

} // namespace
} // namespace zoral::test
