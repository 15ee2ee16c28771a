// What the audio thread hands out while it plays three voices: the recorded track, copied on
// another thread as the recorder records over the ring, always in whole frames. Runs under
// ThreadSanitizer in CI.
#include "CoreFixture.h"
#include "support/CoreTestAccess.h"

#include "files/TrackFile.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <thread>
#include <vector>

namespace zoral
{
namespace
{

#if defined(__SANITIZE_THREAD__) || defined(__SANITIZE_ADDRESS__)
constexpr bool sanitized = true;
#else
constexpr bool sanitized = false;
#endif

// Instrument 0 steps through a table of 4095 rows in which row r gives every channel the tone
// period r + 1 and the pulse width word r + 1: in every whole record the six words agree, and
// a record mixed from two frames (a slot recorded over while it was copied, 100,000 frames
// apart: 1,720 rows) does not.
constexpr int32_t countingRows = tableRows - 1;
void setUpCountingTable(Instance& inst)
{
    CoreTestAccess::withEngine(*inst.core,
                               [](Synth& s)
                               {
                                   Instrument& ins = s.bank[0];
                                   ins.length = countingRows;
                                   ins.loop = 0;
                                   for (int32_t r = 0; r < countingRows; ++r)
                                   {
                                       defaultRow(ins.rows[r]);
                                       ins.rows[r].tKey = 0;
                                       ins.rows[r].tPeriod = r + 1;
                                       ins.rows[r].pulseWidth = r - 4095;
                                   }
                                   return 0;
                               });
    // The chip's clock at its lowest keeps the chip's work per sample small at 50 Hz.
    for (int32_t p : {pLFO1Target, pLFO2Target, pChipClock})
        inst.core->setParameter(p, 0.0f);
    inst.core->setParameter(pVoices, 1.0f);
}

// The tone period of each channel, or -1 when the record is mixed.
int32_t countOf(const uint16_t* record)
{
    const int32_t a = record[0];
    if (record[8] != a)
        return -1;
    for (int32_t c = 0; c < 2; ++c)
    {
        const uint16_t* ch = record + trackFrameWords + c * trackChannelWords;
        if (ch[0] != a || ch[5] != a)
            return -1;
    }
    return a;
}

TEST(CoreVoicesHandOff, TrackCopiesWhileTheRingIsRecordedOverHoldWholeFramesInOrder)
{
    Instance inst;
    // At 50 Hz every sample starts a frame: the ring wraps every 100,000 samples.
    inst.core->prepare(50.0);
    setUpCountingTable(inst);
    std::atomic<bool> done{false};
    std::atomic<int64_t> rendered{0};
    std::thread audio(
        [&]
        {
            std::vector<float> out(4096);
            const uint8_t chord[3][3] = {{0x90, 60, 100}, {0x90, 64, 100}, {0x90, 67, 100}};
            int sent = 0;
            while (!done.load())
            {
                inst.core->renderBlock(out.data(), 4096,
                                       [&](MidiEventView& e)
                                       {
                                           if (sent >= 3)
                                               return false;
                                           e = {chord[sent++], 3, 0};
                                           return true;
                                       });
                rendered += 4096;
            }
        });
    // Stops the audio thread however the test ends.
    struct Join
    {
        std::atomic<bool>& done;
        std::thread& thread;
        ~Join()
        {
            done = true;
            thread.join();
        }
    } join{done, audio};

    // Follow the recording as a render with --track does, and take whole files as "Save
    // track" does, until the ring has wrapped a few times.
    const int64_t enough = sanitized ? 250000 : 450000;
    int64_t next = 0;
    int64_t followed = 0;
    int64_t skipped = 0;
    int32_t files = 0;
    int32_t previous = -1;
    std::vector<uint16_t> records;
    while (rendered.load() < enough)
    {
        records.clear();
        const int64_t first = inst.core->readTrackRecords(next, records);
        if (first != next)
            previous = -1; // the reader fell 100,000 frames behind: frames were skipped
        skipped += first - next;
        const size_t count = records.size() / trackRecordWords;
        for (size_t f = 0; f < count; ++f)
        {
            const int32_t n = countOf(records.data() + f * trackRecordWords);
            ASSERT_GE(n, 1) << "a mixed record at frame " << first + static_cast<int64_t>(f);
            // Frames follow each other: the row moves on by one.
            if (previous > 0)
            {
                ASSERT_EQ(n, previous % countingRows + 1) << "frame " << first + int64_t(f);
            }
            previous = n;
        }
        followed += static_cast<int64_t>(count);
        next = first + static_cast<int64_t>(count);

        std::string file;
        inst.core->writeTrackFile(file);
        if (file.empty())
            continue; // nothing recorded yet
        TrackLayout layout;
        const auto* data = reinterpret_cast<const uint8_t*>(file.data());
        ASSERT_TRUE(readTrackLayout(data, file.size(), file.size(), layout));
        ASSERT_EQ(layout.channels, 3);
        ASSERT_LE(layout.frameCount, trackRingFrames);
        for (int64_t f = 0; f < layout.frameCount; f += 1 + layout.frameCount / 64)
        {
            RecordedFrame r;
            ASSERT_TRUE(readRecordedFrame(data + layout.headerBytes, file.size() - 16, f, 3, r));
            for (const TrackChannel& c : r.channels)
            {
                ASSERT_EQ(c.tonePeriod, c.pulseWidth);
            }
        }
        ++files;
    }
    EXPECT_GT(followed, trackRingFrames);
    EXPECT_GT(files, 1);
    EXPECT_LT(skipped, followed);
}

// Loads into the instruments that channels B and C play while they play them: a load copies an
// instrument that any part plays only with the audio stopped, so the audio never reads one
// half copied (which ThreadSanitizer would report as a race).
TEST(CoreVoicesHandOff, LoadsIntoTheInstrumentsOfChannelsBAndCWhileTheyPlay)
{
    std::string instrument;
    {
        Instance source;
        source.core->setInstrumentLength(0, 12);
        source.core->writeEditInstrument(instrument);
    }
    Instance inst;
    inst.core->setParameter(pVoices, 1.0f);
    inst.core->setParameter(pVoiceMode, 1.0f);
    std::atomic<bool> done{false};
    std::atomic<int> blocks{0};
    std::thread audio(
        [&]
        {
            // Channels 2 and 3 play instruments 5 and 6 and hold a note each; channel 1 plays
            // instrument 0.
            const std::vector<std::vector<uint8_t>> start = {
                {0xC1, 5}, {0xC2, 6}, {0x91, 60, 100}, {0x92, 64, 100}, {0x90, 67, 100}};
            std::vector<float> out(256);
            size_t sent = 0;
            while (!done.load())
            {
                inst.core->renderBlock(
                    out.data(), 256,
                    [&](MidiEventView& e)
                    {
                        if (sent >= start.size())
                            return false;
                        e = {start[sent].data(), static_cast<int32_t>(start[sent].size()), 0};
                        ++sent;
                        return true;
                    });
                ++blocks;
                std::this_thread::sleep_for(std::chrono::microseconds(200));
            }
        });
    struct Join
    {
        std::atomic<bool>& done;
        std::thread& thread;
        ~Join()
        {
            done = true;
            thread.join();
        }
    } join{done, audio};
    while (blocks.load() < 2)
        std::this_thread::yield();
    int loaded = 0;
    for (int round = 0; round < (sanitized ? 20 : 100); ++round)
    {
        inst.core->setEditInstrument(5 + round % 2);
        loaded += inst.core->loadInstrument(bytesOf(instrument), sizeOf(instrument));
    }
    EXPECT_EQ(loaded, sanitized ? 20 : 100);
    ChannelView b;
    inst.core->viewChannel(1, b);
    EXPECT_TRUE(b.inUse);
    EXPECT_EQ(b.part, 1);
}

// The scope ring on its own: a writer appends a stream whose every sample says where it is, in
// batches of changing size, as fast as it can; readers copy the latest samples meanwhile. Every
// copy is a run of consecutive samples of the stream: none overwritten, none torn.
TEST(CoreVoicesHandOff, ScopeCopiesAreRunsOfTheLatestSamples)
{
    auto ring = std::make_unique<ScopeRing>();
    std::atomic<bool> done{false};
    std::atomic<uint64_t> last{0};
    std::thread writer(
        [&]
        {
            float levels[ScopeRing::channels][300];
            uint64_t at = 0;
            for (int32_t batch = 1; !done.load(); batch = batch % 293 + 7)
            {
                for (int32_t c = 0; c < ScopeRing::channels; ++c)
                    for (int32_t k = 0; k < batch; ++k)
                        levels[c][k] = static_cast<float>((at + k) % 65536 + c * 65536);
                const float* const pointers[ScopeRing::channels] = {levels[0], levels[1],
                                                                    levels[2]};
                ring->write(pointers, batch);
                at += static_cast<uint64_t>(batch);
            }
            last = at - 1;
        });
    std::vector<float> out[ScopeRing::channels];
    for (auto& o : out)
        o.resize(ScopeRing::maxRead);
    float* const pointers[ScopeRing::channels] = {out[0].data(), out[1].data(), out[2].data()};
    while (ring->samplesWritten() < ScopeRing::capacity)
        std::this_thread::yield();
    int64_t full = 0;
    const int32_t copies = sanitized ? 2000 : 20000;
    for (int32_t copy = 0; copy < copies; ++copy)
    {
        const int32_t n = ring->readLatest(pointers, ScopeRing::maxRead);
        ASSERT_LE(n, ScopeRing::maxRead);
        for (int32_t c = 0; c < ScopeRing::channels; ++c)
            for (int32_t k = 1; k < n; ++k)
            {
                const auto previous = static_cast<uint32_t>(out[c][k - 1]);
                ASSERT_EQ(static_cast<uint32_t>(out[c][k]),
                          (previous + 1) % 65536 + static_cast<uint32_t>(previous / 65536) * 65536)
                    << "channel " << c << " sample " << k;
                ASSERT_EQ(static_cast<uint32_t>(out[c][k]) / 65536, static_cast<uint32_t>(c));
            }
        full += n == ScopeRing::maxRead;
    }
    done = true;
    writer.join();
    EXPECT_GT(full, 0);
    // Once the writer has stopped, the last samples are all there.
    EXPECT_EQ(ring->readLatest(pointers, 100), 100);
    EXPECT_EQ(static_cast<uint64_t>(out[0][99]), last.load() % 65536);
}

// The core's oscilloscope: while enabled, each channel's level per host sample, three channels
// with three voices and B and C silent with one; nothing while disabled; read on another
// thread while the audio plays.
TEST(CoreVoicesHandOff, TheScopeShowsEachChannelWhileTheAudioPlays)
{
    Instance inst;
    const auto chord = [](int note) {
        return std::vector<std::pair<int, std::vector<uint8_t>>>{{0, {0x90, uint8_t(note), 127}}};
    };
    float a[ScopeRing::maxRead], b[ScopeRing::maxRead], c[ScopeRing::maxRead];
    float* const out[ScopeRing::channels] = {a, b, c};
    inst.block(512, chord(60));
    EXPECT_EQ(inst.core->readScope(out, 512), 0); // not enabled: nothing handed over
    inst.block(64, {{0, {0x80, 60, 0}}});

    inst.core->enableScope(true);
    inst.core->setParameter(pVoices, 1.0f);
    inst.block(64, {{0, {0x90, 48, 127}}, {0, {0x90, 55, 127}}, {0, {0x90, 60, 127}}});
    inst.block(2048);
    ASSERT_EQ(inst.core->readScope(out, 2048), 2048);
    for (float* channel : out)
        EXPECT_EQ(*std::max_element(channel, channel + 2048), 1.0f);

    // Back to one voice: B and C are silent, whatever they showed before.
    inst.core->setParameter(pVoices, 0.0f);
    inst.block(64, chord(60));
    inst.block(2048); // the note sounds from the next frame on
    ASSERT_EQ(inst.core->readScope(out, 512), 512);
    float highA = 0.0f, highB = 0.0f;
    for (int k = 0; k < 512; ++k)
    {
        highA = std::max(highA, a[k]);
        highB = std::max(highB, std::max(b[k], c[k]));
        ASSERT_GE(a[k], 0.0f);
        ASSERT_LE(a[k], 1.0f);
    }
    EXPECT_EQ(highA, 1.0f); // the square wave at full volume
    EXPECT_EQ(highB, 0.0f);

    // A reset keeps the scope on; turning it off stops the hand-over.
    inst.core->reset();
    inst.block(64, chord(72));
    EXPECT_EQ(inst.core->readScope(out, 64), 64);
    inst.core->enableScope(false);
    inst.block(64);
    inst.block(64);
    ASSERT_EQ(inst.core->readScope(out, 200), 200);
    // The last samples are still the ones from before: nothing new came.
    float again[200];
    float* const copy[ScopeRing::channels] = {again, b, c};
    inst.core->readScope(copy, 200);
    EXPECT_TRUE(std::equal(a, a + 200, again));

    // Audio on its own thread, the editor's timer reading the scope meanwhile.
    inst.core->enableScope(true);
    std::atomic<bool> done{false};
    std::atomic<bool> stop{false};
    std::thread audio(
        [&]
        {
            for (int k = 0; k < (sanitized ? 200 : 2000) && !stop.load(); ++k)
                inst.block(256);
            done = true;
        });
    // Stops and joins the audio thread however the test ends: a failed assertion below
    // returns with the thread still running.
    struct Join
    {
        std::atomic<bool>& stop;
        std::thread& thread;
        ~Join()
        {
            stop = true;
            thread.join();
        }
    } join{stop, audio};
    int32_t reads = 0;
    while (!done.load())
    {
        const int32_t n = inst.core->readScope(out, 512);
        for (int k = 0; k < n; ++k)
            ASSERT_TRUE(a[k] >= 0.0f && a[k] <= 1.0f);
        ++reads;
    }
    EXPECT_GT(reads, 0);
}

} // namespace
} // namespace zoral
