// Three channels in one chip: the channel setters, the chip step against the plain
// three-channel chip of ReferenceThreeChannels.h, the renderer against it through the plain
// output stage on random register sequences (within 1e-9, both kernels, step sizes below 1/8,
// between and above one step per sub-sample), block renders against per-sample renders bit for
// bit, one channel unchanged by what B and C hold, and the per-channel capture.
#include "chip/OutputStage.h"

#include "reference/ReferenceThreeChannels.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

namespace zoral
{
namespace
{

struct Random
{
    uint32_t seed;
    int32_t operator()(uint32_t range)
    {
        seed = seed * 1664525u + 1013904223u;
        return static_cast<int32_t>((seed >> 8) % range);
    }
};

TEST(ThreeChannels, SettersClampAndActOnTheirChannel)
{
    auto chip = std::make_unique<Chip>();
    chipInit(*chip, 0, 2000000.0, 44100.0);
    EXPECT_EQ(chip->channelCount, 1);
    for (const ToneChannel& c : chip->channelsBC)
        EXPECT_EQ(c.duty, 4096);
    struct Count
    {
        int32_t asked, stored;
    };
    for (const Count c : {Count{3, 3}, Count{1, 1}, Count{2, 1}, Count{0, 1}, Count{9, 3}})
    {
        setChannelCount(*chip, c.asked);
        EXPECT_EQ(chip->channelCount, c.stored) << c.asked;
    }
    // Channel 0 is A's own fields; out-of-range channels clamp to A and C.
    setTonePeriod(*chip, 0, 5000);
    setTonePeriod(*chip, 1, 0);
    setTonePeriod(*chip, 7, 300);
    setTonePeriod(*chip, -2, 77);
    EXPECT_EQ(chip->tonePeriod, 77);
    EXPECT_EQ(chip->channelsBC[0].tonePeriod, 1);
    EXPECT_EQ(chip->channelsBC[1].tonePeriod, 300);
    setMixer(*chip, 1, 1, 0, 1, 20);
    EXPECT_EQ(chip->channelsBC[0].toneOff, 0);
    EXPECT_EQ(chip->channelsBC[0].noiseOff, 1);
    EXPECT_EQ(chip->channelsBC[0].envMode, 1);
    EXPECT_EQ(chip->channelsBC[0].fixedVolume, 15);
    setMixer(*chip, 0, 0, 1, 0, -4);
    EXPECT_EQ(chip->toneOff, 1);
    EXPECT_EQ(chip->noiseOff, 0);
    EXPECT_EQ(chip->fixedVolume, 0);
    setPulseWidth(*chip, 2, 0);
    setPulseWidth(*chip, 1, 9000);
    EXPECT_EQ(chip->channelsBC[1].duty, 1);
    EXPECT_EQ(chip->channelsBC[0].duty, 4096);
    setSync(*chip, 2, 1);
    setSync(*chip, 0, 1);
    EXPECT_EQ(chip->channelsBC[1].sync, 1);
    EXPECT_EQ(chip->sync, 1);
    EXPECT_EQ(chip->channelsBC[0].sync, 0);
}

// The settings of one frame on both chips: every channel's tone, mixer, pulse width and sync,
// the shared noise and envelope, shape restarts, chip type and clock changes.
struct Frame
{
    int32_t tone[3], toneOn[3], noiseOn[3], envMode[3], volume[3], width[3], sync[3];
    int32_t noise, env, shape, action;

    Frame(Random& next)
    {
        for (int c = 0; c < 3; ++c)
        {
            const int32_t kind = next(6);
            tone[c] = kind == 0 ? 1 + next(8) : (kind == 1 ? 4095 : 20 + next(600));
            toneOn[c] = next(4) != 0 ? 1 : 0;
            noiseOn[c] = next(3) == 0 ? 1 : 0;
            envMode[c] = next(3) == 0 ? 1 : 0;
            volume[c] = next(16);
            width[c] = next(4) == 0 ? next(4096) : 4095;
            sync[c] = next(8) == 0 ? 1 : 0;
        }
        noise = next(32);
        env = next(3) == 0 ? 1 + next(6) : 1 + next(500);
        shape = next(10);
        action = next(16);
    }

