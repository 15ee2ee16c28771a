// What the audio thread hands out while it plays three voices: the recorded track, copied on
// another thread as the recorder records over the ring, always in whole frames. Runs under
// ThreadSanitizer in CI.
#include "CoreFixture.h"
#include "support/CoreTestAccess.h"

#include "files/TrackFile.h"

#include <gtest/gtest.h>

#include <atomic>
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

} // namespace
} // namespace zoral