    void apply(Chip& chip, reference::ThreeChannelChip& plain, const double* clock) const
    {
        for (int c = 0; c < 3; ++c)
        {
            setTonePeriod(chip, c, tone[c]);
            setMixer(chip, c, toneOn[c], noiseOn[c], envMode[c], volume[c]);
            setPulseWidth(chip, c, width[c]);
            setSync(chip, c, sync[c]);
            reference::setChannel(plain, c, tone[c], toneOn[c], noiseOn[c], envMode[c], volume[c],
                                  width[c], sync[c]);
        }
        setNoisePeriod(chip, noise);
        setEnvelopePeriod(chip, env);
        reference::setShared(plain, noise, env);
        if (action < 4)
        {
            setEnvelopeShape(chip, shape);
            reference::setEnvelopeShape(plain, shape);
        }
        if (action == 5)
        {
            const int32_t type = chip.levels == ymLevels ? 0 : 1;
            setChipType(chip, type);
            plain.levels = type != 0 ? ymLevels : ayLevels;
        }
        if (clock != nullptr)
        {
            setChipClock(chip, clock[0], clock[1]);
            reference::ThreeChannelChip fresh;
            reference::init(fresh, 0, clock[0], clock[1]);
            plain.stepWhole = fresh.stepWhole;
            plain.stepFraction = fresh.stepFraction;
        }
    }
};

TEST(ThreeChannels, ChipStepIsThePlainThreeChannelChip)
{
    auto chip = std::make_unique<Chip>();
    reference::ThreeChannelChip plain;
    chipInit(*chip, 0, 2000000.0, 44100.0);
    setChannelCount(*chip, 3);
    reference::init(plain, 0, 2000000.0, 44100.0);
    Random next{31};
    for (int frame = 0; frame < 3000; ++frame)
    {
        Frame(next).apply(*chip, plain, nullptr);
        for (int i = 0; i < 200; ++i)
        {
            chipStep(*chip);
            reference::step(plain);
            ASSERT_EQ(chip->chipOutput, plain.level) << frame << " " << i;
        }
    }
}

// Random register sequences rendered in blocks of random length: every sample within 1e-9 of
// the plain three-channel stage, the generators in lockstep, and a second chip rendered sample
// by sample equal bit for bit after every block.
class ThreeChannelRender : public ::testing::TestWithParam<bool>
{
};

INSTANTIATE_TEST_SUITE_P(ThreeChannels, ThreeChannelRender, ::testing::Values(true, false),
                         [](const ::testing::TestParamInfo<bool>& p)
                         { return p.param ? "DetectedKernels" : "PlainKernels"; });

TEST_P(ThreeChannelRender, MatchesThePlainStageAndSingleSamples)
{
    auto block = std::make_unique<Chip>();
    auto single = std::make_unique<Chip>();
    auto stage = std::make_unique<reference::OutputStage>();
    reference::ThreeChannelChip plain;
    for (Chip* c : {block.get(), single.get()})
    {
        chipInit(*c, 0, 1773400.0, 44100.0);
        setChannelCount(*c, 3);
        if (!GetParam())
            c->wideKernels = 0;
    }
    reference::init(plain, 0, 1773400.0, 44100.0);
    reference::init(*stage);
    static constexpr double clocks[][2] = {{1773400.0, 44100.0},  {2000000.0, 22050.0},
                                           {1000000.0, 192000.0}, {2800000.0, 8000.0},
                                           {2000000.0, 48000.0},  {2800000.0, 4000.0}};
    Random next{2027};
    std::vector<double> out(1500);
    int64_t samples = 0;
    for (int round = 0; round < 500; ++round)
    {
        const Frame frame(next);
        const double* clock = round % 25 == 0 ? clocks[(round / 25) % 6] : nullptr;
        frame.apply(*block, plain, clock);
        reference::ThreeChannelChip unused = plain;
        frame.apply(*single, unused, clock);
        const int32_t length = 1 + next(round % 4 == 0 ? 1500 : 100);
        renderSamples(*block, out.data(), length);
        for (int32_t i = 0; i < length; ++i, ++samples)
        {
            renderSample(*single);
            reference::renderSample(plain, *stage);
            ASSERT_EQ(out[static_cast<std::size_t>(i)], single->chipOutput)
                << "round " << round << " sample " << i;
            ASSERT_NEAR(out[static_cast<std::size_t>(i)], plain.level, 1e-9)
                << "round " << round << " sample " << i;
        }
        ASSERT_EQ(std::memcmp(block.get(), single.get(), sizeof(Chip)), 0) << round;
        for (int c = 0; c < 3; ++c)
        {
            const int32_t counter =
                c == 0 ? block->toneCounter : block->channelsBC[c - 1].toneCounter;
            const int32_t high = c == 0 ? block->toneHigh : block->channelsBC[c - 1].toneHigh;
            ASSERT_EQ(counter, plain.channels[c].counter) << round << " channel " << c;
            ASSERT_EQ(high, plain.channels[c].high) << round << " channel " << c;
        }
        ASSERT_EQ(block->noiseState, plain.noiseState) << round;
        ASSERT_EQ(block->envPosition, plain.envPosition) << round;
        ASSERT_EQ(block->envCounter, plain.envCounter) << round;
        ASSERT_EQ(block->stepPhase, stage->stepPhase) << round;
    }
    EXPECT_GT(samples, 80000);
}

// With one channel, B and C take no part: whatever they hold, the output is the one-channel
// chip's, bit for bit.
TEST(ThreeChannels, OneChannelIgnoresBAndC)
{
    auto plainChip = std::make_unique<Chip>();
    auto busyBC = std::make_unique<Chip>();
    for (Chip* c : {plainChip.get(), busyBC.get()})
    {
        chipInit(*c, 0, 1773400.0, 44100.0);
        setEnvelopeShape(*c, 8);
    }
    for (int32_t c = 1; c < 3; ++c)
    {
        setTonePeriod(*busyBC, c, 3 + c);
        setMixer(*busyBC, c, 1, 1, 1, 15);
        setSync(*busyBC, c, 1);
        setPulseWidth(*busyBC, c, 100);
    }
    std::vector<double> a(882);
    std::vector<double> b(882);
    for (int frame = 0; frame < 50; ++frame)
    {
        for (Chip* c : {plainChip.get(), busyBC.get()})
        {
            setTonePeriod(*c, 40 + frame);
            setNoisePeriod(*c, frame % 4);
            setEnvelopePeriod(*c, 1 + frame % 30);
            setMixer(*c, 1, frame % 2, frame % 3 == 0 ? 1 : 0, 12);
        }
        renderSamples(*plainChip, a.data(), 882);
        renderSamples(*busyBC, b.data(), 882);
        ASSERT_EQ(std::memcmp(a.data(), b.data(), 882 * sizeof(double)), 0) << frame;
    }
}

// A sync wrap on channel C restarts the envelope that channel A plays: between restarts the
// envelope reaches at most position tonePeriod / envPeriod.
TEST(ThreeChannels, SyncOnAnyChannelRestartsTheSharedEnvelope)
{
    auto chip = std::make_unique<Chip>();
    chipInit(*chip, 0, 2000000.0, 44100.0);
    setChannelCount(*chip, 3);
    setEnvelopeShape(*chip, 6);
    setEnvelopePeriod(*chip, 3);
    setMixer(*chip, 0, 0, 0, 1, 0);
    setTonePeriod(*chip, 2, 10);
    setMixer(*chip, 2, 0, 0, 0, 0);
    setSync(*chip, 2, 1);
    for (int i = 0; i < 1000; ++i)
    {
        chipStep(*chip);
        ASSERT_LE(chip->envPosition, 10 / 3) << i;
    }
    setSync(*chip, 2, 0);
    int32_t highest = 0;
    for (int i = 0; i < 1000; ++i)
    {
        chipStep(*chip);
        highest = std::max(highest, chip->envPosition);
    }
    EXPECT_EQ(highest, 31);
}

// The capture: each channel's level after each host sample's last chip step, as the plain chip
// has it; the rendered output bit for bit the same with a capture as without; one channel
// writes only its own; the capture stops at its capacity.
// Chip clock and host rate: several chip steps per sub-sample (the linear grid), less than one
// (the phase tables, down to 1.3 steps per host sample) and past the linear grid's reach (8,
// where the additions place them), so that the capture places the steps each way the render
// does. (Where a host sample can hold no chip step, the capture shows the levels the settings
// give the generators as they stand, and the plain chip keeps its last step's.)
struct CaptureRate
{
    double clock, rate;
};

TEST(ThreeChannels, CaptureHoldsEachChannelsLevelPerHostSample)
{
    for (const CaptureRate r : {CaptureRate{2000000.0, 22050.0}, CaptureRate{2000000.0, 44100.0},
                                CaptureRate{2000000.0, 8000.0}, CaptureRate{2000000.0, 192000.0},
                                CaptureRate{2800000.0, 5000.0}})
        for (const int32_t channels : {3, 1})
        {
            auto captured = std::make_unique<Chip>();
            auto uncaptured = std::make_unique<Chip>();
            auto stage = std::make_unique<reference::OutputStage>();
            reference::ThreeChannelChip plain;
            for (Chip* c : {captured.get(), uncaptured.get()})
            {
                chipInit(*c, 0, r.clock, r.rate);
                setChannelCount(*c, channels);
            }
            reference::init(plain, 0, r.clock, r.rate);
            reference::init(*stage);
            std::vector<float> levels[3];
            for (auto& l : levels)
                l.assign(5000, -1.0f);
            ChannelCapture capture{{levels[0].data(), levels[1].data(), levels[2].data()}, 4000, 0};
            setChannelCapture(*captured, &capture);
            Random next{9};
            std::vector<double> a(500);
            std::vector<double> b(500);
            int32_t host = 0;
            for (int round = 0; round < 16; ++round)
            {
                Frame frame(next);
                // Every fourth round a repeating envelope starts, and in the round after it runs on
                // with no restart and no sync, channel A on a fixed volume and B and C on the
                // envelope.
                if (round % 4 == 2)
                {
                    frame.action = 0;
                    frame.shape = 2;
                }
                if (round % 4 == 3)
                {
                    frame.action = 4;
                    frame.sync[0] = frame.sync[1] = frame.sync[2] = 0;
                    frame.envMode[0] = 0;
                    frame.envMode[1] = frame.envMode[2] = 1;
                }
                if (channels == 1)
                    for (int c = 1; c < 3; ++c)
                        frame.toneOn[c] = frame.noiseOn[c] = frame.volume[c] = frame.sync[c] = 0;
                frame.apply(*captured, plain, nullptr);
                reference::ThreeChannelChip unused = plain;
                frame.apply(*uncaptured, unused, nullptr);
                renderSamples(*captured, a.data(), 500);
                renderSamples(*uncaptured, b.data(), 500);
                ASSERT_EQ(std::memcmp(a.data(), b.data(), 500 * sizeof(double)), 0) << round;
                for (int32_t i = 0; i < 500; ++i, ++host)
                {
                    reference::renderSample(plain, *stage);
                    if (host >= 4000)
                        continue;
                    for (int c = 0; c < channels; ++c)
                        ASSERT_EQ(levels[c][static_cast<std::size_t>(host)],
                                  static_cast<float>(plain.channelLevels[c]))
                            << r.rate << " Hz, " << channels << " channel " << c << " host "
                            << host;
                }
            }
            EXPECT_EQ(capture.written, 4000);
            EXPECT_EQ(levels[0][4000], -1.0f);
            if (channels == 1)
            {
                EXPECT_EQ(levels[1][0], -1.0f);
                EXPECT_EQ(levels[2][0], -1.0f);
            }
        }
}

} // namespace
} // namespace zoral
